/*
 * Checks how bundled assets are unpacked, looked up, typed and addressed. The decompression tests
 * build their input at run time: compress makes a Brotli stream, as_asset wraps its bytes, and
 * decompress_asset must give back the original or an empty optional. The lookup, content type and
 * URL tests run literal inputs against expected results.
 */
#include "runtime/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace veldra_desktop::runtime {
namespace {

// The encoder takes size as the room in out and overwrites it with the bytes written. The buffer
// therefore starts at the worst case and is cut afterwards; without the cut the stream would carry
// trailing zero bytes.
std::string compress(const std::string& data, int quality = BROTLI_DEFAULT_QUALITY) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  bool ok = BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                  reinterpret_cast<const uint8_t*>(data.data()), &size,
                                  reinterpret_cast<uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// The Asset is built from a pointer into bytes, so the string has to stay alive while the Asset is
// used.
Asset as_asset(const std::string& bytes) {
  return Asset{"/x", reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

TEST(Assets, RoundTrip) {
  std::string page = "<!doctype html><title>splash</title><p>\xe6\x96\x87\xe6\xa1\xa3</p>";
  // Larger than one output chunk, with binary bytes.
  std::string big;
  // 7919 and 251 share no factor, so the bytes run through all values from 0 to 250 before
  // repeating; i = 1 gives 7919 % 251 = 138.
  for (unsigned i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919u) % 251);
  for (const std::string& plain : {page, big, std::string()}) {
    std::string packed = compress(plain);
    auto out = decompress_asset(as_asset(packed));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, plain);
  }
}

TEST(Assets, InvalidStreamsGiveNothing) {
  std::string packed = compress(std::string(10000, 'a') + "tail");
  // Only one complete stream that fills the whole input counts. Appended bytes are refused even
  // when they form a valid second stream.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not brotli", "this is plain text, not a brotli stream"},
      {"truncated", packed.substr(0, packed.size() - 2)},
      {"trailing bytes", packed + "junk"},
      {"two streams", packed + packed},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(decompress_asset(as_asset(bytes)).has_value()) << name;
  }
  // An empty std::string still has a non-null data pointer, so the null pointer is tried
  // separately.
  EXPECT_FALSE(decompress_asset(Asset{"/x", nullptr, 0}).has_value());
}

TEST(Assets, OutputIsCappedAt64MiB) {
  // 64 << 20 is 67108864 bytes. The cap is inclusive: exactly that many pass, one more gives
  // nothing. Zeros pack small, so it is the output size that is tested.
  const std::size_t cap = std::size_t{64} << 20;
  std::string at_cap(cap, '\0');
  std::string packed = compress(at_cap, 1);
  auto out = decompress_asset(as_asset(packed));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), cap);

  at_cap.push_back('\0');
  EXPECT_FALSE(decompress_asset(as_asset(compress(at_cap, 1))).has_value());
}

TEST(Assets, FindIsExact) {
  static const unsigned char bytes[] = {1, 2, 3};
  const Asset entries[] = {{"/index.html", bytes, 1}, {"/logo-dark.svg", bytes, 2}};
  AssetTable table{entries};
  ASSERT_NE(table.find("/logo-dark.svg"), nullptr);
  EXPECT_EQ(table.find("/logo-dark.svg")->size, 2u);
  // find returns the address of the caller's own entry, so the array must outlive the table.
  EXPECT_EQ(table.find("/index.html"), &entries[0]);
  for (const char* miss : {"index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "", "/"}) {
    EXPECT_EQ(table.find(miss), nullptr) << miss;
  }
  EXPECT_EQ(AssetTable{}.find("/index.html"), nullptr);
}

TEST(Assets, ContentTypes) {
  // The extension of the last path segment decides, in either letter case. /dir.html/file has none
  // there, and /html has no dot, so both get the fallback type.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/logo-light.svg", "image/svg+xml"},
      {"/LOGO.SVG", "image/svg+xml"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/data.json", "application/json"},
      {"/icon.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},
      {"/html", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Assets, LocalUrls) {
  EXPECT_EQ(local_url("index.html"), "veldra://localhost/index.html");
  EXPECT_EQ(local_url("/index.html"), "veldra://localhost/index.html");
  EXPECT_EQ(local_url("/a/logo-dark.svg"), "veldra://localhost/a/logo-dark.svg");
  EXPECT_EQ(local_url(""), "veldra://localhost/");

  // The scheme and the whole host part must match, so a port, a user or a longer host name makes a
  // URL foreign. A missing path does not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"veldra://localhost/index.html", true},
      {"veldra://localhost/index.html?lang=en#x", true},
      {"veldra://localhost", true},
      {"VELDRA://localhost/index.html", true},  // schemes are case-insensitive
      {local_url("index.html"), true},
      {"veldra://localhost:8080/index.html", false},
      {"veldra://user@localhost/index.html", false},
      {"veldra://localhost.evil.test/index.html", false},
      {"veldra://127.0.0.1/index.html", false},
      {"veldra:/localhost/index.html", false},
      {"veldra:index.html", false},
      {"http://localhost/index.html", false},
      {"http://127.0.0.1:5173/veldra://localhost/", false},
      {"veldrax://localhost/", false},
      {"veldra", false},
      {"index.html", false},
      {"", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(is_local_url(url), local) << url;
}

}  // namespace
}  // namespace veldra_desktop::runtime
