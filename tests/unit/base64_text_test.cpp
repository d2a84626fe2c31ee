/*
 * Checks that base64 is accepted only in its one canonical spelling, and that the decoded bytes
 * count as text only if they are valid UTF-8. Each row goes through decode_base64 and then
 * decode_base64_text, which tells a bad encoding from bad text.
 */
#include "update/base64_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veldra_desktop {
namespace {

TEST(DecodeBase64Text, OnlyCanonicalBase64OfUtf8Passes) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> bytes;  // none: refused by decode_base64
    bool utf8 = true;
  };
  // In the stray-bit rows the last letter sets bits that decoding drops. In aGk= the k is 36,
  // binary 100100, with its low two bits zero; l is 37, binary 100101, so aGl= is refused.
  const Case cases[] = {
      {"one pad", "aGk=", "hi"},
      {"two pads", "aA==", "h"},
      {"no pad needed", "aGlt", "him"},
      {"empty", "", ""},
      {"pad left out", "aGk", std::nullopt},
      {"pad doubled", "aGk==", std::nullopt},
      {"pad alone", "====", std::nullopt},
      {"stray bits in one-pad form", "aGl=", std::nullopt},
      {"stray bits in two-pad form", "aB==", std::nullopt},
      {"blank inside", "aG k=", std::nullopt},
      {"line end after", "aGk=\n", std::nullopt},
      {"url-safe alphabet", "-_-_", std::nullopt},
      {"text after the pad", "aGk=aGk=", std::nullopt},
      {"not UTF-8", "/w==", "\xff", false},
      {"surrogate", "7aCA", "\xed\xa0\x80", false},
      {"overlong", "wIA=", "\xc0\x80", false},
      {"cut multibyte", "4oI=", "\xe2\x82", false},
      {"NUL is text", "AGE=", std::string("\0a", 2)},
      {"multibyte", "4oKs", "\xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = decode_base64(c.text);
    ASSERT_EQ(bytes.ok(), c.bytes.has_value()) << (bytes ? "" : bytes.error());
    const auto text = decode_base64_text(c.text);
    // With no decoded bytes to compare, all that remains is that the text decoder refuses the
    // input too.
    if (!c.bytes) {
      EXPECT_FALSE(text);
      continue;
    }
    EXPECT_EQ(*bytes, *c.bytes);
    EXPECT_EQ(text.ok(), c.utf8);
    if (text) {
      EXPECT_EQ(*text, *c.bytes);
    }
  }
}

}  // namespace
}  // namespace veldra_desktop
