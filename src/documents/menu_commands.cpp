/*
 * Turns menu ids into actions. The handler finds the focused window once, tries the ids it knows
 * in order and passes the rest to a page, falling back to the last focused window. Recent entries
 * are addressed by their position in the shared list, which is read under the state lock and
 * copied out before files or windows are touched.
 */
#include "documents/menu_commands.hpp"

#include <charconv>
#include <filesystem>

#include "core/app.hpp"
#include "core/command_table.hpp"
#include "core/data_files.hpp"
#include "core/page_hooks.hpp"
#include "documents/documents.hpp"
#include "documents/open_dialog.hpp"
#include "main_window/main_windows.hpp"
#include "main_window/page_state.hpp"
#include "update/update_checks.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view RECENT_PREFIX = "recent:";

// The first window, in the framework's order, whose focus query answers true.
runtime::WindowPtr focused_window(App& app) {
  // A focus query that fails counts as not focused, and the search goes on.
  for (const auto& window : app.rt.windows()) {
    auto focused = window->is_focused();
    if (focused && *focused) return window;
  }
  return nullptr;
}

void open_drafts_window(App& app) {
  (void)create_main_window(app, drafts_dir(app), DRAFTS_LIST_DEPTH);
}

// The focused main window, else the last focused one; to its page the id goes. Without
// either, "new" and "newTab" still get a window.
void forward(App& app, const runtime::WindowPtr& focused, std::string_view id) {
  // An auxiliary window never receives the id: with one in front, the id goes to the last focused
  // window recorded in the state.
  runtime::WindowPtr target;
  if (focused && !app.links.is_aux_window(focused->label())) {
    target = focused;
  } else {
    std::optional<std::string> last;
    {
      auto state = lock_state(app);
      last = state->last_focused;
    }
    // The recorded label may belong to a window that is gone; the target then stays null, as if
    // none had been recorded.
    if (last) target = app.rt.window(*last);
  }
  if (target) {
    target->eval(page_hook_call("__veldraMenu", {std::string(id)}));
  } else if (id == "new" || id == "newTab") {
    open_drafts_window(app);
  }
}

void open_recent_entry(App& app, uint64_t index) {
  std::optional<fs::path> entry;
  {
    auto state = lock_state(app);
    // An index past the end, such as 4 in a list of three, leaves the entry empty and the click
    // does nothing.
    if (index < state->recent.size()) entry = state->recent[index];
  }
  if (!entry) return;
  if (is_file(*entry)) {
    open_document(app, *entry);
    return;
  }
  // Gone from the disk: out of the menu now, but the files keep it until the next write.
  {
    auto state = lock_state(app);
    // Removed by path and not by index, because the list may have changed while the lock was
    // released for the file test.
    std::erase_if(state->recent, [&](const fs::path& p) { return paths_equal(p, *entry); });
  }
  rebuild_recent_menu(app);
}

void clear_recent(App& app) {
  {
    auto state = lock_state(app);
    state->recent.clear();
  }
  // The files become an empty array and an empty object; sync_later takes over what the writes
  // return.
  sync_later(app, replace_json_file(app_data_path(app, "recent.json"), nlohmann::json::array()));
  sync_later(app,
             replace_json_file(app_data_path(app, "bookmarks.json"), nlohmann::json::object()));
  rebuild_recent_menu(app);
}

}  // namespace

std::optional<uint64_t> recent_menu_index(std::string_view rest) {
  // from_chars accepts no leading plus, so it is removed here. Only one is: "+7" gives 7, while
  // "++7" and "+" give none.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // All digits can still be too large: 18446744073709551616 is one past the 64-bit range and gives
  // none.
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

void handle_menu_event(App& app, std::string_view id) {
  const runtime::WindowPtr focused = focused_window(app);
  if (id == "open") {
    show_open_dialog(app);
  } else if (id == "about" || id == "whatsNew") {
    app.links.open_aux_window(app, "about", std::nullopt);
  } else if (id == "settings" || id == "gestures") {
    app.links.open_aux_window(app, std::string(id), std::nullopt);
  } else if (id == "shortcuts") {
    app.links.open_aux_window(app, "settings", "keys");
  } else if (id == "checkUpdate") {
    spawn_update_check(app, true);
    bool none = false;
    {
      auto state = lock_state(app);
      none = state->windows.empty();
    }
    // With no main window open, the check gets a drafts window.
    if (none) open_drafts_window(app);
  } else if (id == "recentClear") {
    // "recentClear" does not start with "recent:", so the prefix test below cannot claim it.
    clear_recent(app);
  } else if (id.starts_with(RECENT_PREFIX)) {
    // A malformed index ends here without action; it is not forwarded to a page.
    if (auto index = recent_menu_index(id.substr(RECENT_PREFIX.size())))
      open_recent_entry(app, *index);
  } else if (id == "closeTab" && focused && app.links.is_aux_window(focused->label())) {
    // Only an auxiliary window closes here. For a main window the id falls through to its page,
    // which handles its own tabs.
    close_window(focused);
  } else if (id == "closeWindow") {
    if (focused) (void)focused->close();
  } else {
    forward(app, focused, id);
  }
}

void menu_event_listener(App& app, const std::string& id) {
  handle_menu_event(app, id);
}

void register_menu_commands(CommandTable& table) {
  table.add(
      {.name = "open_files", .handler = [](App& app, const CommandCall& call, const ReadArgs&) {
         // Starts the dialog; the documents open from its answer.
         handle_menu_event(app, "open");
         call.reply->resolve(nullptr);
       }});
}

void close_window(runtime::WindowPtr window) {
  if (window) (void)window->close();
}

}  // namespace veldra_desktop
