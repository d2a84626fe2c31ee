/*
 * Checks the list of programs offered for opening a document and the lookup in it by key. The list
 * is built from a language flag and the installation folder, so the tests need no files on disk.
 */
#include "storage/open_with.hpp"

#include <gtest/gtest.h>

#include "core/state.hpp"

using namespace veldra_desktop;

TEST(OpenWith, FindViewerMatchesTheKeyExactly) {
  const auto viewers = VIEWERS(false, "/opt/veldra");
  // Case, a trailing space and a shortened key each prevent a match; nothing is trimmed or
  // completed.
  const struct {
    const char* key;
    bool found;
  } cases[] = {{"chooser", true}, {"Chooser", false}, {"chooser ", false},
               {"choose", false}, {"", false},        {"apps", false}};
  for (const auto& c : cases) {
    auto viewer = find_viewer(viewers, c.key);
    EXPECT_EQ(viewer.has_value(), c.found) << c.key;
    if (viewer) {
      EXPECT_EQ(viewer->key, c.key);
    }
  }
}

TEST(OpenWith, TheChooserIsOurProgramBesideTheShellInBothLanguages) {
  // The language changes only the label, while the key and the program path stay the same.
  for (bool english : {false, true}) {
    const auto viewers = VIEWERS(english, "/opt/veldra");
    ASSERT_EQ(viewers.size(), 1u);
    EXPECT_EQ(
        viewer_entry_json(viewers[0]),
        nlohmann::json({{"key", "chooser"}, {"label", english ? "Open With…" : "选择打开方式…"}}));
    EXPECT_EQ(viewers[0].command.program, "/opt/veldra/veldra-open-with");
    EXPECT_TRUE(viewers[0].command.args.empty());
  }
}
