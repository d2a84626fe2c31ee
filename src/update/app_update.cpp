#include "update/app_update.hpp"

#include <memory>
#include <mutex>

#include "core/app.hpp"
#include "core/pending_install.hpp"
#include "update/app_install.hpp"
#include "update/base64_text.hpp"
#include "update/endpoint_walk.hpp"
#include "update/minisign.hpp"
#include "update/release_content.hpp"
#include "update/semver_order.hpp"
#include "update/ui_package_verify.hpp"
#include "update/update_http.hpp"

namespace veldra_desktop {
namespace {

using nlohmann::json;

Error misconfigured(const std::string& what) {
  return fail("the updater settings " + what);
}

}  // namespace

Result<AppUpdater> build_app_updater(App& app) {
  const json& plugins = app.ctx.config.plugin_settings;
  const json* cfg = nullptr;
  if (plugins.is_object())
    if (auto it = plugins.find("updater"); it != plugins.end()) cfg = &*it;
  if (!cfg || !cfg->is_object()) return misconfigured("are missing");

  AppUpdater u;
  auto flag = [&](const char* key) {
    auto it = cfg->find(key);
    return it != cfg->end() && it->is_boolean() && it->get<bool>();
  };
  u.insecure = flag("dangerousInsecureTransportProtocol");
  u.require_signed_version = flag("requireSignedVersion");

  auto endpoints = cfg->find("endpoints");
  if (endpoints == cfg->end() || !endpoints->is_array() || endpoints->empty())
    return misconfigured("name no endpoints");
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return misconfigured("hold an endpoint that is not text");
    const std::string& url = e.get_ref<const std::string&>();
    if (!u.insecure && !url.starts_with("https://"))
      return misconfigured("hold an endpoint that is not https: " + url);
    u.endpoints.push_back(url);
  }

  auto pubkey = cfg->find("pubkey");
  if (pubkey == cfg->end() || !pubkey->is_string()) return misconfigured("hold no public key");
  auto text = decode_base64_text(pubkey->get<std::string>());
  if (!text) return misconfigured("hold a public key that is not base64: " + text.error());
  if (auto key = minisign::parse_public_key(*text); !key)
    return misconfigured("hold no minisign public key: " + key.error());
  u.pubkey_text = *text;

  u.http = update_http_settings();
  u.manifest_http = manifest_http_settings();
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
  if (!counts(running, *release)) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

Result<std::string> download_release(const AppUpdater& updater, const Release& release,
                                     std::stop_token stop) {
  const runtime::HttpClient client(updater.http);
  auto response = client.get({release.url, !updater.insecure, std::move(stop)});
  if (!response) return response.failure();
  auto signature = decode_base64_text(release.signature);
  if (!signature)
    return fail(ErrorKind::Signature, "the release signature is not base64: " + signature.error());
  const std::string& archive = response->body;
  auto comment = minisign::verify_minisign(
      updater.pubkey_text, *signature,
      {reinterpret_cast<const unsigned char*>(archive.data()), archive.size()});
  if (!comment) return comment.failure();
  if (updater.require_signed_version) {
    auto signed_for = minisign::signed_version(*comment);
    if (signed_for != release.version_text)
      return fail(ErrorKind::Signature, "the release is signed for " + debug_form(signed_for) +
                                            ", not " + release.version_text);
  }
  return std::move(response->body);
}

Result<std::optional<AppRelease>> check_app_update(App& app) {
  auto updater = build_app_updater(app);
  if (!updater) return updater.failure();
  auto release = find_release(*updater, app.ctx.package.version, newer_release,
                              app.update_work.stop.get_token());
  if (!release) return release.failure();
  if (!*release) return std::optional<AppRelease>();
  auto installation = updatable_installation(app.rt.executable_dir());
  if (!installation) return installation.failure();
  return std::optional<AppRelease>(
      AppRelease{std::move(*updater), std::move(**release), std::move(*installation)});
}

Status keep_downloaded_release(App& app, const AppRelease& found, std::string archive) {
  if (auto holds = check_release_programs(std::string_view(archive), found.installation); !holds)
    return holds;
  auto prepared = std::make_shared<const PreparedInstall>(
      PreparedInstall{found.installation, std::move(archive), app.args, app.updates.install_fault});
  InstallAction action = [prepared](bool relaunch) {
    install_app_update_on_exit(*prepared, relaunch);
  };
  std::lock_guard lock(app.PENDING_APP_INSTALL.mutex);
  app.PENDING_APP_INSTALL.action = std::move(action);
  return {};
}

}  // namespace veldra_desktop
