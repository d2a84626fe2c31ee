// A local HTTPS server for update tests, with certificates made at test time: answers each
// path with what the test gave it (404 otherwise) and counts the requests per path.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/test_certificates.hpp"

namespace veldra_test {

class ReleaseServer {
 public:
  explicit ReleaseServer(const std::filesystem::path& dir);
  ~ReleaseServer();

  void serve(const std::string& path, std::string body, int status = 200);
  std::string url(const std::string& path) const;
  int hits(const std::string& path) const;
  const std::filesystem::path& ca_file() const { return certificates_.ca_file; }

 private:
  struct Answer {
    int status = 200;
    std::string body;
  };
  TestCertificates certificates_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
};

}  // namespace veldra_test
