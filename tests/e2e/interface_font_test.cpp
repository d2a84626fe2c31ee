// The interface speaks Chinese by default: the machine the program shows on has a font for
// every character of its Chinese texts, so the splash status line shows no empty boxes.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

#include "core/texts.hpp"
#include "support/x11_tools.hpp"

using namespace veldra_test;

namespace {

std::set<uint32_t> code_points(std::string_view utf8) {
  std::set<uint32_t> out;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t cp = len == 1 ? lead : lead & (0x7F >> len);
    for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
      cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.insert(cp);
    i += len;
  }
  return out;
}

}  // namespace

TEST(InterfaceFont, EveryCharacterOfTheChineseTextsHasAFont) {
  std::set<uint32_t> needed;
  for (const auto& row : veldra_desktop::translations()) needed.merge(code_points(row.zh));
  // What the installed fonts cover, as fontconfig's hex ranges ("20-7e a0 ...").
  auto fonts = run_command("fc-list --format '%{charset}\\n'");
  ASSERT_EQ(fonts.status, 0);
  std::vector<std::pair<uint32_t, uint32_t>> covered;
  std::istringstream in(fonts.out);
  std::string range;
  while (in >> range) {
    const auto dash = range.find('-');
    const uint32_t lo = std::stoul(range.substr(0, dash), nullptr, 16);
    covered.emplace_back(
        lo, dash == std::string::npos ? lo : std::stoul(range.substr(dash + 1), nullptr, 16));
  }
  std::string missing;
  for (uint32_t cp : needed) {
    bool found = false;
    for (const auto& [lo, hi] : covered) found = found || (lo <= cp && cp <= hi);
    if (!found) {
      char hex[16];
      std::snprintf(hex, sizeof hex, " U+%04X", cp);
      missing += hex;
    }
  }
  EXPECT_EQ(missing, "") << "no installed font draws these characters";
}
