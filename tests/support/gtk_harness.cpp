#include "support/gtk_harness.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "runtime/gtk/gtk_runtime.hpp"

namespace veldra_test {

using namespace veldra_desktop;
using namespace veldra_desktop::runtime;

std::unique_ptr<Runtime> make_gtk_runtime() {
  // No session bus either: keep GTK's own settings (file chooser state) in memory.
  setenv("GSETTINGS_BACKEND", "memory", 0);
  // Static and writable, so the arguments stay valid for as long as the runtime may look at them.
  static char name[] = "webview_tests";
  static char* argv[] = {name, nullptr};
  return create_gtk_runtime(1, argv);
}

int run_with_gtk(Runtime& rt, std::function<void(Runtime&)> body) {
  AppHooks hooks = rt.hooks();
  auto setup = hooks.setup;
  std::thread worker;
  hooks.setup = [&rt, setup, body, &worker]() -> Status {
    if (setup) {
      // A failed setup returns before the worker exists, which is why the join below first asks
      // whether there is one.
      if (Status status = setup(); !status) return status;
    }
    worker = std::thread([&rt, body] {
      body(rt);
      // Ends the loop in run(), so a body that never returns keeps the loop going.
      rt.request_exit(0);
    });
    return {};
  };
  rt.set_hooks(std::move(hooks));
  const int code = rt.run();
  // The body may still be finishing calls that now fail; it must not outlive the runtime.
  if (worker.joinable()) worker.join();
  return code;
}

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    // One last look, so a condition that came true during the final sleep still counts.
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

nlohmann::json eval_json(Window& window, const std::string& script) {
  Result<std::string> text = gtk_eval_with_result(window, script);
  // A discarded value equals no title and is not true, so the waiting helpers just poll again.
  if (!text) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(*text, nullptr, false);
}

bool wait_for_title(Window& window, const std::string& title, std::chrono::milliseconds timeout) {
  return wait_for([&] { return eval_json(window, "document.title") == title; }, timeout);
}

bool wait_for_load(Window& window, const std::string& url, std::chrono::milliseconds timeout) {
  // Asked of the document itself: the view's URI changes before the new document exists.
  const std::string script = "document.readyState === 'complete' && (" +
                             nlohmann::json(url).dump() +
                             " === '' || location.href === " + nlohmann::json(url).dump() + ")";
  // dump() makes url a quoted script literal. With an empty url the script tests "" === '', so any
  // completely loaded page passes.
  return wait_for([&] { return eval_json(window, script) == true; }, timeout);
}

WindowPtr open_loaded(Runtime& rt, WindowBuilder builder, const std::string& url) {
  auto built = rt.build_window(std::move(builder));
  if (!built || !wait_for_load(**built, url)) return nullptr;
  return *built;
}

nlohmann::json eval_async(Window& window, const std::string& body,
                          std::chrono::milliseconds timeout) {
  // The outcome is parked in a global and polled: evaluate_javascript does not await.
  static std::atomic<int> counter{0};
  // A fresh slot for each call keeps a late outcome of an earlier script from being read as this
  // one's.
  const std::string slot = "__test_outcome_" + std::to_string(++counter);
  // An undefined result becomes null, because JSON would drop the "ok" key otherwise.
  window.eval("(async function () {" + body + "})().then(v => { window." + slot +
              " = {ok: v === undefined ? null : v}; }, e => { window." + slot +
              " = {error: String(e && e.message !== undefined ? e.message : e)}; });");
  nlohmann::json outcome;
  wait_for(
      [&] {
        // A pending slot reads as null, which is no object, so polling goes on; after a timeout
        // the caller gets that non-object value.
        outcome = eval_json(window, "window." + slot + " === undefined ? null : window." + slot);
        return outcome.is_object();
      },
      timeout);
  return outcome;
}

void TestAssets::add(std::string key, const std::string& content) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  // Passed in as the buffer's capacity and set to the compressed length, to which the buffer is
  // then cut.
  size_t size = out.size();
  const bool ok = BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
      reinterpret_cast<const uint8_t*>(content.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  files_.emplace_back(std::move(key), std::move(out));
}

// The entries point into the bytes held in files_, so the table must not outlive this object. A
// file added later appears after another call.
const AssetTable& TestAssets::table() {
  entries_.clear();
  for (const auto& [key, data] : files_) entries_.push_back(Asset{key, data.data(), data.size()});
  table_.entries = entries_;
  return table_;
}

LocalServer::LocalServer() {
  // One request per connection: a kept-alive browser connection would hold stop() back.
  server_.set_keep_alive_max_count(1);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(1ms);
}

LocalServer::~LocalServer() {
  server_.stop();
  thread_.join();
}

void LocalServer::page(const std::string& path, const std::string& body, const std::string& type) {
  // Captured by copy, since the handler runs on server threads after page() has returned.
  server_.Get(path, [body, type](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, type);
  });
}

std::string LocalServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

WindowBuilder test_window(const std::string& label, const std::string& url) {
  WindowBuilder builder;
  builder.tmpl.label = label;
  builder.tmpl.url = url;
  builder.tmpl.width = 400;
  builder.tmpl.height = 300;
  return builder;
}

}  // namespace veldra_test
