// The package state file "state.json" in the data folder's "ui" folder: package key
// ("0.1.8-12") -> "ready" or "bad". Every read-modify-write of it holds the App's
// UI_STATE_LOCK (core/update_records.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace veldra_desktop {

using UiPackageState = std::map<std::string, nlohmann::json>;

// The entries of dir/state.json; empty when it is missing, unreadable or not an object.
UiPackageState read_ui_state(const std::filesystem::path& dir);
// Writes dir/state.json whole; errors are ignored (the return says whether it worked).
bool write_ui_state(const std::filesystem::path& dir, const UiPackageState& state);

// "{base}-{build}".
std::string ui_package_key(std::string_view base, uint64_t build);

// The build of a key "{base}-{digits}" (one leading "+" allowed, leading zeros too); none for
// any other key or a number beyond 64 bits.
std::optional<uint64_t> parse_build_suffix(std::string_view key, std::string_view base);

// The highest build of base among all entries, whatever their value; 0 when none.
uint64_t installed_build(const UiPackageState& state, std::string_view base);

// The highest build of base among the "ready" entries whose key is the canonical text of its
// build (ui_package_key); "0.1.8-012" or "0.1.8-+12" is no ready build.
std::optional<uint64_t> latest_ready_build(const UiPackageState& state, std::string_view base);

// Drops every entry not marked "bad" whose folder in dir has no file "mac.dc.html".
void drop_missing_ui_entries(UiPackageState& state, const std::filesystem::path& dir);

// Whether dir is a folder itself, not a link to one elsewhere nor anything else: the update
// code never follows a link out of the data folder.
bool is_own_ui_folder(const std::filesystem::path& dir);

// Keeps the active entry and the "bad" entries of base; drops every other one.
void drop_stale_ui_entries(UiPackageState& state, const std::optional<std::string>& active,
                           std::string_view base);

}  // namespace veldra_desktop
