// open_with on the mock runtime with a scripted chooser in the executable folder.
#include "storage/open_with.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/state.hpp"
#include "support/direct_call.hpp"
#include "support/shell_fixture.hpp"
#include "support/x11_tools.hpp"

using namespace veldra_desktop;
using veldra_test::read_file;
using veldra_test::write_file;
namespace fs = std::filesystem;

namespace {

// Gives main-1 a root that is a link to docs, and adds two windows that exist in the runtime but
// have no entry in the state, so the tests can tell checks on the calling window from checks on
// the path.
class OpenWith : public veldra_test::ShellTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start());
    fs::create_directories(docs() / "sub");
    write_file(docs() / "sub" / "Scan.PDF", "%PDF-1.4");
    // The window's folder is reached through a link, so the canonical path differs.
    fs::create_directory_symlink(docs(), root_ / "docs-link");
    lock_state(app())->windows.at("main-1").root = root_ / "docs-link";
    runtime::WindowBuilder aux;
    aux.tmpl.label = "settings";
    ASSERT_TRUE(rt().build_window(aux));
    runtime::WindowBuilder other;
    other.tmpl.label = "main-9";  // a main window without an entry
    ASSERT_TRUE(rt().build_window(other));
  }

  fs::path docs() { return root_ / "docs"; }
  fs::path chooser() { return root_ / "bin" / CHOOSER_PROGRAM; }

  // A chooser that writes its argument count and arguments, one a line, to chooser.args.
  void install_chooser() {
    // The script writes to a temporary name and renames it, so a test that sees chooser.args finds
    // it complete. Both names are built from $0, which puts them beside the chooser.
    write_file(
        chooser(),
        "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
    chmod(chooser().c_str(), 0755);
  }

  runtime::InvokeOutcome open(const std::string& path, const std::string& with,
                              const std::string& label = "main-1") {
    return veldra_test::direct_call(app(), rt(), label, "open_with",
                                    {{"path", path}, {"with", with}});
  }
};

}  // namespace

TEST_F(OpenWith, AppsListsTheChooserFromAnyWindow) {
  // The path names nothing and two of the windows have no folder, yet the call succeeds: "apps" is
  // answered before the path or the folder is looked at. The label is read on each call, so
  // switching the language needs no restart.
  for (bool english : {false, true}) {
    app().ENGLISH_UI = english;
    const nlohmann::json expected = nlohmann::json::array(
        {{{"key", "chooser"}, {"label", english ? "Open With…" : "选择打开方式…"}}});
    for (const char* label : {"main-1", "main-9", "settings"}) {
      auto out = open("no/such/file.txt", "apps", label);
      ASSERT_TRUE(out.ok) << label << ": " << out.error;
      EXPECT_EQ(out.value, expected) << label;
    }
  }
}

TEST_F(OpenWith, StartsTheChooserOnTheCanonicalPath) {
  install_chooser();
  // The path takes a detour through ".." and starts at the linked root. The chooser must get
  // neither, just the resolved path as one argument, hence the leading "1" in the expected text.
  auto out = open("sub/../sub/Scan.PDF", "chooser");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.value.is_null());
  const fs::path args = chooser().string() + ".args";
  // The command does not wait for the chooser to finish, so its output has to be polled for.
  ASSERT_TRUE(veldra_test::wait_until([&] { return fs::exists(args); }, std::chrono::seconds(20)));
  EXPECT_EQ(read_file(args), "1\n" + fs::canonical(docs() / "sub" / "Scan.PDF").string() + "\n");
}

