#include <cstdlib>
#include <string_view>

#include "os/os.hpp"

namespace veldra_desktop::os {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> home() {
  auto h = env("HOME");
  if (!h || h->empty() || (*h)[0] != '/') return std::nullopt;
  return std::filesystem::path(*h);
}

}  // namespace

std::optional<std::filesystem::path> user_data_dir() {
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

std::filesystem::path documents_dir() {
  if (auto x = env("XDG_DOCUMENTS_DIR"); x && !x->empty() && (*x)[0] == '/') return *x;
  if (auto h = home()) return *h / "Documents";
  return temp_dir();
}

std::optional<std::string> locale_tag(const std::string& value) {
  std::string_view v = value;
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
      if (auto tag = locale_tag(std::string(rest.substr(0, colon)))) return tag;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = env(name))
      if (auto tag = locale_tag(*v)) return tag;
  }
  return std::nullopt;
}

bool is_absolute_path(const std::string& text) {
  return !text.empty() && text[0] == '/';
}

}  // namespace veldra_desktop::os
