// A TCP server on 127.0.0.1 that accepts connections (and keeps them) and never says a word:
// for time-outs and for requests a caller stops while they wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veldra_test {

// A listening TCP socket on 127.0.0.1 at a free port.
int listen_on_loopback(int& port);

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // scheme://127.0.0.1:port then path.
  std::string url(const std::string& scheme, const std::string& path = "/") const;
  // True once a connection has come in (within a minute).
  bool wait_for_connection();

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> accepted_;
};

}  // namespace veldra_test
