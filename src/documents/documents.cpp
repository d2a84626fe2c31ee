#include "documents/documents.hpp"

#include <glib.h>

#include <algorithm>
#include <thread>

#include "documents/recent_list.hpp"
#include "main/app.hpp"
#include "main/command_table.hpp"
#include "main/data_files.hpp"
#include "main/engine_process.hpp"
#include "main/main_windows.hpp"
#include "main/page_hooks.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

bool equal_folded(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

}  // namespace

bool startup_document_filter(const fs::path& path) {
  return is_supported_document(path) && is_file(path);
}

void open_document(App& app, const fs::path& path) {
  if (!is_supported_document(path) || !is_file(path)) return;
  std::error_code ec;
  fs::path doc = path;
  if (auto canonical = fs::canonical(path, ec); !ec) doc = strip_verbatim(canonical.native());
  fs::path folder = doc.parent_path();
  if (folder.empty()) return;

  add_recent(app, doc);

  std::optional<std::string> label;
  {
    auto state = lock_state(app);
    for (const auto& [name, entry] : state->windows) {
      if (paths_equal(entry.root, folder)) {
        label = name;
        break;
      }
    }
  }
  if (label) {
    if (auto window = app.rt.window(*label)) {
      (void)window->unminimize();
      (void)window->set_focus();
      (void)send_engine_grant(app, *label, "list", doc);
      deliver_open(app, window, doc);
      return;
    }
  }

  label = create_main_window(app, folder, FOLDER_LIST_DEPTH);
  if (!label) return;
  (void)send_engine_grant(app, *label, "list", doc);
  // A page cannot be ready this early, so this queues; should it be, the path still arrives.
  if (auto window = app.rt.window(*label)) deliver_open(app, window, doc);
}

bool open_recent_path(App& app, const std::string& text) {
  if (!page_path(text)) return false;
  std::string wanted = text;
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  std::optional<fs::path> entry;
  {
    auto state = lock_state(app);
    for (const auto& p : state->recent) {
      if (equal_folded(slash_path(p), wanted)) {
        entry = p;
        break;
      }
    }
  }
  if (!entry || !is_file(*entry)) return false;
  open_document(app, *entry);
  return true;
}

void deliver_open(App& app, const runtime::WindowPtr& window, const fs::path& path) {
  {
    auto state = lock_state(app);
    auto it = state->windows.find(window->label());
    if (it == state->windows.end()) return;
    if (!it->second.page_ready) {
      it->second.pending_opens.push_back(path);
      return;
    }
  }
  window->eval(page_hook_call("__veldraOpen", {path.native()}));
}

void flush_pending_opens(App& app, const runtime::WindowPtr& window) {
  std::vector<fs::path> queued;
  {
    auto state = lock_state(app);
    auto it = state->windows.find(window->label());
    if (it == state->windows.end()) return;
    // One step, so a delivery racing with the flush is either taken here or evaluated.
    it->second.page_ready = true;
    queued.swap(it->second.pending_opens);
  }
  for (const auto& path : queued) deliver_open(app, window, path);
}

void delayed_flush_thread(App& app, runtime::WindowPtr window) {
  // Window calls wait for the main thread: they go to the pool, not the timer thread.
  app.rt.spawn([&app, window = std::move(window)] { flush_pending_opens(app, window); });
}

void register_document_commands(CommandTable& table) {
  table.add({.name = "open_recent",
             .args = {{"path", ArgType::String}},
             .handler = [](App& app, const CommandCall& call, const ReadArgs& args) {
               call.reply->resolve(open_recent_path(app, args.string("path")));
             }});
}

}  // namespace veldra_desktop
