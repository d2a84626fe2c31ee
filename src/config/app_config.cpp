/*
 * Assembles the compiled-in configuration and converts version numbers to and from text.
 * build_app_config fills the context from the build values, the updater block, the access table
 * and the embedded icon, with the assets passed in by the caller. The updater block is stored as
 * JSON under the plugin settings, where read_updater_settings later finds it.
 */
#include "config/app_config.hpp"

#include <charconv>

#include "build_values.hpp"

namespace veldra_desktop {

extern const runtime::Asset splash_asset_entries[];
extern const std::size_t splash_asset_entries_count;
namespace embedded {
extern const unsigned char window_icon_rgba[];
extern const std::size_t window_icon_rgba_size;
}  // namespace embedded

const char* const DOWNLOAD_PAGE = build::DOWNLOAD_PAGE;

std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<SemVer> parse_semver(const std::string& text) {
  SemVer v;
  std::string_view rest = text;
  // The build part is cut off first because it may itself hold a dash: "1.2.3+a-b" gives build
  // "a-b" and no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  // Only the first dash splits, so "1.2.3-rc-1" gives pre-release "rc-1". A dash with nothing
  // after it refuses the whole text.
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto end = i < 2 ? rest.find('.') : rest.size();
    if (end == std::string_view::npos) return std::nullopt;
    auto piece = rest.substr(0, end);
    // No leading zeros, digits only.
    if (piece.empty() || (piece.size() > 1 && piece[0] == '0')) return std::nullopt;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), *parts[i]);
    // A number too large for 64 bits is refused here as well, through the error code.
    if (ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
    rest = i < 2 ? rest.substr(end + 1) : std::string_view();
  }
  return v;
}

nlohmann::json updater_settings() {
  nlohmann::json u = nlohmann::json::object();
  u["endpoints"] = {build::UPDATE_ENDPOINT_1, build::UPDATE_ENDPOINT_2};
  u["pubkey"] = build::UPDATE_PUBKEY;
  u["requireSignedVersion"] = true;
  u["uiEndpoints"] = {build::UI_ENDPOINT_1, build::UI_ENDPOINT_2};
  // The doubled braces make this an object with the key installMode; the single-braced pairs of
  // strings above become arrays.
  u["windows"] = {{"installMode", "quiet"}};
  return u;
}

runtime::AssetTable splash_assets() {
  return runtime::AssetTable{{splash_asset_entries, splash_asset_entries_count}};
}

std::span<const unsigned char> default_window_icon() {
  // The span owns nothing: it views the embedded array, which lasts as long as the program.
  return {embedded::window_icon_rgba, embedded::window_icon_rgba_size};
}

AppContext build_app_config(runtime::AssetTable assets) {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = "Veldra";
  c.version = build::VERSION;
  c.identifier = build::IDENTIFIER;

  WindowTemplate main;
  main.label = "main";
  main.create = false;
  main.title = "Veldra";
  main.width = 1280;
  main.height = 820;
  main.min_width = 760;
  main.min_height = 480;
  main.decorations = false;
  c.window_templates.push_back(main);

  c.security.capabilities = {"default", "veldra-win-shell"};
  c.frontend_dist = "../splash";
  c.bundle_icons = {"icons/windows/icon.ico", "icons/32x32.png", "icons/128x128.png",
                    "icons/128x128@2x.png"};
  c.external_bins = {"binaries/veldra"};
  c.plugin_settings = {{"updater", updater_settings()}};

  ctx.package.name = "Veldra";
  // A version text that does not parse leaves 0.0.0 here, while config.version keeps the text as
  // written.
  ctx.package.version = parse_semver(c.version).value_or(SemVer{});
  ctx.package.package_name = "veldra-desktop";

  ctx.access = command_access_table();
  ctx.window_icon = default_window_icon();
  ctx.assets = assets;
  return ctx;
}

const std::string& app_version(const AppContext& ctx) {
  return ctx.config.version;
}

}  // namespace veldra_desktop
