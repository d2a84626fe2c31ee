/*
 * Runs an HTTPS server on its own thread and answers from a table the test fills. Request handlers
 * and the test share the answers and the hit counts, so both are touched only under the mutex.
 */
#include "support/release_server.hpp"

#include <stdexcept>

namespace veldra_test {
namespace {

// A function, so that the folder exists and the certificates are made within the initializer list,
// before server_ is built from their files.
TestCertificates certificates_in(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  return make_test_certificates(dir, "release-server");
}

}  // namespace

ReleaseServer::ReleaseServer(const std::filesystem::path& dir)
    : certificates_(certificates_in(dir)),
      server_(std::make_unique<httplib::SSLServer>(certificates_.cert_file.c_str(),
                                                   certificates_.key_file.c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("the test HTTPS server cannot start");
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so a request that ends in 404 is counted too.
    ++hits_[req.path];
    auto it = answers_.find(req.path);
    if (it == answers_.end()) {
      res.status = 404;
      return;
    }
    res.status = it->second.status;
    res.set_content(it->second.body, "application/octet-stream");
  });
  // Binding before the thread starts means the port is known, and url() usable, once the
  // constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() before the loop runs would be lost.
  while (!server_->is_running()) std::this_thread::yield();
}

ReleaseServer::~ReleaseServer() {
  // stop() makes the listening call return, which lets the join end.
  server_->stop();
  thread_.join();
}

// May be called while the server runs; a second call for a path replaces its answer for later
// requests.
void ReleaseServer::serve(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mutex_);
  answers_[path] = Answer{status, std::move(body)};
}

std::string ReleaseServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int ReleaseServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

}  // namespace veldra_test
