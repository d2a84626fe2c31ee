/*
 * Opens a loopback socket on a port the system picks, and runs one thread that takes connections
 * and stores them without reading or answering. A connection counts from the moment it is stored,
 * which is what wakes a waiting test.
 */
#include "support/silent_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veldra_test {

int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address was zeroed, so bind asks for port 0 and gets a free one; getsockname then
  // overwrites addr with the port really chosen.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen";
  }
  port = ntohs(addr.sin_port);
  return fd;
}

SilentServer::SilentServer() {
  fd_ = listen_on_loopback(port_);
  thread_ = std::thread([this] {
    for (;;) {
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;  // shut down
      std::lock_guard lock(mutex_);
      accepted_.push_back(connection);
      cv_.notify_all();
    }
  });
}

SilentServer::~SilentServer() {
  ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
  // After the join nothing else adds to accepted_, so the loop below reads it without the lock.
  thread_.join();
  for (int connection : accepted_) ::close(connection);
  ::close(fd_);
}

std::string SilentServer::url(const std::string& scheme, const std::string& path) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

bool SilentServer::wait_for_connection() {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return !accepted_.empty(); });
}

}  // namespace veldra_test
