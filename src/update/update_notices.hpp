// Update notices for the editor pages: {"kind": "new" | "ready" | "latest", "version": …,
// "notes": …}. A notice goes to a main window whose page has reported its state, or waits in
// the App's PENDING_NOTICES until one reports.
//
// Lock order: PENDING_NOTICES, then the shared state.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/update_records.hpp"
#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;
struct ActiveUiPackage;

UpdateNotice make_notice(const std::string& kind, const std::string& version,
                         const std::optional<std::string>& notes);

// "0.1.8 (12)": a web interface package build of a version.
std::string package_version_text(const std::string& version, uint64_t build);
// The version text of what runs: the version, with the active package's build when there is
// one.
std::string running_version_text(const std::string& version,
                                 const std::optional<ActiveUiPackage>& active);

// The script that hands one notice to a page.
std::string update_notice_script(const UpdateNotice& notice);

// To the last focused main window whose page has reported, else the first such window, else
// queued. A window the runtime no longer has also queues it.
void deliver_update_notice(App& app, const UpdateNotice& notice);

// Appends without looking for a page (before any window exists).
void queue_update_notice(App& app, const UpdateNotice& notice);

// Hands every queued notice, in order, to this window (whose page has just reported).
void deliver_pending_notices(App& app, const runtime::WindowPtr& window);

}  // namespace veldra_desktop
