/*
 * Joins the rows of the areas into one command table and runs page calls against it. A call is
 * looked up by name; a sync row then runs on the calling thread, while another is spawned as a
 * task. Either way the result travels through the call's reply, not the return value.
 */
#include "app/dispatcher.hpp"

#include <exception>

#include "core/app.hpp"
#include "default_app/default_app.hpp"
#include "documents/menu_commands.hpp"
#include "documents/recent_list.hpp"
#include "main_window/page_state.hpp"
#include "storage/open_with.hpp"
#include "storage/save_dialog.hpp"
#include "update/update_commands.hpp"
#include "windows/window_commands.hpp"

namespace veldra_desktop {

void register_app_commands(CommandTable& table) {
  table.add(
      {.name = "restart_app", .handler = [](App& app, const CommandCall& call, const ReadArgs&) {
         app.rt.request_restart();
         call.reply->resolve(nullptr);
       }});
}

CommandTable app_command_table() {
  CommandTable table;
  register_app_commands(table);
  register_page_state_commands(table);
  register_recent_list_commands(table);
  register_document_commands(table);
  register_open_with_commands(table);
  register_default_app_commands(table);
  register_save_dialog_commands(table);
  register_window_commands(table);
  register_menu_commands(table);
  register_update_commands(table);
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
      // The task holds its own copy of call, since the caller's reference need not last until it
      // runs, but row still points into the table.
      run_command_row(*row, app, call);
    } catch (const std::exception& e) {
      call.reply->reject("command " + call.cmd + " failed: " + e.what());
    }
  });
  // True says the name was found, not that the command succeeded: the task may not have started
  // yet.
  return true;
}

bool dispatch_command(App& app, runtime::Invoke& call) {
  return dispatch_command(app.commands, app, call);
}

}  // namespace veldra_desktop
