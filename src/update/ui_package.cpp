#include "update/ui_package.hpp"

#include "main/app.hpp"
#include "main/data_files.hpp"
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

// Removes every folder in ui (a link to one counts) whose name is not active.
void remove_other_folders(const fs::path& ui, const std::optional<std::string>& active) {
  std::error_code ec;
  fs::directory_iterator it(ui, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    if (name_text(it->path().filename()) == active) continue;
    std::error_code remove_ec;
    fs::remove_all(it->path(), remove_ec);
  }
}

}  // namespace

const std::optional<ActiveUiPackage>& active_ui_package(App& app) {
  std::call_once(app.ui_package.once,
                 [&app] { app.ui_package.value = init_active_ui_package(app); });
  return app.ui_package.value;
}

std::optional<ActiveUiPackage> init_active_ui_package(App& app) {
  const fs::path ui = app_data_path(app, "ui");
  if (!is_own_ui_folder(ui)) return std::nullopt;
  const std::string& version = app_version(app.ctx);

  std::lock_guard lock(UI_STATE_LOCK);
  auto state = read_ui_state(ui);
  drop_missing_ui_entries(state, ui);
  const auto build = latest_ready_build(state, version);
  std::optional<std::string> active;
  if (build) active = ui_package_key(version, *build);
  drop_stale_ui_entries(state, active, version);
  (void)write_ui_state(ui, state);
  remove_other_folders(ui, active);
  if (!active) return std::nullopt;
  return ActiveUiPackage{ui / *active, *build};
}

void mark_active_ui_package_bad(App& app) {
  const auto& package = active_ui_package(app);
  if (!package) return;
  const auto name = name_text(package->dir.filename());
  if (!name || name->empty()) return;
  const fs::path ui = app_data_path(app, "ui");
  if (!is_own_ui_folder(ui)) return;
  std::lock_guard lock(UI_STATE_LOCK);
  auto state = read_ui_state(ui);
  state[*name] = "bad";
  (void)write_ui_state(ui, state);
}

}  // namespace veldra_desktop
