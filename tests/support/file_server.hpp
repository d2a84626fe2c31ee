// A local HTTPS (or plain HTTP) server on 127.0.0.1 for tests: it answers GET requests from a
// table of paths that the test changes at will, and counts what was asked.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_certificates.hpp"

namespace httplib {
class Server;
}

namespace veldra_test {

class FileServer {
 public:
  // With certificates: HTTPS; without: plain HTTP.
  explicit FileServer(const TestCertificates* certificates = nullptr);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // Serves body at path with this status; paths not in the table get 404.
  void serve(const std::string& path, std::string body, int status = 200);
  std::string url(const std::string& path) const;
  int hits(const std::string& path) const;
  std::vector<std::string> user_agents() const;

 private:
  struct Reply {
    int status;
    std::string body;
  };
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> hits_;
  std::vector<std::string> user_agents_;
};

}  // namespace veldra_test
