/*
 * Finds embedded files by exact key, unpacks their brotli streams, picks content types, and builds
 * and recognises URLs on the local origin. An entry returned by find can go straight to
 * decompress_asset, which returns the whole file or nothing. No state is kept between calls. The
 * bridge passes the answer of is_local_url to the access check as the caller's local flag, so
 * loosening it widens which pages match local grants.
 */
#include "runtime/assets.hpp"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace veldra_desktop::runtime {

namespace {

// The embedded files are small pages and images; anything larger is a broken or hostile stream.
constexpr std::size_t MAX_ASSET_SIZE = std::size_t{64} << 20;

struct DecoderFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

struct UriFree {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// Only A to Z change, whatever the locale.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return out;
}

}  // namespace

// Linear scan: the first of two equal keys wins. The pointer leads into the array that entries
// views, so it lasts only as long as that array.
const Asset* AssetTable::find(std::string_view key) const {
  for (const Asset& asset : entries) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

std::optional<std::string> decompress_asset(const Asset& asset) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  const uint8_t* next_in = asset.data;
  // Null data counts as empty input, which the decoder reports as truncated, so the result is
  // nullopt.
  std::size_t available_in = asset.data ? asset.size : 0;
  std::string out;
  std::array<uint8_t, 64 * 1024> chunk;
  for (;;) {
    // The output window restarts each round, while next_in and available_in carry on where the
    // decoder stopped.
    uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    std::size_t produced = chunk.size() - available_out;
    // Checked before appending, so out never exceeds the limit; a file of exactly 64 MiB still
    // passes.
    if (out.size() + produced > MAX_ASSET_SIZE) return std::nullopt;
    out.append(reinterpret_cast<const char*>(chunk.data()), produced);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the table entry is not one brotli stream.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input is already given
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::string content_type_for(std::string_view path) {
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name. Dropping folders first
  // keeps "v1.2/readme" from yielding the extension "2/readme".
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  auto dot = name.find_last_of('.');
  std::string ext = dot == std::string_view::npos ? "" : lower_ascii(name.substr(dot + 1));
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

std::string local_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(LOCAL_ORIGIN);
  url += '/';
  url += path;
  return url;
}

bool is_local_url(std::string_view url) {
  // Every page call asks this; a URL of another scheme needs no parse to say no.
  if (url.size() <= LOCAL_SCHEME.size() || url[LOCAL_SCHEME.size()] != ':' ||
      g_ascii_strncasecmp(url.data(), LOCAL_SCHEME.data(), LOCAL_SCHEME.size()) != 0)
    return false;
  // GLib needs a terminated string, which a view does not promise.
  std::string text(url);
  std::unique_ptr<GUri, UriFree> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  // No port and no user part: "veldra://localhost:1/" or "veldra://x@localhost/" are not ours.
  return scheme && host && LOCAL_SCHEME == scheme && std::strcmp(host, "localhost") == 0 &&
         g_uri_get_port(uri.get()) == -1 && g_uri_get_userinfo(uri.get()) == nullptr;
}

}  // namespace veldra_desktop::runtime
