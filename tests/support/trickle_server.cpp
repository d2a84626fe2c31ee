/*
 * Answers each connection on a thread of its own with endless single bytes, paced by the time-out
 * of a poll. One acceptor thread starts those threads, and a pipe shared by them all ends them
 * when the server is destroyed.
 */
#include "support/trickle_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/silent_server.hpp"

namespace veldra_test {

TrickleServer::TrickleServer(std::chrono::milliseconds tick) : tick_(tick) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) ADD_FAILURE() << "cannot make a pipe";
  fd_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] {
    for (;;) {
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;  // shut down
      ++connections_;
      std::lock_guard lock(mutex_);
      served_.emplace_back([this, connection] { serve(connection); });
    }
  });
}

TrickleServer::~TrickleServer() {
  ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
  // The acceptor must end first: it is the one that appends to served_, which is walked below
  // without the lock.
  acceptor_.join();
  (void)!::write(stop_pipe_[1], "x", 1);  // wakes every connection's wait
  for (auto& t : served_) t.join();
  ::close(fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string TrickleServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TrickleServer::serve(int connection) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
      "Connection: close\r\n\r\n";  // no length: the body lasts until the connection ends
  bool open = ::send(connection, head.data(), head.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(head.size());
  while (open) {
    // The stop byte is never read from the pipe, so it stays readable and a single write ends
    // every connection, even one that starts polling later.
    pollfd waits[2] = {{stop_pipe_[0], POLLIN, 0}, {connection, POLLIN, 0}};
    const int ready = ::poll(waits, 2, static_cast<int>(tick_.count()));
    if (ready < 0 && errno != EINTR) break;
    if (waits[0].revents) break;  // the server stops
    if (waits[1].revents) {
      // The request itself, or the client going away.
      char buf[4096];
      if (::recv(connection, buf, sizeof buf, 0) <= 0) break;
      // Input restarts the wait without sending, so a body byte goes out only after a full tick in
      // which nothing arrived.
      continue;
    }
    if (ready == 0) open = ::send(connection, "x", 1, MSG_NOSIGNAL) == 1;
  }
  ::close(connection);
}

}  // namespace veldra_test
