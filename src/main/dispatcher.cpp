/*
 * Routes a page's command by name to the code that performs it. Names outside the command list are
 * refused with false; the others run either at once on the caller's thread or on the pool. Both
 * ways read the arguments first and answer through the call's reply, so an argument error is
 * reported ahead of anything else. Commands this build lacks still have their arguments read
 * before they are rejected.
 */
#include "main/dispatcher.hpp"

#include <glib.h>

#include <algorithm>
#include <functional>

#include "main/app.hpp"
#include "main/command_args.hpp"
#include "main/documents.hpp"
#include "main/engine_process.hpp"
#include "main/page_state.hpp"
#include "main/recent_list.hpp"
#include "update/update_checks.hpp"

namespace veldra_desktop {
namespace {

using runtime::Invoke;

std::string unavailable(std::string_view cmd) {
  return "command " + std::string(cmd) + " is not available in this build";
}

// Runs a command whose arguments all read; an argument error fails the call first.
void finish(Invoke& call, CommandArgs& args, const std::function<void()>& body) {
  // Bodies dereference the values read, which is valid only after this test has passed.
  if (!args.ok()) {
    call.reply->reject(args.error());
    return;
  }
  body();
}

void run_sync(App& app, Invoke& call) {
  const std::string& cmd = call.cmd;
  CommandArgs args(cmd, call.args);
  auto& reply = *call.reply;
  if (cmd == "aux_close") {
    const std::string& label = call.window->label();
    // A call from any other window closes nothing but is still resolved.
    if (label == "about" || label == "settings" || label == "gestures") (void)call.window->close();
    reply.resolve(nullptr);
  } else if (cmd == "toggle_zoom") {
    toggle_zoom(call.window);
    reply.resolve(nullptr);
  } else if (cmd == "restart_app") {
    app.rt.request_restart();
    reply.resolve(nullptr);
  } else if (cmd == "shell_state") {
    shell_state(app, call.window, call.args);
    reply.resolve(nullptr);
  } else if (cmd == "settings_set") {
    // Both arguments are read before finish looks at args, so an error in either stops the call
    // before settings_set.
    auto key = args.string("key");
    auto json = args.string("json");
    finish(call, args, [&] {
      settings_set(app, call.window, *key, *json);
      reply.resolve(nullptr);
    });
  } else if (cmd == "recent_files") {
    reply.resolve(existing_recent_files(app));
  } else if (cmd == "tab_drag") {
    // The values are dropped; reading them lets a bad argument be reported instead of the missing
    // command.
    args.string("phase");
    args.boolean("carry");
    finish(call, args, [&] { reply.reject(unavailable(cmd)); });
  } else if (cmd == "open_with") {
    args.string("path");
    args.string("with");
    finish(call, args, [&] { reply.reject(unavailable(cmd)); });
  } else if (cmd == "snap_window") {
    for (const char* k : {"x", "y", "w", "h"}) args.number(k);
    finish(call, args, [&] { reply.reject(unavailable(cmd)); });
  } else if (cmd == "open_recent") {
    auto path = args.string("path");
    finish(call, args, [&] { reply.resolve(open_recent_path(app, *path)); });
  } else if (cmd == "check_update") {
    spawn_update_check(app, true);
    reply.resolve(nullptr);
  } else {  // open_files
    // Any listed name without a branch above also ends here, with no argument check.
    reply.reject(unavailable(cmd));
  }
}

void run_async(Invoke& call) {
  const std::string& cmd = call.cmd;
  CommandArgs args(cmd, call.args);
  if (cmd == "tear_off") {
    args.string("path");
  } else if (cmd == "dock_tab") {
    args.string("path");
    args.string("target");
  } else if (cmd == "open_window") {
    args.string("which");
    args.optional_string("tab");
  } else if (cmd == "save_dialog") {
    args.string("name");
    args.string("ext");
    args.optional_string("dir");
  } else if (cmd == "default_app") {
    args.string("action");
  }
  // A name without a branch above reads no arguments and is rejected as unavailable.
  finish(call, args, [&] { call.reply->reject(unavailable(cmd)); });
}

// A name read in run_async must also stand here, or it would go to run_sync and be rejected
// without its arguments being read.
bool is_async(std::string_view cmd) {
  return cmd == "tear_off" || cmd == "dock_tab" || cmd == "open_window" || cmd == "save_dialog" ||
         cmd == "default_app";
}

// The platform's title-bar double-click preference; empty where there is none.
std::string double_click_action() {
  gchar* program = g_find_program_in_path("defaults");
  // Without this program the answer is empty, which toggle_zoom treats as a plain zoom.
  if (!program) return {};
  std::string path = program;
  g_free(program);
  auto spawned = runtime::spawn_process(path, {"read", "-g", "AppleActionOnDoubleClick"});
  if (!spawned) return {};
  std::string out;
  // Reads until the event stream ends, so the caller waits for the process; output may come in
  // several pieces.
  while (auto event = spawned->events->recv())
    if (event->kind == runtime::ProcessEvent::Kind::Stdout) out += event->data;
  out = utf8_lossy(out);
  // The output is trimmed so that "Minimize\n" compares equal to "Minimize". Blank output counts
  // as no preference.
  auto b = out.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return out.substr(b, out.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

void toggle_zoom(const runtime::WindowPtr& window) {
  std::string action = double_click_action();
  if (action == "None") return;
  if (action == "Minimize") {
    (void)window->minimize();
    return;
  }
  auto maximized = window->is_maximized();
  // A failed query counts as not maximized, so the window is maximized.
  if (maximized && *maximized)
    (void)window->unmaximize();
  else
    (void)window->maximize();
}

bool dispatch_command(App& app, Invoke& call) {
  const std::string& cmd = call.cmd;
  // A length filter ahead of the list search: "dock_tab" has 8 characters and "check_update" 12. A
  // listed name outside this range would be refused.
  if (cmd.size() < 8 || cmd.size() > 12) return false;
  if (std::find(APP_COMMANDS.begin(), APP_COMMANDS.end(), cmd) == APP_COMMANDS.end()) return false;
  if (is_async(cmd)) {
    // The call is copied into the task, since the caller's reference may be gone when the pool
    // runs it.
    app.rt.spawn([call]() mutable { run_async(call); });
  } else {
    run_sync(app, call);
  }
  // True means the name was accepted, not that the command succeeded; its outcome goes through the
  // reply.
  return true;
}

}  // namespace veldra_desktop
