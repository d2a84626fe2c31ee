// The embedded files: key ("/index.html") to one brotli stream, served on the local scheme.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veldra_desktop::runtime {

struct Asset {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;
};

struct AssetTable {
  std::span<const Asset> entries;

  // Exact key match; nullptr when absent.
  const Asset* find(std::string_view key) const;
};

// The plain file, or nullopt when the stream is not valid brotli.
std::optional<std::string> decompress_asset(const Asset& asset);

// Content type by extension ("text/html; charset=utf-8", "image/svg+xml", …).
std::string content_type_for(std::string_view path);

// The scheme and host of the application's own content.
inline constexpr std::string_view LOCAL_SCHEME = "veldra";
inline constexpr std::string_view LOCAL_ORIGIN = "veldra://localhost";

// "index.html" or "/index.html" -> "veldra://localhost/index.html".
std::string local_url(std::string_view path);
// Whether a URL is on the local origin.
bool is_local_url(std::string_view url);

}  // namespace veldra_desktop::runtime
