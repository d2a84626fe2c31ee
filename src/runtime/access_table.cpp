// The access check. A command is refused when it is denied, when the table lacks it, or when
// none of its grants matches the calling window and page. A remote page is admitted only on the
// origin its window's engine announced, whatever the URL patterns say: another server on
// 127.0.0.1 (or a page the engine's page navigated to) gets nothing.
#include "runtime/access_table.hpp"

#include <glib.h>

#include <memory>
#include <optional>

namespace veldra_desktop::runtime {

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// '*' matches any run (also empty), '?' one character; everything else itself. GLib's
// matcher reads C strings of UTF-8: anything else matches nothing.
bool glob_match(std::string_view pattern, std::string_view text) {
  auto valid = [](std::string_view s) {
    return s.empty() || g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
  };
  if (!valid(pattern) || !valid(text)) return false;
  return g_pattern_match_simple(std::string(pattern).c_str(), std::string(text).c_str());
}

struct UriFree {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;

// Default ports are dropped, so "http://h:80/" and "http://h/" are one origin.
UriPtr parse(const std::string& text) {
  return UriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_SCHEME_NORMALIZE, nullptr));
}

std::string_view part(const char* value) {
  return value ? std::string_view(value) : "";
}

bool same_host(const char* a, const char* b) {
  return a && b && g_ascii_strcasecmp(a, b) == 0;
}

struct UrlPattern {
  UriPtr uri;
  bool any_port = false;
};

// A port of "*" is no URL, so it is cut out before parsing and remembered.
std::optional<UrlPattern> parse_pattern(const std::string& pattern) {
  auto authority = pattern.find("://");
  if (authority == std::string::npos) return std::nullopt;
  authority += 3;
  auto end = pattern.find_first_of("/?#", authority);
  if (end == std::string::npos) end = pattern.size();
  std::string text = pattern;
  UrlPattern out;
  if (end - authority >= 2 && pattern.compare(end - 2, 2, ":*") == 0) {
    text.erase(end - 2, 2);
    out.any_port = true;
  }
  out.uri = parse(text);
  if (!out.uri) return std::nullopt;
  return out;
}

bool wildcard_or_glob(std::string_view pattern, std::string_view value, bool slash_is_any) {
  if (pattern.empty() || (slash_is_any && pattern == "/")) return true;
  return glob_match(pattern, value);
}

bool url_matches(const std::string& pattern_text, GUri* page) {
  auto pattern = parse_pattern(pattern_text);
  if (!pattern) return false;
  GUri* p = pattern->uri.get();
  if (part(g_uri_get_scheme(p)) != part(g_uri_get_scheme(page))) return false;
  if (!same_host(g_uri_get_host(p), g_uri_get_host(page))) return false;
  if (!pattern->any_port && g_uri_get_port(p) != g_uri_get_port(page)) return false;
  return wildcard_or_glob(part(g_uri_get_path(p)), part(g_uri_get_path(page)), true) &&
         wildcard_or_glob(part(g_uri_get_query(p)), part(g_uri_get_query(page)), false) &&
         wildcard_or_glob(part(g_uri_get_fragment(p)), part(g_uri_get_fragment(page)), false);
}

bool on_engine_origin(GUri* page, const std::string& engine_origin) {
  if (engine_origin.empty()) return false;
  UriPtr origin = parse(engine_origin);
  if (!origin) return false;
  return part(g_uri_get_scheme(origin.get())) == part(g_uri_get_scheme(page)) &&
         same_host(g_uri_get_host(origin.get()), g_uri_get_host(page)) &&
         g_uri_get_port(origin.get()) == g_uri_get_port(page);
}

bool labels_match(const CommandGrant& grant, const std::string& label) {
  // One web view per window, labelled like it.
  for (const auto& pattern : grant.window_patterns) {
    if (glob_match(pattern, label)) return true;
  }
  for (const auto& pattern : grant.webview_patterns) {
    if (glob_match(pattern, label)) return true;
  }
  return false;
}

}  // namespace

bool access_allowed(const CommandAccessTable& table, std::string_view cmd,
                    const CallerContext& caller) {
  if (table.denied.find(cmd) != table.denied.end()) return false;
  // Without the application's own list only the framework's commands are checked.
  if (!table.app_list_declared && !cmd.starts_with(PLUGIN_PREFIX)) return true;
  auto found = table.allowed.find(cmd);
  if (found == table.allowed.end()) return false;

  UriPtr page;
  bool page_parsed = false;
  for (const CommandGrant& grant : found->second) {
    if (!labels_match(grant, caller.label)) continue;
    if (grant.local && caller.local) return true;
    if (grant.url_pattern.empty() || caller.local) continue;
    if (!page_parsed) {
      page = parse(caller.url);
      page_parsed = true;
    }
    if (page && url_matches(grant.url_pattern, page.get()) &&
        on_engine_origin(page.get(), caller.engine_origin)) {
      return true;
    }
  }
  return false;
}

}  // namespace veldra_desktop::runtime
