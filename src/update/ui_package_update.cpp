#include "update/ui_package_update.hpp"

#include "core/app.hpp"
#include "core/data_files.hpp"
#include "runtime/json_text.hpp"
#include "update/endpoint_walk.hpp"
#include "update/ui_manifest.hpp"
#include "update/ui_package_install.hpp"
#include "update/ui_package_state.hpp"
#include "update/ui_package_verify.hpp"
#include "update/update_http.hpp"

namespace veldra_desktop {
namespace {

std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The text entries of a JSON list; others are skipped.
std::vector<std::string> text_entries(const nlohmann::json& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const auto& entry : list)
      if (entry.is_string()) out.push_back(entry.get<std::string>());
  return out;
}

}  // namespace

Result<std::optional<UiPackageUpdate>> update_ui_package(App& app, const nlohmann::json& endpoints,
                                                         bool insecure, const std::string& version,
                                                         const std::filesystem::path& ui_dir,
                                                         const nlohmann::json& cfg) {
  const std::stop_token stop = app.update_work.stop.get_token();
  auto answer = first_answer(text_entries(endpoints), !insecure, manifest_http_settings(), stop);
  if (!answer) {
    if (next_endpoint_after(answer.error_kind())) return fail(ErrorKind::NotFound, "no ui.json");
    return answer.failure();
  }
  const auto value = runtime::parse_json(answer->body);
  if (value.is_discarded()) return fail(ErrorKind::Refused, "ui.json is not JSON");
  const auto manifest = read_ui_manifest(value);
  if (manifest.base != version) return std::optional<UiPackageUpdate>();
  if (manifest.build <= installed_build(read_ui_state(ui_dir), version)) {
    return std::optional<UiPackageUpdate>();
  }

  if (!manifest.url) return fail(ErrorKind::Refused, "ui.json has no url");
  auto package = fetch_url(*manifest.url, false, update_http_settings(), stop);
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
