/*
 * Checks how a map of package states, keyed by version and build number, is read and pruned. The
 * installed build is the highest one parsed under the given version, whatever its value. The ready
 * build also needs the value "ready" and a key in canonical form. Pruning then decides which
 * entries stay in the map.
 */
#include "update/ui_package_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veldra_desktop {
namespace {

TEST(UiPackageState, BuildSuffixes) {
  struct Case {
    const char* key;
    std::optional<uint64_t> build;
  };
  // One leading plus and leading zeros are accepted. The largest uint64_t still parses, and one
  // more yields nullopt instead of wrapping.
  const Case cases[] = {
      {"0.1.8-12", 12},
      {"0.1.8-+12", 12},
      {"0.1.8-012", 12},
      {"0.1.8-0", 0},
      {"0.1.8-18446744073709551615", UINT64_MAX},
      {"0.1.8-18446744073709551616", std::nullopt},
      {"0.1.8-", std::nullopt},
      {"0.1.8-+", std::nullopt},
      {"0.1.8--1", std::nullopt},
      {"0.1.8-++1", std::nullopt},
      {"0.1.8-12a", std::nullopt},
      {"0.1.8- 12", std::nullopt},
      {"0.1.80-1", std::nullopt},
      {"0.1.8_1", std::nullopt},
      {"0.1.8", std::nullopt},
      {"0.1.7-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_build_suffix(c.key, "0.1.8"), c.build) << c.key;
  EXPECT_EQ(ui_package_key("0.1.8", 12), "0.1.8-12");
}

TEST(UiPackageState, InstalledAndReadyBuilds) {
  struct Case {
    const char* what;
    UiPackageState state;
    // Zero when no key parses, which looks the same as a real build 0; ready has nullopt for that.
    uint64_t installed;
    std::optional<uint64_t> ready;
  };
  // In the last row "0.1.8-012" parses as 12, but the canonical key is "0.1.8-12", so installed is
  // 12 while ready falls back to 5.
  const Case cases[] = {
      {"empty", {}, 0, std::nullopt},
      {"bad counts as installed, not as ready",
       {{"0.1.8-12", "bad"}, {"0.1.8-11", "ready"}},
       12,
       11},
      {"numbers, not text order", {{"0.1.8-9", "ready"}, {"0.1.8-10", "ready"}}, 10, 10},
      {"other values are neither", {{"0.1.8-20", "readY"}, {"0.1.8-3", nullptr}}, 20, std::nullopt},
      {"other versions and odd keys",
       {{"0.1.9-50", "ready"}, {"0.1.8-x", "ready"}, {"0.1.8-7", "ready"}},
       7,
       7},
      // Their folders are not the ones the canonical key names.
      {"keys not in canonical form count as installed, not as ready",
       {{"0.1.8-+7", "ready"}, {"0.1.8-012", "ready"}, {"0.1.8-5", "ready"}},
       12,
       5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installed_build(c.state, "0.1.8"), c.installed) << c.what;
    EXPECT_EQ(latest_ready_build(c.state, "0.1.8"), c.ready) << c.what;
  }
}

TEST(UiPackageState, StaleEntriesGo) {
  UiPackageState state = {{"0.1.8-13", "ready"}, {"0.1.8-12", "bad"}, {"0.1.8-11", "ready"},
                          {"0.1.7-20", "bad"},   {"0.1.8-x", "bad"},  {"junk", 1},
                          {"0.1.8-10", "other"}};
  // The kept key survives, and so does the "bad" mark on the lower build 12; the ready build 11
  // does not.
  drop_stale_ui_entries(state, "0.1.8-13", "0.1.8");
  EXPECT_EQ(state, (UiPackageState{{"0.1.8-12", "bad"}, {"0.1.8-13", "ready"}}));
  // With no key to keep, the ready entry goes too and only the bad mark is left.
  drop_stale_ui_entries(state, std::nullopt, "0.1.8");
  EXPECT_EQ(state, (UiPackageState{{"0.1.8-12", "bad"}}));
}

}  // namespace
}  // namespace veldra_desktop
