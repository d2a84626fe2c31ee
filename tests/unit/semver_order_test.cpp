/*
 * Pins which version strings parse and how parsed versions rank. The ordering tests go through a
 * helper that parses first, so a parser fault shows up there too. Ranking and the is_newer check
 * both disregard build metadata but do count pre-release parts.
 */
#include "update/semver_order.hpp"

#include <gtest/gtest.h>

using namespace veldra_desktop;

namespace {
// ASSERT_TRUE can't be used in a function that returns a value, so a failed parse is recorded and
// a default version lets the test go on.
SemVer v(const std::string& text) {
  auto parsed = parse_release_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemVer{});
}
}  // namespace

TEST(SemverOrder, PrecedenceFollowsTheRules) {
  // Each one ranks below the next.
  const char* ascending[] = {
      "0.1.8-alpha",
      "0.1.8-alpha.1",
      "0.1.8-alpha.beta",
      "0.1.8-beta",
      "0.1.8-beta.2",
      "0.1.8-beta.11",
      "0.1.8-rc.1",
      "0.1.8",
      "0.1.9",
      "0.1.10",
      "0.2.0",
      "0.10.0",
      "1.0.0-0",
      "1.0.0-9",
      "1.0.0-10",
      "1.0.0-1a",
      "1.0.0",
      "2.0.0",
      "18446744073709551615.0.0",
  };
  // Only neighbours are compared, in both directions, so a comparison that answers the same either
  // way fails.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(compare_precedence(v(ascending[i]), v(ascending[i + 1])), 0)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_precedence(v(ascending[i + 1]), v(ascending[i])), 0)
        << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata never counts.
  EXPECT_EQ(compare_precedence(v("0.1.8+1"), v("0.1.8")), 0);
  EXPECT_EQ(compare_precedence(v("0.1.8-rc.1+a"), v("0.1.8-rc.1+b")), 0);
  EXPECT_FALSE(is_newer(v("0.1.8+build.9"), v("0.1.8")));
  // A pre-release of a higher version still beats the older release.
  EXPECT_TRUE(is_newer(v("0.1.9-rc.1"), v("0.1.8")));
  EXPECT_FALSE(is_newer(v("0.1.8"), v("0.1.8")));
}

TEST(SemverOrder, OnlyWellFormedVersionsParse) {
  // Leading zeros are fine in build metadata (007) but not in a numeric pre-release part (01).
  for (const char* good : {"0.1.8", "1.2.3-alpha-1.x.7", "1.2.3+exp.sha.5114f85", "1.2.3-0+007"})
    EXPECT_TRUE(parse_release_version(good)) << good;
  // The last entry is one more than a 64-bit unsigned number can hold.
  for (const char* bad : {"", "0.1", "0.1.8.1", "v0.1.8", "01.1.8", "0.1.8-", "0.1.8+", "0.1.8-01",
                          "0.1.8-a..b", "0.1.8-a.", "0.1.8+a_b", "0.1.8-ä", " 0.1.8", "0.1.8 ",
                          "-1.0.0", "0.1.x", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_release_version(bad)) << bad;
}
