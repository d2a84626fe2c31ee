// What the page-side script tests share: the start-up script for a chosen native record, a
// log of the application commands pages send, and ways to be sure a page sent nothing more.
#pragma once

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace veldra_test {

// window.__VELDRA_NATIVE__ as the shell builds it, with the members tests vary.
nlohmann::json native_record(const std::string& kind,
                             nlohmann::json store = nlohmann::json::object(),
                             const std::string& lang = "zh");

// The whole start-up script for native: the two assignments, then the fixed page-side part.
std::string start_script(const nlohmann::json& native, const std::string& sys_lang = "");

// The command name the log answers without recording (see settle).
inline constexpr const char* BARRIER_COMMAND = "probe_barrier";

struct PageCall {
  std::string cmd;
  nlohmann::json args;
  std::string label;
};

// Records every application command that reaches the handler and answers it with null, or
// refuses it once refuse(true) was called.
class CallLog {
 public:
  veldra_desktop::runtime::InvokeHandler handler();
  void refuse(bool on) { refuse_ = on; }
  std::vector<PageCall> calls();
  // The calls so far, forgetting them.
  std::vector<PageCall> take();

 private:
  std::atomic<bool> refuse_{false};
  std::mutex mutex_;
  std::vector<PageCall> calls_;
};

// Returns once every call the page sent before now has reached the handler: messages of one
// page arrive in order, so one more round trip behind them is enough. False on a timeout.
bool settle(veldra_desktop::runtime::Window& window);

// Reloads the page and waits for the new document.
bool reload(veldra_desktop::runtime::Window& window);

// Empties the page origin's local and session storage, then reloads: the page starts as on
// an origin it never saw (the web context keeps storage between runs, per origin and port).
bool start_fresh(veldra_desktop::runtime::Window& window);

// A page's settings_set call as the log holds it.
PageCall settings_set_call(const std::string& label, const std::string& key,
                           const std::string& json);
bool operator==(const PageCall& a, const PageCall& b);
void PrintTo(const PageCall& call, std::ostream* out);

}  // namespace veldra_test
