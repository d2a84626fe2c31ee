// Installing a release in place of an installation: the archive stays inside its new
// folder, the swap either completes or leaves the old installation as it was, and the action
// kept for the exit installs, starts the new program when asked and ends the process.
#include "update/app_install.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "runtime/file_lock.hpp"
#include "support/installation_tree.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"
#include "support/x11_tools.hpp"
#include "update/confined_extract.hpp"
#include "update/signed_download.hpp"

using namespace veldra_desktop;
using veldra_test::read_file;
using veldra_test::TarEntry;
using veldra_test::TempDir;
using veldra_test::tree_snapshot;
using veldra_test::write_file;
namespace fs = std::filesystem;
using veldra_test::dir;
using veldra_test::file;
using veldra_test::hardlink;
using veldra_test::with_mode;

namespace {
ArchiveSource in_memory(const std::string& bytes) {
  return std::string_view(bytes);
}
// Named apart from symlink, which unistd.h also declares at global scope for the call that makes a
// real link on disk.
TarEntry link_to(std::string path, std::string target) {
  return veldra_test::symlink(std::move(path), std::move(target));
}
}  // namespace

namespace {

// Starts each test with an installation marked "old" and a packed release marked "new". The
// install under test works on real folders below a temporary directory, and the tests judge it by
// comparing whole-tree snapshots and by what is left beside the installation.
class AppInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    veldra_test::make_installation(root(), "old");
    veldra_test::make_installation(dir_ / "next", "new");
    // The release gains one file and loses another, so unpacking it over the old tree would not
    // pass for a replacement: mac.dc.html would survive.
    write_file(dir_ / "next" / "share" / "veldra" / "ui" / "added.html", "added");
    fs::remove(dir_ / "next" / "share" / "veldra" / "ui" / "mac.dc.html");
    release_ = veldra_test::pack_folder(dir_ / "next");
    // Taken before any install runs; the tests of refused and failed installs compare against it.
    old_tree_ = tree_snapshot(root());
  }
  // The folder "apps" holds nothing but the installation, so whatever else turns up there was left
  // by an install. The release's source tree stays outside it, in "next".
  fs::path root() { return dir_ / "apps" / "veldra"; }
  // Both program paths are relative to the root: the shell first, then the engine.
  Installation installation() {
    return {root(), "libexec/veldra/veldra-desktop", "libexec/veldra/veldra"};
  }
  // Everything beside the installation but the installation itself.
  std::vector<std::string> beside() {
    // Bare names in no fixed order, as directory iteration promises none. The tests therefore
    // compare the count, or the whole list when one name is expected.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root().parent_path()))
      if (e.path() != root()) out.push_back(e.path().filename().string());
    return out;
  }

  TempDir dir_;
  std::string release_;
  std::map<std::string, std::string> old_tree_;
};

}  // namespace

TEST_F(AppInstall, TheNewTreeReplacesTheOldOne) {
  auto installed = install_release(installation(), in_memory(release_));
  ASSERT_TRUE(installed) << installed.error();
  // Equality works both ways: added.html has to be there and mac.dc.html has to be gone.
  EXPECT_EQ(tree_snapshot(root()), tree_snapshot(dir_ / "next"));
  // Compares the link's own text, not what it resolves to. It has to stay relative, or it would
  // break when the folder is moved into place.
  EXPECT_EQ(fs::read_symlink(root() / "bin" / "veldra-desktop"),
            "../libexec/veldra/veldra-desktop");
  EXPECT_EQ(fs::status(root() / "libexec" / "veldra" / "veldra").permissions() & fs::perms::all,
            fs::perms(0755));
  EXPECT_TRUE(beside().empty());
}

