// The local scheme: serves the embedded files (brotli-decoded per request) on
// veldra://localhost, registered as secure and CORS-enabled so web storage works there.
#include "runtime/gtk/gtk_backend.hpp"

namespace veldra_desktop::runtime::gtk {
namespace {

// Into the headers too: pages read the type from there (fetch, XHR).
void set_content_type(WebKitURISchemeResponse* response, const std::string& type) {
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
}

void finish_text(WebKitURISchemeRequest* request, int status, const char* reason,
                 const std::string& body) {
  // Copies the body, so the caller's string may go before the stream is read.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  set_content_type(response, "text/plain; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // WebKit holds its own references by now; these three release ours.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_file(WebKitURISchemeRequest* request, std::string body,
                 const std::string& content_type) {
  // The bytes point into this heap string instead of copying it, which matters for large files.
  // The free function deletes it when the last reference to the bytes goes, so it must not be
  // deleted here.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  set_content_type(response, content_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The asset key of a request: its decoded path on the local host; "/" is the index page.
std::optional<std::string> asset_key(const char* uri) {
  // The parser decodes percent escapes and splits off query and fragment: "/a%20b.css?v=2" looks
  // up "/a b.css". A malformed address gives no key and ends as a 404.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  std::optional<std::string> key;
  const char* host = g_uri_get_host(parsed);
  // Host names ignore case. A missing or different host leaves the key empty, so nothing is served
  // for it.
  if (host && g_ascii_strcasecmp(host, "localhost") == 0) {
    key = g_uri_get_path(parsed);
    if (key->empty() || *key == "/") key = "/index.html";
  }
  g_uri_unref(parsed);
  return key;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* rt = static_cast<GtkRuntime*>(data);
  std::optional<std::string> key = asset_key(webkit_uri_scheme_request_get_uri(request));
  const AssetTable* assets = rt->context().assets;
  // No key, no table and no such file all give null and the same 404.
  const Asset* asset = key && assets ? assets->find(*key) : nullptr;
  if (!asset) {
    finish_text(request, 404, "Not Found", "not found");
    return;
  }
  // Decoded afresh for each request. A file that is present but does not decode is a 500, which
  // tells it apart from a missing one.
  std::optional<std::string> body = decompress_asset(*asset);
  if (!body) {
    finish_text(request, 500, "Internal Server Error", "the embedded file is damaged");
    return;
  }
  finish_file(request, std::move(*body), content_type_for(*key));
}

}  // namespace

void register_local_scheme(GtkRuntime& rt, WebKitWebContext* context) {
  const std::string scheme(LOCAL_SCHEME);
  // The context keeps a bare pointer to the runtime for serve(), so the runtime must outlive it;
  // the runtime's destructor drops its reference to the context.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &rt, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace veldra_desktop::runtime::gtk
