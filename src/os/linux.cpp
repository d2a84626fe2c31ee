// GLib's g_get_user_data_dir and g_get_tmp_dir read the environment once per process and take
// relative values as they are; g_get_language_names stops at the first variable set, so a
// "C" there would hide the language set below it. Hence these few lines of our own.
#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "os/os.hpp"
#include "runtime/detached_process.hpp"
#include "runtime/process.hpp"
#include "runtime/spawn_setup.hpp"

namespace veldra_desktop::os {
namespace {

std::optional<std::string> env(const char* name) {
  // The value is copied at once, because a later change to the environment may invalidate the
  // pointer. An unset variable gives none, a set but empty one gives an empty string.
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> home() {
  auto h = env("HOME");
  // An empty or relative HOME counts as unset, so paths built on it are absolute.
  if (!h || h->empty() || (*h)[0] != '/') return std::nullopt;
  return std::filesystem::path(*h);
}

// A mind map's .mm is also a source file's name: the map's root element is what gives a file
// our type, so the guess for that extension sees one.
std::string_view typical_content(std::string_view extension) {
  return extension == "mm" ? std::string_view("<map version=\"1.0.1\">\n") : std::string_view();
}

std::optional<std::filesystem::path> program_in_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // GLib returns a newly allocated string, which is freed once the path holds its own copy.
  gchar* found = g_find_program_in_path(name.c_str());
  if (!found) return std::nullopt;
  std::filesystem::path path = found;
  g_free(found);
  return path;
}

struct KnownSettings {
  const char* desktops;  // colon-separated XDG_CURRENT_DESKTOP names
  SettingsCommand command;
};

// Order matters: it is the order in which programs of the same desktop are tried, so for KDE
// systemsettings comes before systemsettings5 and the kcmshell forms. Arguments belong to their
// program; kcmshell5 takes the module name without the prefix.
const KnownSettings KNOWN_SETTINGS[] = {
    {"GNOME:Unity:Budgie", {"gnome-control-center", {"default-apps"}}},
    {"KDE", {"systemsettings", {"kcm_componentchooser"}}},
    {"KDE", {"systemsettings5", {"kcm_componentchooser"}}},
    {"KDE", {"kcmshell6", {"kcm_componentchooser"}}},
    {"KDE", {"kcmshell5", {"componentchooser"}}},
    {"XFCE", {"xfce4-mime-settings", {}}},
};

// Empty parts are skipped: "a::b" gives "a" and "b", and an empty text gives an empty list. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    auto colon = text.find(':');
    if (!text.substr(0, colon).empty()) out.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return out;
    text.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<std::filesystem::path> user_data_dir() {
  // An empty or relative value is passed over and the home folder is used instead.
  if (auto x = env("XDG_DATA_HOME"); x && !x->empty() && (*x)[0] == '/')
    return std::filesystem::path(*x);
  if (auto h = home()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_cache_dir() {
  if (auto x = env("XDG_CACHE_HOME"); x && !x->empty() && (*x)[0] == '/')
    return std::filesystem::path(*x);
  if (auto h = home()) return *h / ".cache";
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (auto t = env("TMPDIR"); t && !t->empty() && (*t)[0] == '/') return *t;
  return "/tmp";
}

std::optional<std::string> locale_tag(const std::string& value) {
  std::string_view v = value;
  // Cuts at the first dot or at sign, before the comparison below, so "C.UTF-8" is recognised as
  // "C" and "de_DE@euro" ends as "de-DE".
  v = v.substr(0, v.find_first_of(".@"));
  if (v.empty() || v == "C" || v == "POSIX") return std::nullopt;
  std::string tag(v);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

std::optional<std::string> system_language() {
  // LANGUAGE is a colon-separated priority list; the locale variables hold one value each.
  if (auto lang = env("LANGUAGE")) {
    std::string_view rest = *lang;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      // Entries without a tag are skipped, not taken as the end of the list: "C:de_DE:en" gives
      // "de-DE".
      if (auto tag = locale_tag(std::string(rest.substr(0, colon)))) return tag;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // The usual precedence of the locale variables, except that a value without a tag passes the
  // turn on: LC_ALL=C with LANG=fr_FR.UTF-8 gives "fr-FR".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = env(name))
      if (auto tag = locale_tag(*v)) return tag;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  // The kernel's link names the running file; if that file has since been deleted, resolving fails
  // and the result is none.
  auto path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> default_program(std::string_view extension) {
  // The guess works on a file name, so the extension gets a made-up stem; no such file needs to
  // exist.
  const std::string name = "x." + std::string(extension);
  const std::string_view sample = typical_content(extension);
  // Without a sample the data is null with length 0, and the guess rests on the name alone.
  gchar* type = g_content_type_guess(
      name.c_str(), sample.empty() ? nullptr : reinterpret_cast<const guchar*>(sample.data()),
      sample.size(), nullptr);
  if (!type) return std::nullopt;
  // FALSE also admits applications that cannot take URIs.
  GAppInfo* info = g_app_info_get_default_for_type(type, FALSE);
  g_free(type);
  if (!info) return std::nullopt;
  const char* executable = g_app_info_get_executable(info);
  // The executable's name belongs to info, so it is looked up before info is released. A missing
  // name becomes an empty one, which program_in_path refuses.
  auto found = program_in_path(executable ? executable : "");
  g_object_unref(info);
  if (!found) return std::nullopt;
  std::error_code ec;
  auto real = std::filesystem::canonical(*found, ec);
  if (ec) return std::nullopt;
  return real;
}

std::vector<SettingsCommand> default_apps_settings_commands(std::string_view current_desktop) {
  const auto current = split_colons(current_desktop);
  auto ours = [&](const KnownSettings& known) {
    for (auto desktop : split_colons(known.desktops))
      if (std::find(current.begin(), current.end(), desktop) != current.end()) return true;
    return false;
  };
  std::vector<SettingsCommand> out;
  // Two passes over the table keep its order within each group. For "KDE" the four KDE rows come
  // first, then GNOME's and XFCE's; an unknown desktop gets the table as it stands.
  for (const auto& known : KNOWN_SETTINGS)
    if (ours(known)) out.push_back(known.command);
  for (const auto& known : KNOWN_SETTINGS)
    if (!ours(known)) out.push_back(known.command);
  return out;
}

Status open_default_apps_settings() {
  std::optional<Error> last;
  for (const auto& command :
       default_apps_settings_commands(env("XDG_CURRENT_DESKTOP").value_or(""))) {
    auto program = program_in_path(command.program);
    // A program that is not installed is no failure to report. Only a failed start is remembered,
    // and the latest one is returned if nothing starts; with none installed the result is the
    // ENOENT text.
    if (!program) continue;
    auto started = runtime::spawn_detached(*program, command.args);
    if (started) return {};
    last = started.failure();
  }
  if (last) return *last;
  return fail(ErrorKind::NotFound, runtime::os_error_text(ENOENT));
}

std::string double_click_action() {
  gchar* program = g_find_program_in_path("defaults");
  // Where no program of this name is in PATH, the answer is empty and nothing is started.
  if (!program) return {};
  std::string path = program;
  g_free(program);
  auto spawned = runtime::spawn_process(path, {"read", "-g", "AppleActionOnDoubleClick"});
  if (!spawned) return {};
  std::string out;
  // Blocks until the event channel ends. Output may arrive in several pieces, so they are joined
  // before trimming; events of other kinds are dropped.
  while (auto event = spawned->events->recv())
    if (event->kind == runtime::ProcessEvent::Kind::Stdout) out += event->data;
  auto b = out.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  // For " Maximize\n" the first kept character is at 1 and the last at 8, so the length is 8 - 1 +
  // 1 = 8.
  return out.substr(b, out.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace veldra_desktop::os