TEST_F(AppInstall, AFailureAtAnyStepLeavesTheOldInstallationWhole) {
  // RemoveOld is absent because it comes after the exchange, when the new tree is already in
  // place; it is tried separately below.
  for (InstallStep failing :
       {InstallStep::Unpack, InstallStep::Check, InstallStep::Sync, InstallStep::Exchange}) {
    // The install calls this hook with each step and takes an error from it as that step's own
    // failure, so no real disk fault is needed.
    auto fault = [failing](InstallStep step) -> Status {
      if (step == failing) return fail(ErrorKind::Disk, "injected");
      return {};
    };
    EXPECT_FALSE(install_release(installation(), in_memory(release_), fault))
        << static_cast<int>(failing);
    EXPECT_EQ(tree_snapshot(root()), old_tree_) << static_cast<int>(failing);
    EXPECT_TRUE(beside().empty()) << static_cast<int>(failing);
  }
  // Once the new folder is in place, failing to remove the old one only leaves it beside;
  // the next install clears it away.
  auto keep_old = [](InstallStep step) -> Status {
    return step == InstallStep::RemoveOld ? Status(fail("injected")) : Status();
  };
  // The install still counts as successful, since only the clearing away failed.
  ASSERT_TRUE(install_release(installation(), in_memory(release_), keep_old));
  EXPECT_EQ(read_file(root() / "share" / "veldra" / "marker"), "new");
  ASSERT_EQ(beside().size(), 1u);
  // This run has two folders to clear: the one left above and the tree it has just replaced
  // itself.
  ASSERT_TRUE(install_release(installation(), in_memory(release_)));
  EXPECT_TRUE(beside().empty());
}

// A crash or a power cut at any step, the one rename included: the installation's folder
// holds one whole tree, old or new, and the next start clears away what is beside it.
TEST_F(AppInstall, AKillAtAnyStepLeavesOneWholeInstallation) {
  const auto new_tree = tree_snapshot(dir_ / "next");
  struct Case {
    InstallStep kill_at;
    bool swapped;
  };
  // The hook runs before the work of its step, so a kill at Exchange still finds the old tree in
  // place. Only at RemoveOld has the swap happened.
  const Case cases[] = {{InstallStep::Unpack, false},
                        {InstallStep::Check, false},
                        {InstallStep::Sync, false},
                        {InstallStep::Exchange, false},
                        {InstallStep::RemoveOld, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kill_at));
    // Empties the whole parent folder, so that leavings of the previous case cannot count towards
    // the single folder expected below.
    fs::remove_all(root().parent_path());
    veldra_test::make_installation(root(), "old");
    // Flushes stdio before the fork, so the child does not inherit a copy of output still waiting
    // to be written.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)install_release(installation(), in_memory(release_), [&c](InstallStep step) -> Status {
        // SIGKILL cannot be caught and runs no destructors, so the install gets no chance to tidy
        // up, just as in a crash.
        if (step == c.kill_at) std::raise(SIGKILL);
        return {};
      });
      // Reached only if the install returned without coming to the step. The normal exit then
      // fails the WIFSIGNALED check in the parent.
      std::_Exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(tree_snapshot(root()), c.swapped ? new_tree : old_tree_);
    // Before the swap this is the new tree, finished or not; after it, the old one.
    EXPECT_EQ(beside().size(), 1u);
    // The sweep has to tell the leftover from the installation, and must not change the latter
    // whichever tree it holds.
    remove_interrupted_installs(root());
    EXPECT_EQ(tree_snapshot(root()), c.swapped ? new_tree : old_tree_);
    EXPECT_TRUE(beside().empty());
  }
}

