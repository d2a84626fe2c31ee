/*
 * Takes one package from manifest to installed folder in a single sequence in which each step
 * returns at its first failure. The cheap comparisons of version and build come before the
 * download, and the "ready" entry is written last, so it stands only for a package that was
 * verified and fully installed.
 */
#include "update/ui_package_update.hpp"

#include "core/app.hpp"
#include "core/data_files.hpp"
#include "runtime/json_text.hpp"
#include "update/endpoint_walk.hpp"
#include "update/signed_download.hpp"
#include "update/ui_manifest.hpp"
#include "update/ui_package_install.hpp"
#include "update/ui_package_state.hpp"
#include "update/ui_package_verify.hpp"
#include "update/update_http.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

Result<std::optional<UiPackageUpdate>> update_ui_package(App& app, const UpdaterSettings& cfg,
                                                         const std::string& version,
                                                         const std::filesystem::path& ui_dir) {
  const std::stop_token stop = app.update_work.stop.get_token();
  auto answer = first_answer(cfg.ui_endpoints, !cfg.insecure, manifest_http_settings(app), stop);
  if (!answer) {
    if (next_endpoint_after(answer.error_kind())) return fail(ErrorKind::NotFound, "no ui.json");
    return answer.failure();
  }
  const auto value = runtime::parse_json(answer->body);
  if (value.is_discarded()) return fail(ErrorKind::Refused, "ui.json is not JSON");
  const auto manifest = read_ui_manifest(value);
  // A manifest without a base also differs from version, so it counts as no offer, not as an
  // error.
  if (manifest.base != version) return std::optional<UiPackageUpdate>();
  // A missing or mistyped build reads as 0, which is never above the installed one, so such a
  // manifest ends here.
  if (manifest.build <= installed_build(read_ui_state(ui_dir), version))
    return std::optional<UiPackageUpdate>();

  if (!manifest.url) return fail(ErrorKind::Refused, "ui.json has no url");
  // Streamed to a file of the data folder, which goes when this returns.
  auto package = download_to_folder(app_data_dir(app.ctx.config.identifier), *manifest.url, false,
                                    update_http_settings(app), stop);
  if (!package) return package.failure();
  if (!manifest.signature) return fail(ErrorKind::Refused, "ui.json has no signature");
  const fs::path file = (*package)->file();
  // For version "0.1.8" and build 12 this is "0.1.8-ui.12", unlike the folder key "0.1.8-12". It
  // binds the signature to the build the manifest claims: a package signed for build 11 does not
  // pass as 12.
  const auto signed_name = version + "-ui." + std::to_string(manifest.build);
  if (auto ok = verify_ui_package(file, *manifest.signature, cfg.pubkey.value_or(""), signed_name);
      !ok)
    return ok.failure();
  const auto key = ui_package_key(version, manifest.build);
  // The result owns the folder's lock and must live until the entry below is written; a sweep by
  // another copy could otherwise remove the still unrecorded folder.
  auto installed = install_ui_package(file, ui_dir, key);
  if (!installed) return installed.failure();
  {
    std::lock_guard lock(app.update_state.UI_STATE_LOCK);
    // Read afresh under the lock, because the entries may have changed during the download, for
    // instance by a package being marked bad.
    auto state = read_ui_state(ui_dir);
    state[key] = "ready";
    (void)write_ui_state(ui_dir, state);
  }
  return std::optional<UiPackageUpdate>(UiPackageUpdate{manifest.build, manifest.notes});
}

}  // namespace veldra_desktop
