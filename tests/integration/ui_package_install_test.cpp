/*
 * Feeds tar packages built in memory to install_ui_package and checks the tree it leaves on disk.
 * The fixture lays out a temporary root with a sentinel folder and an earlier build, and the tests
 * compare snapshots of it. Refused archives must leave everything but staging as it was; accepted
 * ones must replace the folder named by the key. Both tables plant a leftover staging folder
 * before each install, so a run also has to cope with what an interrupted one left.
 */
#include "update/ui_package_install.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

namespace veldra_desktop {
namespace {

namespace fs = std::filesystem;
using veldra_test::dir;
using veldra_test::file;
using veldra_test::hardlink;
using veldra_test::make_tar;
using veldra_test::read_file;
using veldra_test::symlink;
using veldra_test::TarEntry;
using veldra_test::TempDir;
using veldra_test::tree_snapshot;
using veldra_test::write_file;

// Names both the package folder ui/0.1.8-12 and its staging folder ui/.part-0.1.8-12.
const std::string KEY = "0.1.8-12";

// Lends a view without copying, so the string must outlive the span; the tests keep the package in
// a named local until the install has returned.
std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TarEntry typed(TarEntry::Type type, std::string path) {
  TarEntry e;
  e.type = type;
  e.path = std::move(path);
  return e;
}

// The size is set apart from the contents, which stay empty, so a case can ask for a 1 GiB entry
// without holding those bytes in the entry.
TarEntry sized(std::string path, uint64_t size) {
  TarEntry e = file(std::move(path), "");
  e.size = size;
  return e;
}

// root/sentinel beside root/data/ui, the folder packages go to; an earlier install of the
// same key sits in ui/0.1.8-12.
class UiPackageInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Archive paths and links below aim at this tree, and a snapshot shows a change to it. The
    // empty folder is the target for the test that turns ui into a link.
    write_file(root_ / "sentinel" / "file", "sentinel");
    fs::create_directories(root_ / "sentinel" / "folder");
    write_file(ui() / KEY / "mac.dc.html", "old build");
  }
  fs::path ui() const { return root_ / "data" / "ui"; }
  std::string sentinel(const std::string& name) const {
    return (root_ / "sentinel" / name).string();
  }
  TempDir root_;
};