// The start-up sweep of another copy, or a late one of this copy, leaves an install in
// progress alone.
TEST_F(AppInstall, TheSweepPassesByAnInstallInProgress) {
  // Two pipes keep the processes in step: the child reports on "reached" that it is in
  // mid-install, then waits on "go_on" until the parent has swept.
  int reached[2], go_on[2];
  ASSERT_EQ(pipe(reached), 0);
  ASSERT_EQ(pipe(go_on), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto installed =
        install_release(installation(), in_memory(release_), [&](InstallStep step) -> Status {
          // Stopping at Sync catches the install before the exchange, while its new folder still
          // lies beside the installation and looks much like one left by a crash.
          if (step == InstallStep::Sync) {
            char byte = 'r';
            (void)!write(reached[1], &byte, 1);
            (void)!read(go_on[0], &byte, 1);
          }
          return {};
        });
    std::_Exit(installed ? 0 : 1);
  }
  // The parent drops the ends it does not use. If it kept the write end of "reached", a child that
  // died early would leave the read below blocked for ever instead of returning 0.
  close(reached[1]);
  close(go_on[0]);
  char byte;
  ASSERT_EQ(read(reached[0], &byte, 1), 1);
  remove_interrupted_installs(root());
  // The folder of the running install is still there after the sweep.
  EXPECT_EQ(beside().size(), 1u);
  ASSERT_EQ(write(go_on[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(reached[0]);
  close(go_on[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Surviving the sweep is not enough: the install must also finish with every file in place.
  EXPECT_EQ(tree_snapshot(root()), tree_snapshot(dir_ / "next"));
  EXPECT_TRUE(beside().empty());
}

TEST_F(AppInstall, AReleaseWithoutTheProgramsIsRefused) {
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
  };
  const std::string shell = "libexec/veldra/veldra-desktop", engine = "libexec/veldra/veldra";
  // Both programs must be regular, executable files. In "shell a link" the target is sound: from
  // libexec/veldra, "../../x" is the executable x at the top of the tree, so the refusal is for
  // being a link, not for leading out.
  const Case cases[] = {
      {"empty", {}},
      {"no engine", {with_mode(file(shell, "#!/bin/sh\n"), 0755)}},
      {"engine not executable",
       {with_mode(file(shell, "#!/bin/sh\n"), 0755), file(engine, "#!/bin/sh\n")}},
      {"shell a folder", {dir(shell), with_mode(file(engine, "#!/bin/sh\n"), 0755)}},
      {"shell a link",
       {with_mode(file("x", "#!/bin/sh\n"), 0755), link_to(shell, "../../x"),
        with_mode(file(engine, "#!/bin/sh\n"), 0755)}},
      {"not an archive", {}},
  };
  for (const auto& c : cases) {
    // "not an archive" has no entries of its own; its name selects plain text here, while "empty"
    // gives a valid archive with nothing in it.
    std::string archive =
        c.name == "not an archive" ? "plain text" : veldra_test::make_tar(c.entries);
    EXPECT_FALSE(install_release(installation(), in_memory(archive))) << c.name;
    EXPECT_EQ(tree_snapshot(root()), old_tree_) << c.name;
    EXPECT_TRUE(beside().empty()) << c.name;
  }
}

// Signed releases that would leave a link leading out of the installation once in place, or
// unpack to more than an interface package may.
TEST_F(AppInstall, AReleaseWhoseLinksLeadOutIsRefused) {
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
  };
  const std::string shell = "libexec/veldra/veldra-desktop", engine = "libexec/veldra/veldra";
  TarEntry huge = file("share/veldra/huge", "");
  // One byte over the limit: 536870912 + 1 = 536870913. Only the size field says so, the content
  // stays empty.
  huge.size = (512ull << 20) + 1;
  // Each link here looks harmless when its text is read alone. "s/../secret.txt" seems to stay at
  // the top, but s is ".", so ".." climbs above it. "../../.." reaches just the top from a/b/c,
  // yet the same link under the name bin/up climbs two levels higher. In the last two link cases a
  // later entry changes what an earlier link means.
  const Case cases[] = {
      {"a link through a link to the top, then up",
       {link_to("s", "."), link_to("esc", "s/../secret.txt")}},
      {"a hard link to a link", {link_to("a/b/c/l", "../../.."), hardlink("bin/up", "a/b/c/l")}},
      {"a hard link to a link over the shell's link",
       {link_to("a/b/c/d/l", "../../../.."), hardlink("bin/veldra-desktop", "a/b/c/d/l")}},
      {"a later link makes an earlier one lead out", {link_to("a", "b/.."), link_to("b", ".")}},
      {"a folder replaced by a link", {dir("d"), link_to("up", "d/.."), link_to("d", ".")}},
      {"more than 512 MiB", {huge}},
  };
  // Lies where the first case's link would lead once installed: the root's parent folder.
  write_file(root().parent_path() / "secret.txt", "secret");
  for (const auto& c : cases) {
    // Both programs are present and executable, so a refusal can only come from the entries added
    // after them.
    std::vector<TarEntry> entries = {with_mode(file(shell, "#!/bin/sh\n"), 0755),
                                     with_mode(file(engine, "#!/bin/sh\n"), 0755)};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    EXPECT_FALSE(install_release(installation(), in_memory(veldra_test::make_tar(entries))))
        << c.name;
    EXPECT_TRUE(tree_snapshot(root()) == old_tree_) << c.name;  // the programs are long
    EXPECT_EQ(beside(), std::vector<std::string>{"secret.txt"}) << c.name;
  }
}

TEST_F(AppInstall, ArchiveEntriesStayInsideTheirFolder) {
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
  };
  const std::string outside = (dir_ / "outside").string();
  // "a/../../outside" climbs from the target folder to the file beside it. An entry that passes
  // through a link is refused even when the link stays inside, as in/outside would by landing in
  // share.
  const Case cases[] = {
      {"dot-dot", {file("a/../../outside", "x")}},
      {"absolute", {file(outside, "x")}},
      {"link out, then through it",
       {link_to("out", dir_.path().string()), file("out/outside", "x")}},
      {"relative link out", {link_to("share/out", "../../../outside")}},
      {"link inside, then through it",
       {dir("share"), link_to("in", "share"), file("in/outside", "x")}},
      {"hard link to a file outside", {hardlink("h", outside)}},
      {"hard link climbing out", {hardlink("h", "../outside")}},
      {"a named pipe", {{TarEntry::Type::Fifo, "fifo", {}, {}}}},
      {"a device", {{TarEntry::Type::CharDevice, "null", {}, {}}}},
  };
  write_file(dir_ / "outside", "untouched");
  for (const auto& c : cases) {
    // Pointer subtraction gives the case's index, so each case unpacks into a folder of its own:
    // into-0, into-1 and so on.
    const fs::path into = dir_ / ("into-" + std::to_string(&c - cases));
    const std::string archive = veldra_test::make_tar(c.entries);
    EXPECT_FALSE(extract_confined(std::string_view(archive), into, {})) << c.name;
    EXPECT_EQ(read_file(dir_ / "outside"), "untouched") << c.name;
    // What was unpacked before the refusal is gone at once.
    EXPECT_FALSE(fs::exists(into)) << c.name;
  }
  // Links that stay inside, set-id bits dropped.
  const fs::path into = dir_ / "good";
  ASSERT_TRUE(extract_confined(std::string_view(veldra_test::make_tar({
                                   dir("./"),
                                   with_mode(file("./a/b/file", "content"), 04755),
                                   link_to("a/link", "b/file"),
                                   link_to("a/b/up", "../link"),
                                   hardlink("hard", "a/b/file"),
                               })),
                               into, {}));
  // a/link points to b/file beside it. a/b/up goes to ../link, which is a/link, and so reaches the
  // same file through two links.
  EXPECT_EQ(read_file(into / "a" / "link"), "content");
  EXPECT_EQ(read_file(into / "a" / "b" / "up"), "content");
  EXPECT_EQ(read_file(into / "hard"), "content");
  // The mask covers the set-id bits as well (07777), unlike perms::all, so 04755 passes only if it
  // has become 0755.
  EXPECT_EQ(fs::status(into / "a" / "b" / "file").permissions() & fs::perms::mask, fs::perms(0755));
}

// The action kept for the exit, run in a child process because it ends the process.
TEST_F(AppInstall, TheExitActionInstallsRelaunchesAndEndsWithZero) {
  // The script writes a .part file and renames it to this name, so once the file exists its line
  // is complete.
  const fs::path started = dir_ / "started";
  // The new shell says it was started, with which arguments.
  write_file(dir_ / "next" / "libexec" / "veldra" / "veldra-desktop",
             "#!/bin/sh\necho \"$@\" > '" + started.string() + ".part'; mv '" + started.string() +
                 ".part' '" + started.string() + "'\n");
  // Packed again, because the fixture's release still holds the shell from before the script was
  // written.
  const std::string release = veldra_test::pack_folder(dir_ / "next");
  // The run without a relaunch comes first: the file that the relaunched shell writes would
  // otherwise still be there when its absence is checked.
  for (bool relaunch : {false, true}) {
    fs::remove_all(root());
    veldra_test::make_installation(root(), "old");
    // As a check leaves it: the archive's file in a download folder that the install owns.
    const fs::path folder = dir_ / "data" / ".download-test";
    fs::create_directories(folder);
    // Owns the folder together with its lock, and is shared with the prepared install so that the
    // download lasts as long as something may still install it.
    auto download = std::make_shared<DownloadedFile>(
        folder, *runtime::hold_lock(folder, runtime::LockMode::Exclusive, false));
    write_file(download->file(), release);
    const PreparedInstall prepared{installation(), download->file(), {"a.md", "--b"}, {}, download};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      install_app_update_on_exit(prepared, relaunch);
      std::_Exit(3);  // the install returned
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << relaunch;
    EXPECT_EQ(read_file(root() / "share" / "veldra" / "marker"), "new");
    // The parent's own copy of the download is still alive here, so it was the child that removed
    // the folder.
    EXPECT_FALSE(fs::exists(folder)) << "the download is removed once installed";
    if (relaunch) {
      // Waiting for the child does not wait for the shell it started, which may still be on its
      // way.
      ASSERT_TRUE(
          veldra_test::wait_until([&] { return fs::exists(started); }, std::chrono::seconds(30)));
      EXPECT_EQ(read_file(started), "a.md --b\n");
    } else {
      EXPECT_FALSE(fs::exists(started));
    }
  }
  // A failing install returns, and the exit goes on.
  write_file(dir_ / "broken.tar.gz", "not an archive");
  // Names the archive by path alone, with no download folder to own or remove.
  const PreparedInstall broken{installation(), dir_ / "broken.tar.gz", {}, {}, nullptr};
  const pid_t child = fork();
  if (child == 0) {
    install_app_update_on_exit(broken, true);
    std::_Exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The 3 comes from the line after the call, so the action returned; had it ended the process
  // itself, the status would differ.
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

// At start-up the downloads that interrupted runs left go; one a running copy still holds
// (a download in progress, a release kept for its exit) stays.
TEST(StaleDownloads, GoUnlessARunningCopyHoldsThem) {
  TempDir data;
  write_file(data / ".download-left" / "download", "left");
  write_file(data / ".download-held" / "download", "held");
  write_file(data / "recent.json", "[]");
  // The lock is taken by the test's own process and kept past the sweep, which has to respect it
  // even so.
  const auto held =
      runtime::hold_lock(data / ".download-held", runtime::LockMode::Exclusive, false);
  ASSERT_TRUE(held);
  remove_stale_downloads(data.path());
  EXPECT_FALSE(fs::exists(data / ".download-left"));
  EXPECT_EQ(read_file(data / ".download-held" / "download"), "held");
  // The sweep takes only download folders; other files in the data folder are not its business.
  EXPECT_TRUE(fs::exists(data / "recent.json"));
}
