// The per-user data folder and the JSON files in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "runtime/atomic_file.hpp"
#include "runtime/types.hpp"

namespace veldra_desktop {

struct App;

// The data folder ($XDG_DATA_HOME/<identifier>, else <tmp>/Veldra) joined with name;
// looked up afresh on every call, never created here.
std::filesystem::path app_data_path(const App& app, const std::string& name);
std::filesystem::path app_data_dir(const std::string& identifier);

// The list depth of a main window opened on the Drafts folder.
inline constexpr uint32_t DRAFTS_LIST_DEPTH = 3;

// The Drafts folder in the data folder, created on every call, canonical when possible.
std::filesystem::path drafts_dir(const App& app);

// The file's JSON value; null when it cannot be read or is not exactly one JSON value.
nlohmann::json read_json_file(const std::filesystem::path& path);

// Writes the value whole, pretty-printed with two-space indentation: a temporary file in the
// same folder, flushed, then renamed over the target, so a crash leaves the old or the new
// file. Creates missing folders. A file this process cannot read and write is never
// replaced; an existing file keeps its mode, and a link is written through to its file.
// Errors are ignored; the return says whether it worked.
bool write_json_file(const std::filesystem::path& path, const nlohmann::json& value);

// The same whole replacement without waiting for the disk: its sync is left to the caller,
// who hands it to sync_later. None when nothing was written.
std::optional<runtime::Replacement> replace_json_file(const std::filesystem::path& path,
                                                      const nlohmann::json& value);

// Hands a replacement's sync to the application's flush queue (App::data_flush), so no sync
// runs on the calling thread. Call it without the state lock.
void sync_later(App& app, std::optional<runtime::Replacement> written);

// Removes what interrupted writes left of the folder's JSON files: their temporary files,
// beside them or beside the files their links name. Run at start, before any write of this
// copy; a temporary that another running copy is writing stays.
void remove_stale_temporaries(const std::filesystem::path& folder);

// The exact text write_json_file writes.
std::string pretty_json(const nlohmann::json& value);

// From the "veldra-settings" entry of the shared web storage, read once.
SharedSettings shared_settings(const WebStorage& storage);
std::optional<runtime::Theme> stored_theme(const WebStorage& storage);
std::string stored_language(const WebStorage& storage);

// Sets an entry of the shared web storage, and the typed settings with it.
void store_web_storage(VeldraData& data, const std::string& key, nlohmann::json value);

// The string elements of a JSON array as paths; everything else is skipped.
std::vector<std::filesystem::path> json_string_paths(const nlohmann::json& array);

}  // namespace veldra_desktop
