#include "update/ui_package_update.hpp"

#include "core/data_files.hpp"
#include "runtime/json_text.hpp"
#include "update/ui_manifest.hpp"
#include "update/ui_package_install.hpp"
#include "update/ui_package_state.hpp"
#include "update/ui_package_verify.hpp"
#include "update/update_http.hpp"

namespace veldra_desktop {
namespace {

// A manifest is a few hundred bytes; a body far beyond that is not one.
constexpr std::uint64_t MANIFEST_MAX_BODY = 1u << 20;

std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The body of the first endpoint that answers; none when none does.
std::optional<std::string> first_manifest(const nlohmann::json& endpoints, bool insecure) {
  if (!endpoints.is_array()) return std::nullopt;
  for (const auto& endpoint : endpoints) {
    if (!endpoint.is_string()) continue;
    const auto& url = endpoint.get_ref<const std::string&>();
    if (!insecure && !url.starts_with("https://")) continue;
    auto response = fetch_url(url, !insecure, MANIFEST_MAX_BODY);
    if (response) return std::move(response->body);
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<UiPackageUpdate>> update_ui_package(App& app, const nlohmann::json& endpoints,
                                                         bool insecure, const std::string& version,
                                                         const std::filesystem::path& ui_dir,
                                                         const nlohmann::json& cfg) {
  (void)app;
  const auto body = first_manifest(endpoints, insecure);
  if (!body) return fail(ErrorKind::NotFound, "no ui.json");
  const auto value = runtime::parse_json(*body);
  if (value.is_discarded()) return fail(ErrorKind::Refused, "ui.json is not JSON");
  const auto manifest = read_ui_manifest(value);
  if (manifest.base != version) return std::optional<UiPackageUpdate>();
  if (manifest.build <= installed_build(read_ui_state(ui_dir), version)) {
    return std::optional<UiPackageUpdate>();
  }

  if (!manifest.url) return fail(ErrorKind::Refused, "ui.json has no url");
  auto package = fetch_url(*manifest.url);
  if (!package) return package.failure();
  if (!manifest.signature) return fail(ErrorKind::Refused, "ui.json has no signature");
  std::string pubkey;
  if (cfg.is_object()) {
    if (auto it = cfg.find("pubkey"); it != cfg.end() && it->is_string()) pubkey = *it;
  }
  const auto bytes = bytes_of(package->body);
  const auto signed_name = version + "-ui." + std::to_string(manifest.build);
  if (auto ok = verify_ui_package(bytes, *manifest.signature, pubkey, signed_name); !ok) {
    return ok.failure();
  }
  const auto key = ui_package_key(version, manifest.build);
  if (auto ok = install_ui_package(bytes, ui_dir, key); !ok) return ok.failure();
  {
    std::lock_guard lock(UI_STATE_LOCK);
    auto state = read_ui_state(ui_dir);
    state[key] = "ready";
    (void)write_ui_state(ui_dir, state);
  }
  return std::optional<UiPackageUpdate>(UiPackageUpdate{manifest.build, manifest.notes});
}

}  // namespace veldra_desktop
