/*
 * Both commands run the same checks before they change anything: the caller's entry is copied out
 * under the state lock, and the path named by the page must lead to an existing document which
 * that caller may move. Tearing off then creates a window on the document's folder and queues the
 * document in its entry, while docking hands the document to a window that is already there. In
 * both, the engine grant goes out before the document is handed over. The state lock is held for
 * short lookups and is released before windows are created, raised or sent anything.
 */
#include "windows/tab_moves.hpp"

#include <algorithm>
#include <optional>

#include "core/app.hpp"
#include "documents/documents.hpp"
#include "main_window/engine_grants.hpp"
#include "main_window/main_windows.hpp"
#include "windows/tab_drag.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

// What the caller's entry holds that a move needs.
struct Caller {
  fs::path root;
  std::vector<fs::path> granted;
};

// Copies the fields, so the checks on the file system run without the lock.
std::optional<Caller> caller_entry(App& app, const std::string& label) {
  auto state = lock_state(app);
  auto it = state->windows.find(label);
  if (it == state->windows.end()) return std::nullopt;
  return Caller{it->second.root, it->second.granted};
}

// For comparing only. A path that cannot be resolved is tidied as text: /a/b/../c.md becomes
// /a/c.md, with links left as they are.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? path.lexically_normal() : real;
}

// Follows links, so a link to a file counts; an error gives false instead of an exception.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

// The path windows and grants get: canonical, or as joined when it cannot be.
fs::path held_path(const fs::path& file) {
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  return ec ? file : fs::path(strip_verbatim(real.native()));
}

// The document named by a page, when it is one that page may move.
std::optional<fs::path> movable_document(const Caller& caller, const std::string& path) {
  auto named = page_path(path);
  if (!named) return std::nullopt;
  // Joining with an absolute path drops the root: with /notes, a.md gives /notes/a.md, but
  // /other/b.md stays /other/b.md. Hence the permission check below.
  fs::path file = caller.root / *named;
  if (!is_supported_document(file) || !regular_file(file)) return std::nullopt;
  if (!may_move_document(file, caller.root, caller.granted)) return std::nullopt;
  return file;
}

}  // namespace

bool may_move_document(const fs::path& file, const fs::path& root,
                       const std::vector<fs::path>& granted) {
  const fs::path target = resolved(file);
  const fs::path folder = resolved(root);
  // With root /notes, a link /notes/x.md to /other/x.md resolves outside the folder and so needs a
  // grant. The folder itself does not count as lying inside.
  if (path_inside(target, folder) && !paths_equal(target, folder)) return true;
  return std::any_of(granted.begin(), granted.end(),
                     [&](const fs::path& grant) { return paths_equal(resolved(grant), target); });
}

bool tear_off_command(App& app, const runtime::WindowPtr& window, const std::string& path) {
  auto caller = caller_entry(app, window->label());
  if (!caller) return false;
  auto file = movable_document(*caller, path);
  if (!file) return false;
  auto drop = cursor_on_monitor(app);
  if (!drop) return false;
  fs::path doc = held_path(*file);
  fs::path folder = doc.parent_path();
  if (folder.empty()) return false;
  auto label = create_main_window(app, folder, FOLDER_LIST_DEPTH, drop->at, drop->monitor);
  if (!label) return false;
  (void)send_engine_grant(app, *label, "list", doc);
  {
    auto state = lock_state(app);
    auto it = state->windows.find(*label);
    // The lock was free while the window was made, so its entry is looked up again; if it has
    // gone, nothing is queued.
    if (it != state->windows.end()) it->second.pending_opens.push_back(doc);
  }
  return true;
}

bool dock_tab_command(App& app, const runtime::WindowPtr& window, const std::string& path,
                      const std::string& target) {
  if (target == window->label()) return false;
  auto caller = caller_entry(app, window->label());
  if (!caller) return false;
  auto file = movable_document(*caller, path);
  if (!file) return false;
  {
    auto state = lock_state(app);
    // The label comes from the page, so it needs an entry here as well as a runtime window below.
    if (!state->windows.count(target)) return false;
  }
  auto target_window = app.rt.window(target);
  if (!target_window) return false;
  fs::path doc = held_path(*file);
  (void)send_engine_grant(app, target, "list", doc);
  (void)target_window->unminimize();
  (void)target_window->set_focus();
  deliver_open(app, target_window, doc);
  return true;
}

}  // namespace veldra_desktop
