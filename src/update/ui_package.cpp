#include "update/ui_package.hpp"

#include <dirent.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "core/data_files.hpp"
#include "runtime/file_lock.hpp"
#include "update/base64_text.hpp"
#include "update/ui_package_state.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

// A name as text; none when it is not valid UTF-8.
std::optional<std::string> name_text(const fs::path& name) {
  std::string text = name.string();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// In every package folder a running copy uses, it holds a shared lock on this file.
constexpr const char* IN_USE_FILE = ".in-use";

// The names in folder, read whole before anything in it is removed. A read that fails skips
// what it would have given and the listing goes on; only failures in a row end it.
std::vector<std::string> folder_names(const fs::path& folder) {
  constexpr int FAILURES_IN_A_ROW = 4;
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  for (int failures = 0; failures < FAILURES_IN_A_ROW;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno == 0) break;
      ++failures;
      continue;
    }
    failures = 0;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes every folder in ui (a link to one counts) whose name is not active, unless a
// running copy holds it. An entry whose kind cannot be told is skipped.
void remove_other_folders(const fs::path& ui, const std::optional<std::string>& active) {
  for (const auto& name : folder_names(ui)) {
    const fs::path entry = ui / name;
    std::error_code ec;
    if (!fs::is_directory(entry, ec)) continue;
    if (name_text(name) == active) continue;
    if (fs::is_symlink(fs::symlink_status(entry, ec))) {
      fs::remove(entry, ec);
      continue;
    }
    // A package being installed holds its folder; a running copy holds its in-use file.
    // Removed while both are locked, so that a copy starting meanwhile cannot take it up.
    auto unfilled = runtime::try_exclusive_lock(entry, false);
    if (!unfilled) continue;
    if (auto unheld = runtime::try_exclusive_lock(entry / IN_USE_FILE, true))
      fs::remove_all(entry, ec);
  }
}

// The shared lock on package while this run uses it; none when the package went meanwhile
// (another copy's start-up removed it first).
std::optional<runtime::FileLock> hold_package(const fs::path& package) {
  auto held = runtime::hold_lock(package / IN_USE_FILE, runtime::LockMode::Shared, true);
  std::error_code ec;
  if (!held || !fs::is_regular_file(package / "mac.dc.html", ec)) return std::nullopt;
  return held;
}

}  // namespace

const std::optional<ActiveUiPackage>& active_ui_package(App& app) {
  // If the choice throws, the flag stays unset and the next caller tries again.
  std::call_once(app.ui_package.once,
                 [&app] { app.ui_package.value = init_active_ui_package(app); });
  return app.ui_package.value;
}

std::optional<ActiveUiPackage> init_active_ui_package(App& app) {
  const fs::path ui = app_data_path(app, "ui");
  if (!is_own_ui_folder(ui)) return std::nullopt;
  const std::string& version = app_version(app.ctx);

  std::lock_guard lock(app.update_state.UI_STATE_LOCK);
  auto state = read_ui_state(ui);
  drop_missing_ui_entries(state, ui);
  const auto build = latest_ready_build(state, version);
  std::optional<std::string> active;
  if (build) active = ui_package_key(version, *build);
  drop_stale_ui_entries(state, active, version);
  (void)write_ui_state(ui, state);
  remove_other_folders(ui, active);
  if (!active) return std::nullopt;
  auto in_use = hold_package(ui / *active);
  if (!in_use) return std::nullopt;
  app.ui_package.in_use = std::move(*in_use);
  return ActiveUiPackage{ui / *active, *build};
}

void mark_active_ui_package_bad(App& app) {
  const auto& package = active_ui_package(app);
  if (!package) return;
  const auto name = name_text(package->dir.filename());
  if (!name || name->empty()) return;
  const fs::path ui = app_data_path(app, "ui");
  if (!is_own_ui_folder(ui)) return;
  std::lock_guard lock(app.update_state.UI_STATE_LOCK);
  auto state = read_ui_state(ui);
  state[*name] = "bad";
  (void)write_ui_state(ui, state);
}

}  // namespace veldra_desktop
