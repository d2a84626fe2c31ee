/*
 * Checks in one table which menu suffixes count as the index of a recent entry: ASCII digits with
 * at most one leading plus sign.
 */
#include "documents/menu_commands.hpp"

#include <gtest/gtest.h>

using namespace veldra_desktop;

TEST(MenuCommands, RecentIndexes) {
  struct Case {
    std::string rest;
    std::optional<uint64_t> index;
  };
  // The range ends at UINT64_MAX: 18446744073709551615 is accepted, and one more gives nullopt
  // instead of wrapping round to 0.
  const Case cases[] = {
      {"0", 0},
      {"+2", 2},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"2a", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // a digit, but not an ASCII one
  };
  for (const auto& c : cases) EXPECT_EQ(recent_menu_index(c.rest), c.index) << c.rest;
}
