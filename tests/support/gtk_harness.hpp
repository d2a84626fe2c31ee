// Driving the GTK backend in tests: the GTK loop runs on the test's main thread while the
// test body runs on a worker thread, plus small pieces the webview tests share (waiting on
// a page, an embedded-file table built at run time, a local HTTP server).
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

namespace veldra_test {

using namespace std::chrono_literals;

// A GTK runtime for the display (nullptr without one: run under xvfb-run).
std::unique_ptr<veldra_desktop::runtime::Runtime> make_gtk_runtime();

// Runs rt's loop on this thread and body(rt) on a worker thread started by the setup hook
// (hooks installed before keep working). The loop ends when body returns; returns the exit
// code once body has returned too.
int run_with_gtk(veldra_desktop::runtime::Runtime& rt,
                 std::function<void(veldra_desktop::runtime::Runtime&)> body);

// Polls pred until it holds or timeout passes; returns pred().
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s);

// The page's result for script as JSON (discarded on an evaluation error); off the main thread.
nlohmann::json eval_json(veldra_desktop::runtime::Window& window, const std::string& script);
// Waits until the page's title is title.
bool wait_for_title(veldra_desktop::runtime::Window& window, const std::string& title,
                    std::chrono::milliseconds timeout = 10s);
// Waits until the page at url (or any page when empty) has finished loading.
bool wait_for_load(veldra_desktop::runtime::Window& window, const std::string& url = "",
                   std::chrono::milliseconds timeout = 10s);
// Builds the window and waits until url has loaded in it; nullptr when either fails.
veldra_desktop::runtime::WindowPtr open_loaded(veldra_desktop::runtime::Runtime& rt,
                                               veldra_desktop::runtime::WindowBuilder builder,
                                               const std::string& url);
// Runs a script that settles a Promise and returns its outcome as {"ok": value} or
// {"error": message}. The script's text is the body of an async function.
nlohmann::json eval_async(veldra_desktop::runtime::Window& window, const std::string& body,
                          std::chrono::milliseconds timeout = 10s);

// Embedded files made at run time (brotli-compressed like the build's).
class TestAssets {
 public:
  void add(std::string key, const std::string& content);
  const veldra_desktop::runtime::AssetTable& table();

 private:
  std::vector<std::pair<std::string, std::vector<unsigned char>>> files_;
  std::vector<veldra_desktop::runtime::Asset> entries_;
  veldra_desktop::runtime::AssetTable table_;
};

// An HTTP server on 127.0.0.1 and a free port, serving on its own thread until dropped.
class LocalServer {
 public:
  LocalServer();
  ~LocalServer();
  httplib::Server& server() { return server_; }
  // Serves body with type at path.
  void page(const std::string& path, const std::string& body,
            const std::string& type = "text/html");
  std::string origin() const;  // "http://127.0.0.1:PORT"
  std::string url(const std::string& path) const { return origin() + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A window template for tests: a label and a URL, the rest default.
veldra_desktop::runtime::WindowBuilder test_window(const std::string& label,
                                                   const std::string& url);

}  // namespace veldra_test
