#include "documents/recent_list.hpp"

#include <algorithm>
#include <climits>

#include "core/app.hpp"
#include "core/command_table.hpp"
#include "core/data_files.hpp"
#include "core/paths.hpp"
#include "core/utf8_text.hpp"
#include "documents/document_types.hpp"
#include "documents/native_menu.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

// A path that is not UTF-8 has no JSON string; it is left out of the file rather than
// written as a different path.
nlohmann::json recent_file_value(const std::vector<fs::path>& recent) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : recent)
    if (utf8_lossy(p.native()) == p.native()) list.push_back(p.native());
  return list;
}

}  // namespace

nlohmann::json pruned_bookmarks(const nlohmann::json& old, const std::vector<fs::path>& recent) {
  nlohmann::json kept = nlohmann::json::object();
  if (!old.is_object()) return kept;
  for (const auto& p : recent) {
    std::string key = utf8_lossy(p.native());
    if (auto it = old.find(key); it != old.end()) kept[key] = *it;
  }
  return kept;
}

void add_recent(App& app, const fs::path& path) {
  // Longer than the system's path limit names nothing that can exist; a page could
  // otherwise grow "recent.json" past what the next start reads.
  if (path.native().size() >= PATH_MAX) return;
  if (!is_supported_document(path)) return;
  if (path_inside(path, drafts_dir(app))) return;
  // Both files are whole and current once the lock is released; their syncs follow on the
  // pool.
  std::optional<runtime::Replacement> recent_written, bookmarks_written;
  {
    auto state = lock_state(app);
    auto& recent = state->recent;
    if (!recent.empty() && paths_equal(recent.front(), path)) return;
    std::erase_if(recent, [&](const fs::path& p) { return paths_equal(p, path); });
    recent.insert(recent.begin(), path);
    if (recent.size() > MAX_RECENT) recent.resize(MAX_RECENT);

    recent_written =
        replace_json_file(app_data_path(app, "recent.json"), recent_file_value(recent));
    fs::path bookmarks = app_data_path(app, "bookmarks.json");
    bookmarks_written =
        replace_json_file(bookmarks, pruned_bookmarks(read_json_file(bookmarks), recent));
  }
  sync_later(app, std::move(recent_written));
  sync_later(app, std::move(bookmarks_written));
  rebuild_recent_menu(app);
}

std::vector<std::string> existing_recent_files(App& app) {
  std::vector<std::string> out;
  auto state = lock_state(app);
  for (const auto& p : state->recent)
    if (is_file(p)) out.push_back(slash_path(p));
  return out;
}

void register_recent_list_commands(CommandTable& table) {
  table.add(
      {.name = "recent_files", .handler = [](App& app, const CommandCall& call, const ReadArgs&) {
         call.reply->resolve(existing_recent_files(app));
       }});
}

}  // namespace veldra_desktop
