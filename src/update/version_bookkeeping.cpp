#include "update/version_bookkeeping.hpp"

#include <filesystem>
#include <string_view>

#include "core/app.hpp"
#include "core/data_files.hpp"
#include "update/app_update.hpp"
#include "update/ui_package.hpp"
#include "update/update_notices.hpp"
#include "update/update_threads.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// Unicode white space as UTF-8: the ASCII set, U+0085, U+00A0, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  // Where char is signed, bytes from 0x80 up would be negative and match none of the lead bytes
  // below without this cast.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto next = [&](std::size_t k) {
    // Past the end reads as 0, which fits no continuation byte, so a sequence cut short is not
    // white space.
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  if (c == 0xc2 && (next(1) == 0x85 || next(1) == 0xa0)) return 2;
  if (c == 0xe1 && next(1) == 0x9a && next(2) == 0x80) return 3;
  if (c == 0xe2 && next(1) == 0x80 &&
      ((next(2) >= 0x80 && next(2) <= 0x8a) || next(2) == 0xa8 || next(2) == 0xa9 ||
       next(2) == 0xaf))
    return 3;
  if (c == 0xe2 && next(1) == 0x81 && next(2) == 0x9f) return 3;
  if (c == 0xe3 && next(1) == 0x80 && next(2) == 0x80) return 3;
  return 0;
}

bool blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = white_space_at(text, i);
    // U+00A0 followed by a line feed advances by 2, then 1, and reaches the end: blank. Empty text
    // skips the loop and is blank too.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

bool update_record_matches(const json& record, const std::string& version,
                           const std::optional<ActiveUiPackage>& active) {
  if (!record.is_object()) return false;
  auto v = record.find("version");
  // The type is tested before get_ref, which throws on a value that is not a string.
  if (v == record.end() || !v->is_string() || v->get_ref<const std::string&>() != version)
    return false;
  auto build = record.find("build");
  // A build of 7 needs an active package with build 7; -7 or "7" falls through to the last line
  // and matches only when no package is active.
  if (build != record.end() && build->is_number_unsigned())
    return active && active->build == build->get<uint64_t>();
  return !active;
}

bool same_version_comparator(const SemVer& running, const Release& release) {
  return release.version == running;
}

std::optional<std::string> fetch_release_notes(App& app) {
  auto updater = build_app_updater(app);
  if (!updater) return std::nullopt;
  auto release = find_release(*updater, app.ctx.package.version, same_version_comparator,
                              app.update_work.stop.get_token());
  if (!release || !*release || !(*release)->notes) return std::nullopt;
  const std::string& notes = *(*release)->notes;
  if (blank(notes)) return std::nullopt;
  return notes;
}

void whats_new_thread(App& app, const std::string& version) {
  auto notes = fetch_release_notes(app);
  if (!notes) return;
  deliver_update_notice(app, make_notice("new", version, *notes));
}

void version_bookkeeping(App& app) {
  const std::string version = app.ctx.package.version.text();
  std::error_code ec;
  const bool had_settings = fs::exists(app_data_path(app, "web-storage.json"), ec);

  std::optional<std::string> stored;
  const json record = read_json_file(app_data_path(app, "version.json"));
  if (record.is_object())
    if (auto v = record.find("version"); v != record.end() && v->is_string())
      stored = v->get<std::string>();
  bool upgraded = false;
  if (stored != version) {
    (void)write_json_file(app_data_path(app, "version.json"), json{{"version", version}});
    upgraded = stored ? true : had_settings;
  }

  const fs::path update_file = app_data_path(app, "update.json");
  const json update = read_json_file(update_file);
  const auto& active = active_ui_package(app);
  if (update_record_matches(update, version, active)) {
    fs::remove(update_file, ec);
    auto notes = update.find("notes");
    queue_update_notice(
        app,
        make_notice("new", running_version_text(version, active),
                    notes != update.end() && notes->is_string() ? notes->get<std::string>() : ""));
    return;
  }
  if (upgraded)
    (void)spawn_update_thread(app.update_work,
                              [&app, version](std::stop_token) { whats_new_thread(app, version); });
}

}  // namespace veldra_desktop
