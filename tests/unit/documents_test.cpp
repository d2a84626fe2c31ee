/*
 * Exercises the path helpers on literal strings and the start-up filter on a temporary folder,
 * since the filter's answer depends on what is on disk. The last test turns to window naming: a
 * title taken from a folder path, and the label under which a window's state is kept. The cases
 * share no state and can run in any order.
 */
#include "documents/documents.hpp"

#include <gtest/gtest.h>

#include "main_window/main_windows.hpp"
#include "support/temp_dir.hpp"

using namespace veldra_desktop;

TEST(Documents, SupportedExtensions) {
  // Case does not matter and only the last suffix counts, so "/a/b.c.pdf" is judged as a pdf.
  for (const char* yes : {"/a/Report.DOCX", "/a/b.md", "x.Markdown", "/a/b.c.pdf", "/a/otp.otp"})
    EXPECT_TRUE(is_supported_document(yes)) << yes;
  // A name that is only ".docx" has no extension, a trailing slash leaves no file name, and the
  // full-width letters are not folded to "md".
  for (const char* no :
       {"/a/.docx", "/a/docx", "/a/archive.tar", "/a/b.md/", "/a/b.", "/", "/a/b.ＭＤ"})
    EXPECT_FALSE(is_supported_document(no)) << no;
}

TEST(Documents, IsFileFollowsLinksAndRejectsFolders) {
  veldra_test::TempDir dir;
  veldra_test::write_file(dir / "a.md", "x");
  std::filesystem::create_directory(dir / "notes.md");
  std::filesystem::create_symlink(dir / "a.md", dir / "link.md");
  // The target is never created, so following this link ends at nothing.
  std::filesystem::create_symlink(dir / "gone.md", dir / "dangling.md");
  EXPECT_TRUE(startup_document_filter(dir / "a.md"));
  EXPECT_TRUE(startup_document_filter(dir / "link.md"));
  EXPECT_FALSE(startup_document_filter(dir / "notes.md"));
  EXPECT_FALSE(startup_document_filter(dir / "dangling.md"));
  EXPECT_FALSE(startup_document_filter(dir / "missing.md"));
}

TEST(Documents, PathEqualityByComponents) {
  EXPECT_TRUE(paths_equal("/a/Drafts", "/a/Drafts/"));
  EXPECT_TRUE(paths_equal("/a//Drafts", "/a/Drafts"));
  EXPECT_FALSE(paths_equal("/a/drafts", "/a/Drafts"));
  EXPECT_FALSE(paths_equal("a/Drafts", "/a/Drafts"));
  EXPECT_TRUE(path_inside("/d/Drafts/x/a.md", "/d/Drafts"));
  EXPECT_TRUE(path_inside("/d/Drafts", "/d/Drafts/"));
  // Whole components are compared; a plain prefix test would accept "Drafts2".
  EXPECT_FALSE(path_inside("/d/Drafts2/a.md", "/d/Drafts"));
}

TEST(Documents, StripVerbatimAndSlashPath) {
  EXPECT_EQ(strip_verbatim("\\\\?\\UNC\\srv\\docs\\a.md"), "\\\\srv\\docs\\a.md");
  EXPECT_EQ(strip_verbatim("\\\\?\\C:\\a.md"), "C:\\a.md");
  EXPECT_EQ(strip_verbatim("C:\\a.md"), "C:\\a.md");
  EXPECT_EQ(strip_verbatim("/home/a.md"), "/home/a.md");
  EXPECT_EQ(slash_path("C:\\Users\\a.md"), "C:/Users/a.md");
  EXPECT_EQ(slash_path("/home/a.md"), "/home/a.md");
}

TEST(MainWindows, TitlesAndGeometryLabels) {
  EXPECT_EQ(folder_title("/home/ann/Drafts"), "Drafts");
  EXPECT_EQ(folder_title("/home/ann/Drafts/"), "Drafts");
  EXPECT_EQ(folder_title("/"), "Veldra");
  EXPECT_EQ(folder_title("/home/.."), "Veldra");
  // A name that is not UTF-8 keeps its readable part; each bad byte becomes U+FFFD.
  EXPECT_EQ(folder_title("/home/ann/Caf\xE9"), "Caf\xEF\xBF\xBD");
  // C3 announces a second byte that "(" cannot be, so only C3 is replaced.
  EXPECT_EQ(folder_title("/home/\xC3\x28x/"), "\xEF\xBF\xBD(x");
  // The dash decides: "main-" maps even with nothing after it, while "mainframe" stays.
  for (const char* main : {"main-12", "main-"}) EXPECT_EQ(map_window_state_label(main), "main");
  for (const char* other : {"main", "mainframe", "Main-1", "about"})
    EXPECT_EQ(map_window_state_label(other), other);
}
