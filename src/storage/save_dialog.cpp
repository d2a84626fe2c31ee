#include "storage/save_dialog.hpp"

#include <glib.h>

#include <algorithm>

#include "core/app.hpp"
#include "core/command_table.hpp"
#include "core/texts.hpp"
#include "documents/documents.hpp"
#include "documents/open_dialog.hpp"
#include "main_window/engine_grants.hpp"
#include "main_window/engine_process.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

char32_t sanitize_name_char(char32_t c) {
  constexpr std::u32string_view refused = U"\\/:*?\"<>|";
  // The second range covers DEL and the C1 controls, which lie above the printable ASCII
  // characters.
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || refused.find(c) != std::u32string_view::npos)
    return U' ';
  return c;
}

std::optional<std::string> default_save_name(std::string_view name, std::string_view ext) {
  if (std::find(SAVE_EXTENSIONS.begin(), SAVE_EXTENSIONS.end(), ext) == SAVE_EXTENSIONS.end())
    return std::nullopt;
  std::u32string chars;
  for (const char* p = name.data(); p < name.data() + name.size();) {
    // Given a positive length, GLib answers (gunichar)-2 for a NUL byte, so NUL is mapped to 0 by
    // hand and becomes a space like other controls. Decoding failures are (gunichar)-1 or -2, both
    // far above the range tested below.
    gunichar c = *p ? g_utf8_get_char_validated(p, name.data() + name.size() - p) : 0;
    // A byte that is not UTF-8 stands for U+FFFD, which a name may hold.
    bool valid = c < 0x110000;
    chars.push_back(sanitize_name_char(valid ? c : 0xFFFD));
    // A bad byte advances by one, so decoding resumes right behind it: "a\xFFb" gives a, U+FFFD,
    // b.
    p += valid && c ? g_utf8_skip[static_cast<unsigned char>(*p)] : 1;
  }
  // Control characters are spaces by now, so GLib's space test is Unicode's white space.
  auto blank = [](char32_t c) { return g_unichar_isspace(c) != FALSE; };
  auto first = std::find_if_not(chars.begin(), chars.end(), blank);
  // For an all-blank name, first is the end and last the beginning; the loop below tests with <,
  // so it runs zero times and the stem stays empty. Inner blanks survive: " a/b " becomes "a b".
  auto last = std::find_if_not(chars.rbegin(), chars.rend(), blank).base();
  std::string stem;
  for (auto it = first; it < last; ++it) {
    // g_unichar_to_utf8 writes at most six bytes and no NUL, so append needs the length it
    // returns.
    char buffer[6];
    stem.append(buffer, g_unichar_to_utf8(*it, buffer));
  }
  if (stem.empty()) stem = UNTITLED_STEM;
  return stem + "." + std::string(ext);
}

std::optional<fs::path> save_start_folder(const std::optional<std::string>& dir) {
  if (auto folder = dir ? page_path(*dir) : std::nullopt) {
    std::error_code ec;
    if (folder->is_absolute() && fs::is_directory(*folder, ec)) return *folder;
  }
  if (const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS))
    return fs::path(documents);
  return std::nullopt;
}

std::optional<runtime::SaveDialogRequest> save_dialog_request(
    bool english, const std::string& label, const std::string& name, const std::string& ext,
    const std::optional<std::string>& dir) {
  auto file_name = default_save_name(name, ext);
  if (!file_name) return std::nullopt;
  runtime::SaveDialogRequest request;
  request.title = tr(english, "存储");
  request.filters = {{ext, {ext}}};
  request.directory = save_start_folder(dir);
  request.file_name = std::move(*file_name);
  request.parent_label = label;
  return request;
}

std::optional<fs::path> save_target(const runtime::PickedFile& chosen, std::string_view ext) {
  // With ext "md", "notes" becomes "notes.md" and "notes.txt" stays. A leading dot starts no
  // extension, so ".md" becomes ".md.md".
  auto path = picked_path(chosen);
  // A name that ends in a dot has an extension, an empty one, and keeps it.
  if (path && path->extension().empty()) *path += "." + std::string(ext);
  return path;
}

void save_dialog(App& app, const runtime::WindowPtr& window, const std::string& name,
                 const std::string& ext, const std::optional<std::string>& dir,
                 std::function<void(std::optional<std::string>)> done) {
  auto request = save_dialog_request(app.ENGLISH_UI.load(), window->label(), name, ext, dir);
  if (!request) return done(std::nullopt);
  // The answer holds the label, not the window: a window closed meanwhile is let go.
  app.rt.dialogs().save_file(std::move(*request),
                             [&app, label = window->label(), ext,
                              done = std::move(done)](std::optional<runtime::PickedFile> chosen) {
                               std::optional<fs::path> target;
                               if (chosen) target = save_target(*chosen, ext);
                               if (target && send_engine_grant(app, label, "allow", *target)) {
                                 done(slash_path(*target));
                               } else {
                                 done(std::nullopt);
                               }
                             });
}

void register_save_dialog_commands(CommandTable& table) {
  table.add({.name = "save_dialog",
             .mode = CommandMode::Async,
             .window = true,
             .args = {{"name", ArgType::String},
                      {"ext", ArgType::String},
                      {"dir", ArgType::OptionalString}},
             .handler = [](App& app, const CommandCall& call, const ReadArgs& args) {
               // The task ends once the dialog is shown; the answer replies.
               save_dialog(app, call.window, args.string("name"), args.string("ext"),
                           args.optional_string("dir"),
                           [reply = call.reply](std::optional<std::string> path) {
                             // A cancelled dialog and a failed grant both reach the page as null,
                             // not as an error.
                             reply->resolve(path ? nlohmann::json(*path) : nlohmann::json(nullptr));
                           });
             }});
}

}  // namespace veldra_desktop