// The checks run in this order: the window has a folder, the path resolves, it is a PDF, the
// viewer is known. Rows that break several rules pin that order: "gone.pdf" with an empty viewer
// from main-9 fails three checks and reports "no folder".
TEST_F(OpenWith, ErrorsComeInTheOrderOfTheChecks) {
  install_chooser();
  fs::create_directory(docs() / "a.pdf");
  write_file(docs() / "notes.txt", "x");
  // The name ends in the letters pdf but has no dot, so it has no extension. Its PDF content does
  // not help, because the decision rests on the name of the resolved file and on its being a
  // regular file.
  write_file(docs() / "scanpdf", "%PDF-1.4");
  fs::create_symlink(docs() / "notes.txt", docs() / "notes.pdf");
  fs::create_symlink(docs() / "sub" / "Scan.PDF", docs() / "scan.txt");
  const std::string missing = "No such file or directory (os error 2)";
  // The row with a NUL needs the explicit length 14: 12 bytes of path, the NUL and one more byte.
  // Without it the string would end at the NUL and name the existing PDF.
  const struct {
    std::string path, with, label, error;
  } cases[] = {
      {"sub/Scan.PDF", "chooser", "main-9", "no folder"},
      {"sub/Scan.PDF", "other", "main-9", "no folder"},
      {"gone.pdf", "", "main-9", "no folder"},
      {"gone.pdf", "chooser", "main-1", missing},
      {"gone.pdf", "other", "main-1", missing},
      {(docs() / "gone" / "x.pdf").string(), "chooser", "main-1", missing},
      {std::string("sub/Scan.PDF\0x", 14), "chooser", "main-1", "Invalid argument (os error 22)"},
      {"a.pdf", "chooser", "main-1", "not a PDF"},
      {"a.pdf", "other", "main-1", "not a PDF"},
      {"notes.txt", "chooser", "main-1", "not a PDF"},
      {"scanpdf", "chooser", "main-1", "not a PDF"},
      {"notes.pdf", "chooser", "main-1", "not a PDF"},    // a link to a text file
      {"", "chooser", "main-1", "not a PDF"},             // the folder itself
      {"scan.txt", "other", "main-1", "unknown viewer"},  // a link to a PDF
      {"sub/Scan.PDF", "Chooser", "main-1", "unknown viewer"},
      {"sub/Scan.PDF", "", "main-1", "unknown viewer"},
      {"sub/Scan.PDF", "Apps", "main-1", "unknown viewer"},
  };
  for (const auto& c : cases) {
    auto out = open(c.path, c.with, c.label);
    EXPECT_FALSE(out.ok) << c.path << " with " << c.with;
    EXPECT_EQ(out.error, c.error) << c.path << " with " << c.with;
  }
}

TEST_F(OpenWith, AbsolutePathsReplaceTheFolder) {
  install_chooser();
  // This file lies outside docs, the folder of main-1, and is still opened: joining an absolute
  // path to the root yields the absolute path alone.
  write_file(root_ / "elsewhere" / "b.pdf", "%PDF-1.4");
  auto out = open((root_ / "elsewhere" / "b.pdf").string(), "chooser");
  ASSERT_TRUE(out.ok) << out.error;
  const fs::path args = chooser().string() + ".args";
  ASSERT_TRUE(veldra_test::wait_until([&] { return fs::exists(args); }, std::chrono::seconds(20)));
  EXPECT_EQ(read_file(args), "1\n" + fs::canonical(root_ / "elsewhere" / "b.pdf").string() + "\n");
}

TEST_F(OpenWith, AChooserThatCannotStartGivesTheSystemsText) {
  // The two ways a start can fail are a missing file, error 2, and a file without the execute bit
  // (0644), error 13. The path is a valid PDF in both, so the error can come just from starting
  // the program.
  const struct {
    const char* body;  // none: no chooser at all
    mode_t mode;
    const char* error;
  } cases[] = {
      {nullptr, 0, "No such file or directory (os error 2)"},
      {"#!/bin/sh\n", 0644, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left. Removing a file that is not there is no error, so the
    // first case passes here too.
    fs::remove(chooser());
    if (c.body) {
      write_file(chooser(), c.body);
      chmod(chooser().c_str(), c.mode);
    }
    auto out = open("sub/Scan.PDF", "chooser");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
  }
}
