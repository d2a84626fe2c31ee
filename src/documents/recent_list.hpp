// The recent-documents list and its two files, "recent.json" and "bookmarks.json".
//
// Every change holds the state lock across both file writes, so writers never interleave.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace veldra_desktop {

struct App;
class CommandTable;

inline constexpr std::size_t MAX_RECENT = 10;

// Puts a supported document outside the Drafts folder, and within the system's path length,
// first in the list (at most MAX_RECENT), then rewrites "recent.json" and prunes
// "bookmarks.json" to the listed documents. Nothing is written when the document is already
// first.
void add_recent(App& app, const std::filesystem::path& path);

// The bookmarks of the listed documents, in list order; anything but an object keeps none.
nlohmann::json pruned_bookmarks(const nlohmann::json& old,
                                const std::vector<std::filesystem::path>& recent);

// The recent paths that are existing files, in slash form, most recent first.
std::vector<std::string> existing_recent_files(App& app);

// recent_files.
void register_recent_list_commands(CommandTable& table);
// open_recent.
void register_document_commands(CommandTable& table);

}  // namespace veldra_desktop
