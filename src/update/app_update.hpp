// The application-update facility: release manifests from the configured endpoints, the
// signed release archive, and the install it leaves for the exit.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "runtime/http_client.hpp"
#include "runtime/result.hpp"
#include "update/installation.hpp"
#include "update/release_manifest.hpp"
#include "update/signed_download.hpp"

namespace veldra_desktop {

struct App;

// Built from the App's updater settings: "endpoints" (https unless
// "dangerousInsecureTransportProtocol" is true), "pubkey", "requireSignedVersion". Other
// keys are ignored.
struct AppUpdater {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public key file
  bool require_signed_version = false;
  bool insecure = false;
  runtime::HttpSettings http;           // the archive
  runtime::HttpSettings manifest_http;  // the manifests
  std::filesystem::path data_dir;       // where the archive is downloaded to
};

Result<AppUpdater> build_app_updater(App& app);

// Whether a release counts as available to a program of the running version.
using ReleaseFilter = std::function<bool(const SemVer& running, const Release& release)>;
bool newer_release(const SemVer& running, const Release& release);

// The manifest of the first endpoint that answers (first_answer) decides; a broken one is an
// error. None when its release does not count.
Result<std::optional<Release>> find_release(const AppUpdater& updater, const SemVer& running,
                                            const ReleaseFilter& counts, std::stop_token stop);

// The release archive, downloaded to a file in the data folder and verified against the key
// (and, when required, signed for the announced version: the trusted comment's first
// "version:" field names it). On any failure no file is left.
Result<std::shared_ptr<DownloadedFile>> download_release(const AppUpdater& updater,
                                                         const Release& release,
                                                         std::stop_token stop);

// A newer release this installation can take.
struct AppRelease {
  AppUpdater updater;
  Release release;
  Installation installation;
};

// A newer release, none, or an error; kind ReadOnly when there is a newer release but this
// installation cannot replace itself (nothing is downloaded then).
Result<std::optional<AppRelease>> check_app_update(App& app);

// Keeps the downloaded release for the exit in PENDING_APP_INSTALL, dropping any earlier one,
// once its archive holds the shell and the engine as programs for this machine; otherwise
// nothing is kept and the error says why.
// The install that is replaced drops its download.
Status keep_downloaded_release(App& app, const AppRelease& found,
                               std::shared_ptr<DownloadedFile> archive);

}  // namespace veldra_desktop
