/*
 * Checks two conversions with tables of inputs: the file name proposed for a title and extension,
 * and the path derived from a picked file. Both functions return an optional, so a nullopt row
 * expects a refusal rather than a fallback.
 */
#include "storage/save_dialog.hpp"

#include <gtest/gtest.h>

#include "core/state.hpp"

using namespace veldra_desktop;
namespace fs = std::filesystem;

TEST(SaveDialog, ProposedNames) {
  struct Case {
    std::string name;
    std::string ext;
    std::optional<std::string> proposed;
  };
  // Each forbidden character becomes one space and runs are not collapsed, so "x<1>|y" gives two
  // spaces before the y. A name with nothing left after trimming becomes 未命名.
  const Case cases[] = {
      {"a/b:c", "md", "a b c.md"},
      {"   ", "md", "未命名.md"},
      {"", "docx", "未命名.docx"},
      {"\\/:*?\"<>|", "pptx", "未命名.pptx"},
      {"x<1>|y", "xlsx", "x 1  y.xlsx"},
      // Control characters, C1 ones included, become spaces; Unicode spaces trim away.
      {"\tQ1\x7f"
       "\xc2\x85"
       "R\n",
       "mm", "Q1  R.mm"},
      {std::string("a\0b", 3), "md", "a b.md"},
      {"\xe3\x80\x80报告 Ünïcode\xc2\xa0", "md", "报告 Ünïcode.md"},
      {"bad\xff", "md", "bad\xef\xbf\xbd.md"},
      {"x", "MD", std::nullopt},
      {"x", "txt", std::nullopt},
      {"x", "", std::nullopt},
      {"x", ".md", std::nullopt},
  };
  for (const auto& c : cases) {
    auto proposed = default_save_name(c.name, c.ext);
    EXPECT_EQ(proposed, c.proposed) << c.name << " / " << c.ext;
  }
}

TEST(SaveDialog, ChosenTargets) {
  struct Case {
    runtime::PickedFile chosen;
    std::optional<fs::path> target;
  };
  // The extension is added only where std::filesystem sees none: "report." has the extension "."
  // and stays, while ".notes" is all stem and gains ".md". URLs need the file scheme with an empty
  // or localhost host, and are percent-decoded.
  const Case cases[] = {
      {{fs::path("/d/report"), {}}, fs::path("/d/report.md")},
      {{fs::path("/d/report.txt"), {}}, fs::path("/d/report.txt")},
      {{fs::path("/d/report."), {}}, fs::path("/d/report.")},
      {{fs::path("/d/.notes"), {}}, fs::path("/d/.notes.md")},
      {{{}, "file:///d/r%C3%A9sum%C3%A9"}, fs::path("/d/résumé.md")},
      {{{}, "file://localhost/d/a.docx"}, fs::path("/d/a.docx")},
      {{{}, "file://server/share/a.md"}, std::nullopt},
      {{{}, "sftp://host/d/a.md"}, std::nullopt},
      {{{}, "not a url"}, std::nullopt},
      {{{}, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save_target(c.chosen, "md"), c.target)
        << c.chosen.path.value_or("") << c.chosen.url.value_or("");
  }
}
