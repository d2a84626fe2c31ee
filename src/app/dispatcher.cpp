#include "app/dispatcher.hpp"

#include <glib.h>

#include <exception>

#include "core/app.hpp"
#include "core/utf8_text.hpp"
#include "default_app/default_app.hpp"
#include "documents/documents.hpp"
#include "documents/menu_commands.hpp"
#include "documents/recent_list.hpp"
#include "main_window/engine_process.hpp"
#include "main_window/page_state.hpp"
#include "storage/open_with.hpp"
#include "storage/save_dialog.hpp"
#include "update/update_checks.hpp"
#include "windows/window_commands.hpp"

namespace veldra_desktop {
namespace {

// The platform's title-bar double-click preference; empty where there is none.
std::string double_click_action() {
  gchar* program = g_find_program_in_path("defaults");
  if (!program) return {};
  std::string path = program;
  g_free(program);
  auto spawned = runtime::spawn_process(path, {"read", "-g", "AppleActionOnDoubleClick"});
  if (!spawned) return {};
  std::string out;
  while (auto event = spawned->events->recv())
    if (event->kind == runtime::ProcessEvent::Kind::Stdout) out += event->data;
  out = utf8_lossy(out);
  auto b = out.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return out.substr(b, out.find_last_not_of(" \t\r\n") - b + 1);
}

bool is_auxiliary(const std::string& label) {
  return label == "about" || label == "settings" || label == "gestures";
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
  if (maximized && *maximized)
    (void)window->unmaximize();
  else
    (void)window->maximize();
}

void register_shell_commands(CommandTable& table) {
  table.add({.name = "aux_close",
             .window = true,
             .handler = [](App&, const CommandCall& call, const ReadArgs&) {
               if (is_auxiliary(call.window->label())) (void)call.window->close();
               call.reply->resolve(nullptr);
             }});
  table.add({.name = "toggle_zoom",
             .window = true,
             .handler = [](App&, const CommandCall& call, const ReadArgs&) {
               toggle_zoom(call.window);
               call.reply->resolve(nullptr);
             }});
  table.add(
      {.name = "open_files", .handler = [](App& app, const CommandCall& call, const ReadArgs&) {
         // Starts the dialog; the documents open from its answer.
         handle_menu_event(app, "open");
         call.reply->resolve(nullptr);
       }});
  table.add(
      {.name = "check_update", .handler = [](App& app, const CommandCall& call, const ReadArgs&) {
         spawn_update_check(app, true);
         call.reply->resolve(nullptr);
       }});
  table.add(
      {.name = "restart_app", .handler = [](App& app, const CommandCall& call, const ReadArgs&) {
         app.rt.request_restart();
         call.reply->resolve(nullptr);
       }});
}

CommandTable app_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_page_state_commands(table);
  register_recent_list_commands(table);
  register_document_commands(table);
  register_open_with_commands(table);
  register_default_app_commands(table);
  register_save_dialog_commands(table);
  register_window_commands(table);
  return table;
}

bool dispatch_command(const CommandTable& table, App& app, runtime::Invoke& call) {
  const CommandRow* row = table.find(call.cmd);
  if (!row) return false;
  if (row->mode == CommandMode::Sync) {
    run_command_row(*row, app, call);
    return true;
  }
  // The application, and its table with it, outlives the pool's tasks.
  app.rt.spawn([row, &app, call] {
    // A handler fault must answer the page, not end the program from a worker.
    try {
      run_command_row(*row, app, call);
    } catch (const std::exception& e) {
      call.reply->reject("command " + call.cmd + " failed: " + e.what());
    }
  });
  return true;
}

bool dispatch_command(App& app, runtime::Invoke& call) {
  return dispatch_command(app.commands, app, call);
}

}  // namespace veldra_desktop
