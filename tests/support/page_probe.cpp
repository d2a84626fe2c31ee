#include "support/page_probe.hpp"

#include <ostream>

#include "main_window/init_script.hpp"
#include "support/gtk_harness.hpp"

namespace veldra_test {

using namespace veldra_desktop;
using namespace veldra_desktop::runtime;
using nlohmann::json;

json native_record(const std::string& kind, json store, const std::string& lang) {
  return json{
      {"kind", kind},       {"lang", lang},    {"opaque", false},   {"store", std::move(store)},
      {"uiBuild", nullptr}, {"updater", true}, {"version", "0.1.8"}};
}

// The assignments come before the fixed part, so that it finds them set. dump() also quotes the
// language: zh becomes "zh".
std::string start_script(const json& native, const std::string& sys_lang) {
  return "window.__VELDRA_NATIVE__ = " + native.dump() +
         ";\nwindow.__VELDRA_SYS_LANG = " + json(sys_lang).dump() + ";\n" +
         std::string(init_script_source());
}

// The handler holds a pointer to this log, so the log must outlive whatever keeps the handler.
InvokeHandler CallLog::handler() {
  return [this](Invoke& call) {
    if (call.cmd != BARRIER_COMMAND) {
      // The lock covers only the recording and is released before the reply goes out.
      std::lock_guard lock(mutex_);
      calls_.push_back({call.cmd, call.args, call.window->label()});
    }
    // The barrier is answered even while refusing; otherwise settle would fail after refuse(true).
    if (refuse_ && call.cmd != BARRIER_COMMAND) {
      call.reply->reject(not_allowed_text(call.cmd));
    } else {
      call.reply->resolve(nullptr);
    }
    return true;
  };
}

std::vector<PageCall> CallLog::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Swapping under the lock means a call arriving meanwhile lands either in this result or in the
// next one.
std::vector<PageCall> CallLog::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(calls_, {});
}

bool settle(Window& window) {
  const json outcome = eval_async(window, "return await window.__VELDRA_BRIDGE__.invoke(" +
                                              json(BARRIER_COMMAND).dump() + ", {});");
  return outcome == json{{"ok", nullptr}};
}

bool reload(Window& window) {
  // The old document is marked, so its own "complete" does not count.
  window.eval("window.__probe_old_document = true; location.reload();");
  return wait_for([&] {
    // The comparison is with JSON true, so any other answer counts as not ready yet.
    return eval_json(window,
                     "document.readyState === 'complete' && !window.__probe_old_document") == true;
  });
}

bool start_fresh(Window& window) {
  window.eval("localStorage.clear(); sessionStorage.clear();");
  return reload(window);
}

// The value is JSON text and stays a string in the arguments: true is held as "true", not as a
// boolean.
PageCall settings_set_call(const std::string& label, const std::string& key,
                           const std::string& value) {
  return {"settings_set", json{{"key", key}, {"json", value}}, label};
}

bool operator==(const PageCall& a, const PageCall& b) {
  return a.cmd == b.cmd && a.args == b.args && a.label == b.label;
}

void PrintTo(const PageCall& call, std::ostream* out) {
  *out << call.label << ": " << call.cmd << " " << call.args.dump();
}

}  // namespace veldra_test
