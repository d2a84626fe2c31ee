/*
 * Answers GET requests on a background thread from a table that the test thread edits. One mutex
 * guards the replies, hit counts and user agents, which both sides touch. The constructor returns
 * only once the server loop runs, and the destructor ends that loop before the members go away.
 */
#include "support/file_server.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace veldra_test {

FileServer::FileServer(const TestCertificates* certificates) : tls_(certificates != nullptr) {
  if (certificates) {
    server_ = std::make_unique<httplib::SSLServer>(certificates->cert_file.c_str(),
                                                   certificates->key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("cannot set up the test server");
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so a request answered with 404 is a hit as well.
    ++hits_[req.path];
    user_agents_.push_back(req.get_header_value("User-Agent"));
    auto it = replies_.find(req.path);
    if (it == replies_.end()) {
      res.status = 404;
      return;
    }
    res.status = it->second.status;
    res.set_content(it->second.body, "application/octet-stream");
  });
  // Binding before the thread starts makes the free port known to url() at once.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() before the loop runs would be lost.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FileServer::~FileServer() {
  // The join would wait forever if the loop were not stopped first.
  server_->stop();
  thread_.join();
}

void FileServer::serve(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mutex_);
  replies_[path] = {status, std::move(body)};
}

std::string FileServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

int FileServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::vector<std::string> FileServer::user_agents() const {
  std::lock_guard lock(mutex_);
  return user_agents_;
}

}  // namespace veldra_test
