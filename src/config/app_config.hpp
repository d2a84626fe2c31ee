// The compiled-in configuration the application starts from.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "runtime/access_table.hpp"
#include "runtime/assets.hpp"
#include "runtime/types.hpp"

namespace veldra_desktop {

using runtime::WindowTemplate;

struct SecuritySettings {
  std::vector<std::string> capabilities;  // references by name
  bool csp = false;
  bool freeze_prototype = false;
  bool isolation = false;
  bool headers = false;
  bool asset_protocol = false;
  std::vector<std::string> asset_protocol_scope;
  bool global_script_api = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowTemplate> window_templates;
  SecuritySettings security;
  bool tray_icon = false;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bins;
  nlohmann::json plugin_settings;  // object: plugin name -> settings
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  std::string text() const;
  bool operator==(const SemVer&) const = default;
};

struct PackageDetails {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  PackageDetails package;
  runtime::CommandAccessTable access;
  std::span<const unsigned char> window_icon;
  runtime::AssetTable assets;
};

// The updater block: five keys, sorted.
nlohmann::json updater_settings();

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]".
std::optional<SemVer> parse_semver(const std::string& text);

AppContext build_app_config(runtime::AssetTable assets);

// The running version, "0.1.8".
const std::string& app_version(const AppContext& ctx);

// The splash files, the window icon and the access table as compiled in.
runtime::AssetTable splash_assets();
std::span<const unsigned char> default_window_icon();
runtime::CommandAccessTable command_access_table();

inline constexpr int ICON_SIZE = 16;

// The release download page.
extern const char* const DOWNLOAD_PAGE;

}  // namespace veldra_desktop
