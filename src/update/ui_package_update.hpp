// Web interface package updates: the manifest from the endpoints in turn, the signed
// download, its verification and unpacking into the "ui" folder of the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/update_setup.hpp"
#include "runtime/result.hpp"

namespace veldra_desktop {

struct App;

// One package update run to completion on the calling thread: none when no newer package
// is offered; an error (with its kind) when any step fails. ui_dir is the data folder's
// "ui" folder; cfg gives the endpoints ("uiEndpoints", https unless insecure) and the key
// that verifies the package. Requests use update_http_settings (update_http.hpp), so a
// silent endpoint ends in a time-out and the next one is asked. The package is downloaded
// to a file in the data folder, verified and unpacked from it, and removed. Takes
// UI_STATE_LOCK only to record the new build; the caller holds UPDATE_CHECK_LOCK.
Result<std::optional<UiPackageUpdate>> update_ui_package(App& app, const UpdaterSettings& cfg,
                                                         const std::string& version,
                                                         const std::filesystem::path& ui_dir);

}  // namespace veldra_desktop
