// A plain HTTP server on 127.0.0.1 that answers every request with a status line and headers
// of a body without length, then sends that body one byte per tick for as long as the client
// stays: the slow server that time-outs and stop requests must end.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veldra_test {

class TrickleServer {
 public:
  explicit TrickleServer(std::chrono::milliseconds tick = std::chrono::milliseconds(100));
  ~TrickleServer();
  TrickleServer(const TrickleServer&) = delete;
  TrickleServer& operator=(const TrickleServer&) = delete;

  std::string url(const std::string& path = "/") const;
  // Connections taken so far.
  int connections() const { return connections_.load(); }

 private:
  void serve(int connection);

  std::chrono::milliseconds tick_;
  int fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> served_;
};

}  // namespace veldra_test