TEST_F(UiPackageInstallTest, HostileArchivesWriteNothingOutsideStagingAndAreRefused) {
  // A valid page comes first in the hostile cases, so the refusal must come from the entry after
  // it and not from a missing ui/mac.dc.html.
  const auto entry = file("ui/mac.dc.html", "new build");
  // Two cases cut this down: half of it ends amid the data, while dropping the last 8 bytes
  // removes just gzip's trailer, its checksum and length.
  const std::string good = make_tar({entry, file("ui/app.js", "js")});
  struct Case {
    const char* what;
    const char* reason;  // a part of the error text
    std::function<std::string()> package;
    // Left out, the default limits apply. The first number bounds the bytes, the second the
    // entries.
    UnpackLimits limits = {};
  };
  const std::vector<Case> cases = {
      {"absolute path", "entry outside",
       [&] {
         return make_tar({entry, file(sentinel("abs"), "x")});
       }},
      {"dot-dot at the start", "entry outside",
       [&] {
         // Staging is data/ui/.part-0.1.8-12, so three steps up reach the root and the file would
         // land in the sentinel folder.
         return make_tar({entry, file("../../../sentinel/up", "x")});
       }},
      {"dot-dot inside", "entry outside",
       [&] {
         return make_tar({entry, file("ui/../../x", "x")});
       }},
      {"dot-dot alone", "entry outside",
       [&] {
         return make_tar({entry, dir("..")});
       }},
      {"link out, then a file through it", "link that leads outside",
       [&] {
         return make_tar({entry, symlink("ui/out", "../../../sentinel"), file("ui/out/x", "x")});
       }},
      {"link to an absolute path", "link that leads outside",
       [&] {
         return make_tar({entry, symlink("ui/abs", sentinel("file"))});
       }},
      {"link climbing past the top", "link that leads outside",
       [&] {
         return make_tar({entry, symlink("ui/up", "../../sentinel/file")});
       }},
      {"link at the package's top climbing", "link that leads outside",
       [&] {
         return make_tar({entry, symlink("ui/top", "..")});
       }},
      {"link to the state file beside the package", "link that leads outside",
       [&] {
         // Inside the archive the target is a plain neighbour of ui/. Once installed, the contents
         // of ui/ are the package folder itself, so the same link would point at
         // data/ui/state.json.
         return make_tar({entry, file("state.json", "{}"), symlink("ui/st", "../state.json")});
       }},
      {"hard link to a link", "other than a file",
       [&] {
         // From ui/a/b the target ../.. is ui itself, so the symlink stays inside. The same link
         // under the name ui/h would start at ui and climb two levels out.
         return make_tar({entry, symlink("ui/a/b/l", "../.."), hardlink("ui/h", "ui/a/b/l")});
       }},
      {"link through a link to the top, then up", "link that leads outside",
       [&] {
         // Counted as text, self/.. returns to ui and the next .. leaves it. Followed on disk,
         // where self is ui itself, the target climbs two levels.
         return make_tar({entry, symlink("ui/self", "."), symlink("ui/t", "self/../../x")});
       }},
      {"link inside, then a file through it", "through symlink",
       [&] {
         // The link alone would be accepted, as its target stays inside; what is refused is
         // writing a later entry through it.
         return make_tar({entry, dir("ui/sub"), symlink("ui/l", "sub"), file("ui/l/x", "x")});
       }},
      {"link inside, then a folder through it", "through symlink",
       [&] {
         return make_tar({entry, dir("ui/sub"), symlink("ui/l", "sub"), dir("ui/l/d")});
       }},
      {"empty link target", "link that leads outside",
       [&] {
         return make_tar({entry, symlink("ui/empty", "")});
       }},
      {"hard link out by dot-dot", "hard link outside",
       [&] {
         return make_tar({entry, hardlink("ui/h", "../../../sentinel/file")});
       }},
      {"hard link to an absolute path", "hard link outside",
       [&] {
         return make_tar({entry, hardlink("ui/h", sentinel("file"))});
       }},
      {"hard link through a link", "other than a file",
       [&] {
         return make_tar({entry, symlink("ui/s", "."), hardlink("ui/h", "ui/s/mac.dc.html")});
       }},
      {"character device", "device",
       [&] {
         return make_tar({entry, typed(TarEntry::Type::CharDevice, "ui/null")});
       }},
      {"block device", "device",
       [&] {
         return make_tar({entry, typed(TarEntry::Type::BlockDevice, "ui/disk")});
       }},
      {"fifo", "fifo",
       [&] {
         return make_tar({entry, typed(TarEntry::Type::Fifo, "ui/pipe")});
       }},
      {"1 GiB of zeros", "too much",
       [&] {
         return make_tar({entry, sized("ui/bomb", 1ull << 30)});
       }},
      {"files together over the limit",
       "too much",
       [&] {
         // Either file fits the limit of 1000 alone; together they make 1200.
         return make_tar({entry, sized("ui/a", 600), sized("ui/b", 600)});
       },
       {1000, 100}},
      {"too many entries",
       "too many",
       [&] {
         // Four entries against a limit of 3, with far fewer than 1000 bytes, so the count alone
         // decides.
         return make_tar({entry, file("ui/a", "a"), file("ui/b", "b"), file("ui/c", "c")});
       },
       {1000, 3}},
      {"truncated gzip", "truncated", [&] { return good.substr(0, good.size() / 2); }},
      {"gzip without its end", "cannot read", [&] { return good.substr(0, good.size() - 8); }},
      {"tar without gzip", "not gzip", [&] { return make_tar({entry}, false); }},
      {"not an archive", "Unrecognized", [] { return std::string(4096, 'x'); }},
      {"empty", "Unrecognized", [] { return std::string(); }},
      {"no ui/mac.dc.html", "no ui/mac.dc.html",
       [] { return make_tar({file("ui/index.html", "x")}); }},
      {"mac.dc.html at the top", "no ui/mac.dc.html",
       [] { return make_tar({file("mac.dc.html", "x")}); }},
      {"mac.dc.html a folder", "no ui/mac.dc.html",
       [] {
         return make_tar({dir("ui/mac.dc.html"), file("ui/mac.dc.html/x", "x")});
       }},
      {"ui a link to a folder", "no ui/mac.dc.html",
       [] {
         // Following the link would find a page at ui/mac.dc.html, yet ui has to be a real folder.
         return make_tar({file("real/mac.dc.html", "x"), symlink("ui", "real")});
       }},
  };
  size_t tried = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A staging folder left by an interrupted run is no excuse either.
    write_file(ui() / (".part-" + KEY) / "leftover", "x");
    // Taken after the leftover is planted, so it holds .part- entries that have to be taken out
    // again before the comparison.
    const auto before = tree_snapshot(root_.path());
    const std::string package = c.package();
    const auto result = install_ui_package(bytes_of(package), ui(), KEY, c.limits);
    ++tried;
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.reason), std::string::npos) << result.error();
    auto after = tree_snapshot(root_.path());
    // Staging goes; everything else is as it was.
    auto expected = before;
    // The prefix has no closing slash, so it matches the staging folder itself as well as what
    // lies in it.
    std::erase_if(expected, [](const auto& e) { return e.first.starts_with("data/ui/.part-"); });
    EXPECT_EQ(after, expected);
  }
  EXPECT_EQ(tried, cases.size());
  EXPECT_EQ(read_file(ui() / KEY / "mac.dc.html"), "old build");
}

