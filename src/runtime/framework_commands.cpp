/*
 * Maps each "plugin:" command name to a small function that acts on the calling window or reads
 * the application context, then answers the page through call.reply. Listing, testing and running
 * commands all read the one table in catalogue, so an entry added there is known to all three. The
 * window calls return a Status or Result, which the answer overloads turn into a resolve or a
 * reject.
 */
#include "runtime/framework_commands.hpp"

#include <functional>
#include <utility>

#include "runtime/runtime.hpp"

namespace veldra_desktop::runtime {

namespace {

using Body = std::function<void(Runtime&, Invoke&)>;

// Success without a value resolves with JSON null.
void answer(Invoke& call, const Status& status) {
  if (status) {
    call.reply->resolve(nullptr);
  } else {
    call.reply->reject(status.error());
  }
}

template <class T>
void answer(Invoke& call, const Result<T>& result) {
  if (result) {
    call.reply->resolve(*result);
  } else {
    call.reply->reject(result.error());
  }
}

// Reads the state first and picks the opposite action: a maximised window is unmaximised, another
// is maximised. If the state cannot be read, the window is left unchanged and that error is the
// answer.
void toggle_maximize(Invoke& call) {
  Window& window = *call.window;
  Result<bool> maximized = window.is_maximized();
  if (!maximized) return call.reply->reject(maximized.error());
  answer(call, *maximized ? window.unmaximize() : window.maximize());
}

void set_title(Invoke& call) {
  auto title = call.args.find("title");
  // Arguments may be any JSON value. On one that is not an object, find gives end(), so null or a
  // number lands here too.
  if (title == call.args.end() || !title->is_string()) {
    return call.reply->reject("invalid args for command " + call.cmd +
                              ": \"title\" must be a string");
  }
  answer(call, call.window->set_title(title->get<std::string>()));
}

// Built on first use and constant afterwards, which keeps the pointers that find returns valid.
// The order here is the order framework_commands reports.
const std::vector<std::pair<std::string, Body>>& catalogue() {
  static const std::vector<std::pair<std::string, Body>> commands = {
      {"plugin:window|close", [](Runtime&, Invoke& c) { answer(c, c.window->close()); }},
      {"plugin:window|minimize", [](Runtime&, Invoke& c) { answer(c, c.window->minimize()); }},
      {"plugin:window|start_dragging",
       [](Runtime&, Invoke& c) { answer(c, c.window->start_dragging()); }},
      {"plugin:window|toggle_maximize", [](Runtime&, Invoke& c) { toggle_maximize(c); }},
      {"plugin:window|internal_toggle_maximize", [](Runtime&, Invoke& c) { toggle_maximize(c); }},
      {"plugin:window|is_maximized",
       [](Runtime&, Invoke& c) { answer(c, c.window->is_maximized()); }},
      {"plugin:window|is_focused", [](Runtime&, Invoke& c) { answer(c, c.window->is_focused()); }},
      {"plugin:window|scale_factor",
       [](Runtime&, Invoke& c) { answer(c, c.window->scale_factor()); }},
      {"plugin:window|set_title", [](Runtime&, Invoke& c) { set_title(c); }},
      {"plugin:app|version",
       [](Runtime& rt, Invoke& c) { c.reply->resolve(rt.context().app_version); }},
      {"plugin:app|name", [](Runtime& rt, Invoke& c) { c.reply->resolve(rt.context().app_name); }},
  };
  return commands;
}

// The match is exact and case-sensitive; null means the name is unknown.
const Body* find(std::string_view cmd) {
  for (const auto& [name, body] : catalogue()) {
    if (name == cmd) return &body;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> framework_commands() {
  std::vector<std::string> names;
  for (const auto& entry : catalogue()) names.push_back(entry.first);
  return names;
}

bool is_framework_command(std::string_view cmd) {
  return find(cmd) != nullptr;
}

bool run_framework_command(Runtime& rt, Invoke& call) {
  const Body* body = find(call.cmd);
  if (!body) return false;
  // Every table entry may use call.window unchecked because of this test. It returns true since
  // the name is known and the reply has been given; false would make the caller report the command
  // as not found.
  if (!call.window) {
    call.reply->reject("command " + call.cmd + " needs a calling window");
    return true;
  }
  (*body)(rt, call);
  return true;
}

}  // namespace veldra_desktop::runtime
