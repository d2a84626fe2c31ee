// Once per start, before any window: notes which version runs ("version.json") and, after a
// change of version or of the web interface package, greets the pages with the release notes
// of what now runs — from "update.json" when a check of this application prepared the
// change, else from the update endpoints' release of exactly this version.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config/app_config.hpp"

namespace veldra_desktop {

struct App;
struct ActiveUiPackage;
struct Release;

// The setup hook's step.
void version_bookkeeping(App& app);

// Whether "update.json" describes what runs now: its "version" is the running version's text
// and its "build" the active package's build (an unsigned integer), or no package is active
// and "build" is anything but an unsigned integer.
bool update_record_matches(const nlohmann::json& record, const std::string& version,
                           const std::optional<ActiveUiPackage>& active);

// Fetches the notes of the running version's release once and hands them to the pages.
void whats_new_thread(App& app, const std::string& version);

// The notes of the release equal to the running version; none without such a release, on
// any error, or when the notes are blank.
std::optional<std::string> fetch_release_notes(App& app);

// A release counts only when its version equals the running one in every part, build
// metadata included.
bool same_version_comparator(const SemVer& running, const Release& release);

}  // namespace veldra_desktop