// A "ui" that is a link to a folder elsewhere is not written through.
TEST_F(UiPackageInstallTest, AUiFolderThatIsALinkIsLeftAlone) {
  // SetUp made a real folder here, which has to go before a link can take its name.
  fs::remove_all(ui());
  fs::create_directory_symlink(root_ / "sentinel" / "folder", ui());
  const auto before = tree_snapshot(root_.path());
  const std::string package = make_tar({file("ui/mac.dc.html", "new build")});
  EXPECT_FALSE(install_ui_package(bytes_of(package), ui(), KEY));
  EXPECT_EQ(tree_snapshot(root_.path()), before);
}

// The cases install over one another under the same key, and the whole tree is compared, so a file
// surviving from the old build, an earlier case or the leftover staging fails the test.
TEST_F(UiPackageInstallTest, AcceptedArchivesReplaceThePackageFolder) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    // Paths are relative to the package folder; a value is "dir", "file:" with the contents or
    // "link:" with the target.
    std::map<std::string, std::string> tree;  // of the package folder
  };
  // The ui/ prefix is dropped, and so is notes.txt beside it. sub/here points to a file that does
  // not exist: a link is judged by where it leads, and its text is kept as written.
  const std::vector<Case> cases = {
      {"files and folders",
       {dir("ui"), file("ui/mac.dc.html", "new"), dir("ui/js"), file("ui/js/app.js", "js")},
       {{"mac.dc.html", "file:new"}, {"js", "dir"}, {"js/app.js", "file:js"}}},
      {"names with ./ and entries beside ui/",
       {dir("./"), file("./ui/mac.dc.html", "new"), file("notes.txt", "dropped")},
       {{"mac.dc.html", "file:new"}}},
      {"links that stay inside",
       {file("ui/mac.dc.html", "new"), dir("ui/sub"), symlink("ui/win.dc.html", "mac.dc.html"),
        symlink("ui/sub/up", "../mac.dc.html"), symlink("ui/sub/here", "../sub/./x"),
        hardlink("ui/copy.html", "ui/mac.dc.html")},
       {{"mac.dc.html", "file:new"},
        {"win.dc.html", "link:mac.dc.html"},
        {"sub", "dir"},
        {"sub/up", "link:../mac.dc.html"},
        {"sub/here", "link:../sub/./x"},
        {"copy.html", "file:new"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(ui() / (".part-" + KEY) / "leftover", "x");
    const std::string package = make_tar(c.entries);
    const auto result = install_ui_package(bytes_of(package), ui(), KEY);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_snapshot(ui() / KEY), c.tree);
    EXPECT_FALSE(fs::exists(ui() / (".part-" + KEY)));
  }
}

}  // namespace
}  // namespace veldra_desktop
