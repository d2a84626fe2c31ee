/*
 * Turns the App's updater settings into an AppUpdater, looks for a newer release, and leaves a
 * verified archive as an action to run at exit. The order is check_app_update, then
 * download_release with the updater and release it found, then keep_downloaded_release with the
 * file that came back. Each step ends at its first failure and hands the error up unchanged. The
 * pending action is shared state and is exchanged under its own mutex.
 */
#include "update/app_update.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "core/app.hpp"
#include "core/data_files.hpp"
#include "core/pending_install.hpp"
#include "update/app_install.hpp"
#include "update/base64_text.hpp"
#include "update/endpoint_walk.hpp"
#include "update/minisign.hpp"
#include "update/release_content.hpp"
#include "update/semver_order.hpp"
#include "update/signed_download.hpp"
#include "update/update_http.hpp"

namespace veldra_desktop {
namespace {

Error misconfigured(const std::string& what) {
  return fail("the updater settings " + what);
}

}  // namespace

Result<AppUpdater> build_app_updater(App& app) {
  const UpdaterSettings& cfg = app.updater;
  if (!cfg.present) return misconfigured("are missing");
  AppUpdater u;
  u.insecure = cfg.insecure;
  u.require_signed_version = cfg.require_signed_version;
  if (cfg.endpoints_not_text) return misconfigured("hold an endpoint that is not text");
  if (!cfg.endpoints || cfg.endpoints->empty()) return misconfigured("name no endpoints");
  for (const std::string& url : *cfg.endpoints) {
    if (!u.insecure && !url.starts_with("https://"))
      return misconfigured("hold an endpoint that is not https: " + url);
    u.endpoints.push_back(url);
  }
  if (!cfg.pubkey) return misconfigured("hold no public key");
  auto text = decode_base64_text(*cfg.pubkey);
  if (!text) return misconfigured("hold a public key that is not base64: " + text.error());
  // The parsed key is dropped: parsing here makes a malformed key fail before any request is sent.
  // What is kept is the base64 text, the form verify_signed is given.
  if (auto key = minisign::parse_public_key(*text); !key)
    return misconfigured("hold no minisign public key: " + key.error());
  u.pubkey = *cfg.pubkey;

  u.http = update_http_settings(app);
  u.manifest_http = manifest_http_settings(app);
  u.data_dir = app_data_dir(app.ctx.config.identifier);
  return u;
}

bool newer_release(const SemVer& running, const Release& release) {
  return is_newer(release.version, running);
}

Result<std::optional<Release>> find_release(const AppUpdater& updater, const SemVer& running,
                                            const ReleaseFilter& counts, std::stop_token stop) {
  auto response = first_answer(updater.endpoints, !updater.insecure, updater.manifest_http, stop);
  if (!response) return response.failure();
  auto release = parse_release_manifest(response->body);
  if (!release) return release.failure();
  // A release that does not count is a success holding an empty optional, so callers test the
  // Result first and the optional second.
  if (!counts(running, *release)) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

Result<std::shared_ptr<DownloadedFile>> download_release(const AppUpdater& updater,
                                                         const Release& release,
                                                         std::stop_token stop) {
  auto download = download_to_folder(updater.data_dir, release.url, !updater.insecure, updater.http,
                                     std::move(stop));
  if (!download) return download.failure();
  // Left empty, it asks no particular version of the signature. When set, it is the manifest's own
  // version text, not the parsed SemVer.
  std::optional<std::string> expected;
  if (updater.require_signed_version) expected = release.version_text;
  // On failure the only handle to the download here goes out of scope, which removes the file.
  if (auto ok = verify_signed((*download)->file(), release.signature, updater.pubkey, expected,
                              "release");
      !ok)
    return ok.failure();
  return download;
}

Result<std::optional<AppRelease>> check_app_update(App& app) {
  auto updater = build_app_updater(app);
  if (!updater) return updater.failure();
  auto release = find_release(*updater, app.ctx.package.version, newer_release,
                              app.update_work.stop.get_token());
  if (!release) return release.failure();
  if (!*release) return std::optional<AppRelease>();
  // Asked only once a newer release is known, so an up-to-date program that cannot replace itself
  // gets none rather than an error.
  auto installation = updatable_installation(app.rt.executable_dir());
  if (!installation) return installation.failure();
  return std::optional<AppRelease>(
      AppRelease{std::move(*updater), std::move(**release), std::move(*installation)});
}

Status keep_downloaded_release(App& app, const AppRelease& found,
                               std::shared_ptr<DownloadedFile> archive) {
  // Runs before the pending action is touched, so a bad archive leaves an earlier pending install
  // in place.
  if (auto holds = check_release_programs(archive->file(), found.installation); !holds)
    return holds;
  // The archive goes in twice, as a path and as its shared owner: the file lasts as long as the
  // action that will unpack it.
  auto prepared = std::make_shared<const PreparedInstall>(PreparedInstall{
      found.installation, archive->file(), app.args, app.updates.install_fault, archive});
  InstallAction action = [prepared](bool relaunch) {
    install_app_update_on_exit(*prepared, relaunch);
  };
  InstallAction replaced;
  {
    std::lock_guard lock(app.PENDING_APP_INSTALL.mutex);
    auto& pending = app.PENDING_APP_INSTALL.action;
    // The moved-from action stays in pending only until the next line overwrites it, still under
    // the lock.
    if (pending) replaced = std::move(*pending);
    pending = std::move(action);
  }
  // Its download is removed here, outside the lock.
  replaced = nullptr;
  return {};
}

}  // namespace veldra_desktop
