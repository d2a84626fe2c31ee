// The parts of the update machinery that a program's main, or a test, chooses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config/updater_settings.hpp"
#include "runtime/http_client.hpp"
#include "runtime/result.hpp"

namespace veldra_desktop {

struct App;

// A newer web interface package made ready for the next start.
struct UiPackageUpdate {
  uint64_t build = 0;
  std::string notes;
};

// The steps of an install, in order; tests fail one of them through an InstallFault.
enum class InstallStep { Unpack, Check, Sync, Exchange, RemoveOld };
using InstallFault = std::function<Status(InstallStep)>;

// The step gets the updater settings (its endpoints, transport rule and key), the running
// version and the data folder's "ui" folder.
using UiPackageStep = std::function<Result<std::optional<UiPackageUpdate>>(
    App& app, const UpdaterSettings& cfg, const std::string& version,
    const std::filesystem::path& ui_dir)>;

struct UpdateSetup {
  // The web interface package step of a check (update_ui_package in the program); empty:
  // no package is tried, as if none were newer.
  UiPackageStep ui_package;
  // Tests only, both: fail a step of the install at exit; open the download page with this
  // instead of the desktop's handler.
  InstallFault install_fault;
  std::function<void(const std::string&)> open_uri;
  // Tests only: changes the settings of every update request (a CA file of their own,
  // shorter limits).
  std::function<void(runtime::HttpSettings&)> adjust_http;
};

// The program's own: the package step is update_ui_package.
UpdateSetup production_update_setup();

}  // namespace veldra_desktop
