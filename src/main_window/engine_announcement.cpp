/*
 * Turns the JSON text an engine announces itself with into the address its editor window loads.
 * engine_window_url accepts a URL only when its scheme, host and path equal fixed texts, takes the
 * auth value from its query through find_auth_param, and builds a new URL with a query of its own.
 * Text that fails a check gives no target, so a caller can offer a growing buffer again and again.
 */
#include "main_window/engine_announcement.hpp"

#include <glib.h>

#include <cstdlib>
#include <memory>

#include "core/utf8_text.hpp"
#include "runtime/json_text.hpp"

namespace veldra_desktop {

namespace {

std::string form_encode(std::string_view value) {
  std::string v(value);
  // No reserved character is let through, so a literal "+" becomes %2B and the "+" written below
  // can only mean a space: "a b+c" escapes to "a%20b%2Bc" and comes out as "a+b%2Bc".
  gchar* escaped = g_uri_escape_string(v.c_str(), nullptr, FALSE);
  std::string out;
  for (const char* p = escaped; *p; ++p) {
    if (p[0] == '%' && p[1] == '2' && p[2] == '0') {
      out += '+';
      p += 2;
    } else {
      out += *p;
    }
  }
  g_free(escaped);
  return out;
}

struct UriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// One form-encoded component: "+" is a space, then percent escapes; none when it does not
// decode.
std::optional<std::string> form_decode(std::string_view part) {
  std::string text(part);
  for (char& c : text)
    if (c == '+') c = ' ';
  gchar* decoded = g_uri_unescape_string(text.c_str(), nullptr);
  if (!decoded) return std::nullopt;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

}  // namespace

std::optional<std::string> find_auth_param(std::string_view query) {
  // Pair by pair: one odd pair must not hide the "auth" after it.
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // The pair is cut off before any continue, so every round shortens the query. With
    // "%zz=1&auth=a%2Bb" the first key does not decode and is skipped, and the second pair returns
    // "a+b".
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // Without "=" the whole pair is the key, so a bare "auth" gives an empty value rather than
    // none.
    auto key = form_decode(pair.substr(0, eq));
    if (!key || *key != "auth") continue;
    auto value =
        form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (value) return value;
  }
  return std::nullopt;
}

std::optional<EngineTarget> engine_window_url(std::string_view announcement) {
  auto parsed = runtime::parse_json(announcement);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto url = parsed.find("url");
  if (url == parsed.end() || !url->is_string()) return std::nullopt;
  const std::string& text = url->get_ref<const std::string&>();

  // The web view takes a stray "%" (as in "?x=%zz") as it stands, so this does too; the
  // scheme, host and path are held to their exact texts below all the same.
  UriPtr uri(g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
                         nullptr));
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  const char* path = g_uri_get_path(uri.get());
  if (!scheme || std::string_view(scheme) != "http") return std::nullopt;
  if (!host || std::string_view(host) != "127.0.0.1") return std::nullopt;
  if (!path || std::string_view(path) != "/app/index.dc.html") return std::nullopt;

  std::optional<std::string> auth;
  if (const char* query = g_uri_get_query(uri.get())) auth = find_auth_param(query);

  std::string query = "native=1";
  if (const char* perf = std::getenv("VELDRA_PERF"))
    query += "&perf=" + form_encode(utf8_lossy(perf));
  // The value was decoded when it was found, so it is encoded again for the new query.
  if (auth) query += "&auth=" + form_encode(*auth);

  EngineTarget target;
  int port = g_uri_get_port(uri.get());
  // GLib reports -1 for a URL without a port. Port 80 is the http default, which web origins leave
  // out, so it counts as none too.
  if (port >= 0 && port != 80) target.port = static_cast<uint16_t>(port);
  // The encoded flag keeps GLib from escaping the query's percent signs a second time.
  UriPtr window_uri(g_uri_build(G_URI_FLAGS_ENCODED, "http", g_uri_get_userinfo(uri.get()),
                                "127.0.0.1", target.port ? *target.port : -1, "/app/win.dc.html",
                                query.c_str(), g_uri_get_fragment(uri.get())));
  gchar* built = g_uri_to_string(window_uri.get());
  target.url = built;
  g_free(built);
  target.origin = "http://127.0.0.1";
  if (target.port) target.origin += ":" + std::to_string(*target.port);
  return target;
}

}  // namespace veldra_desktop
