/*
 * Brings documents into windows, one window per folder. Opening a document records it as recent,
 * finds or creates its folder's window, grants the engine access and hands the path over. A path
 * for a page that is not ready waits in the window's entry in the shared state, and the page's
 * reports decide when that queue is flushed. The state lock is held for lookups and queue changes
 * and released before window calls.
 */
#include "documents/documents.hpp"

#include <glib.h>

#include <algorithm>
#include <thread>

#include "core/app.hpp"
#include "core/command_table.hpp"
#include "core/data_files.hpp"
#include "core/page_hooks.hpp"
#include "documents/native_menu.hpp"
#include "documents/recent_list.hpp"
#include "main_window/engine_grants.hpp"
#include "main_window/main_windows.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

// Only A-Z is folded: "Plan.MD" equals "plan.md", while other bytes, such as those of accented
// letters, must match exactly.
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
  // A document reached through a symbolic link thus finds the window of its real folder. If
  // resolving fails, the path is used as given.
  if (auto canonical = fs::canonical(path, ec); !ec) doc = strip_verbatim(canonical.native());
  fs::path folder = doc.parent_path();
  // A bare name such as "a.md" has no parent folder to match or to open a window on.
  if (folder.empty()) return;

  add_recent(app, doc);

  std::optional<std::string> label;
  {
    // Only a copy of the label leaves this block, because deliver_open below takes the lock
    // itself.
    auto state = lock_state(app);
    for (const auto& [name, entry] : state->windows) {
      if (paths_equal(entry.root, folder)) {
        label = name;
        break;
      }
    }
  }
  if (label) {
    // An entry whose window the framework no longer finds falls through to a new window.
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
  // The entries are compared in slash form, so "C:\docs\a.md" is looked up as "C:/docs/a.md".
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  std::optional<fs::path> entry;
  {
    // The entry is copied out, since open_document changes this same list through add_recent.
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
    // Tested and queued under one lock, so a flush cannot slip in between and leave the path
    // behind.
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
  // deliver_open finds page_ready set by now and evaluates each path; without that flag it would
  // queue them again.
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

namespace {

// A report that names its document, or says it has none open, is ready for documents now.
bool wants_documents_now(const nlohmann::json& report) {
  // {"path": "a.md"} and {"docs": 0} give true; {"path": null, "docs": 2} and a report with
  // neither key give false.
  if (!report.is_object()) return false;
  auto path = report.find("path");
  if (path != report.end() && !path->is_null()) return true;
  auto docs = report.find("docs");
  return docs != report.end() && docs->is_number_integer() && docs->get<int64_t>() == 0;
}

}  // namespace

void documents_on_page_report(App& app, const runtime::WindowPtr& window,
                              const PageReport& report) {
  // The reported path is taken relative to the window's root, so root "/work" and "notes/a.md"
  // record "/work/notes/a.md".
  if (report.state.is_object()) {
    auto p = report.state.find("path");
    if (p != report.state.end() && p->is_string())
      if (auto doc = page_path(p->get_ref<const std::string&>()); doc && !doc->empty())
        add_recent(app, report.root / *doc);
  }
  if (report.focused) update_view_menu(app, report.state);
  // Only the first report starts the timer. A later report may flush sooner, and the timer's flush
  // then delivers just what is still queued.
  if (wants_documents_now(report.state) || report.solo) {
    flush_pending_opens(app, window);
  } else if (report.first) {
    (void)app.rt.timers().after(OPEN_FLUSH_DELAY,
                                [&app, window] { delayed_flush_thread(app, window); });
  }
}

}  // namespace veldra_desktop
