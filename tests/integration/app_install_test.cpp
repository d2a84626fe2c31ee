// Installing a release in place of an installation: the archive stays inside its new
// folder, the swap either completes or leaves the old installation as it was, and the action
// kept for the exit installs, starts the new program when asked and ends the process.
#include "update/app_install.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/release_archive.hpp"
#include "support/temp_dir.hpp"
#include "support/x11_tools.hpp"
#include "update/release_unpack.hpp"

using namespace veldra_desktop;
using veldra_test::ArchiveEntry;
using veldra_test::read_file;
using veldra_test::TempDir;
using veldra_test::write_file;
namespace fs = std::filesystem;
using Type = ArchiveEntry::Type;

namespace {

class AppInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    veldra_test::make_installation(root(), "old");
    veldra_test::make_installation(dir_ / "next", "new");
    write_file(dir_ / "next" / "share" / "veldra" / "ui" / "added.html", "added");
    fs::remove(dir_ / "next" / "share" / "veldra" / "ui" / "mac.dc.html");
    release_ = veldra_test::pack_folder(dir_ / "next");
    old_listing_ = veldra_test::tree_listing(root());
  }
  fs::path root() { return dir_ / "apps" / "veldra"; }
  Installation installation() {
    return {root(), "libexec/veldra/veldra-desktop", "libexec/veldra/veldra"};
  }
  // Everything beside the installation but the installation itself.
  std::vector<std::string> beside() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root().parent_path()))
      if (e.path() != root()) out.push_back(e.path().filename().string());
    return out;
  }

  TempDir dir_;
  std::string release_;
  std::string old_listing_;
};

}  // namespace

TEST_F(AppInstall, TheNewTreeReplacesTheOldOne) {
  auto installed = install_release(installation(), release_);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(veldra_test::tree_listing(root()), veldra_test::tree_listing(dir_ / "next"));
  EXPECT_EQ(fs::read_symlink(root() / "bin" / "veldra-desktop"),
            "../libexec/veldra/veldra-desktop");
  EXPECT_EQ(fs::status(root() / "libexec" / "veldra" / "veldra").permissions() & fs::perms::all,
            fs::perms(0755));
  EXPECT_TRUE(beside().empty());
}

TEST_F(AppInstall, AFailureAtAnyStepLeavesTheOldInstallationWhole) {
  for (InstallStep failing : {InstallStep::Unpack, InstallStep::Check, InstallStep::MoveOldAside,
                              InstallStep::MoveNewIn}) {
    auto fault = [failing](InstallStep step) -> Status {
      if (step == failing) return fail(ErrorKind::Disk, "injected");
      return {};
    };
    EXPECT_FALSE(install_release(installation(), release_, fault)) << static_cast<int>(failing);
    EXPECT_EQ(veldra_test::tree_listing(root()), old_listing_) << static_cast<int>(failing);
    EXPECT_TRUE(beside().empty()) << static_cast<int>(failing);
  }
  // Once the new folder is in place, failing to remove the old one only leaves it beside;
  // the next install clears it away.
  auto keep_old = [](InstallStep step) -> Status {
    return step == InstallStep::RemoveOld ? Status(fail("injected")) : Status();
  };
  ASSERT_TRUE(install_release(installation(), release_, keep_old));
  EXPECT_EQ(read_file(root() / "share" / "veldra" / "marker"), "new");
  ASSERT_EQ(beside().size(), 1u);
  ASSERT_TRUE(install_release(installation(), release_));
  EXPECT_TRUE(beside().empty());
}

TEST_F(AppInstall, AReleaseWithoutTheProgramsIsRefused) {
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
  };
  const std::string shell = "libexec/veldra/veldra-desktop", engine = "libexec/veldra/veldra";
  const Case cases[] = {
      {"empty", {}},
      {"no engine", {{shell, Type::File, "#!/bin/sh\n", 0755}}},
      {"engine not executable",
       {{shell, Type::File, "#!/bin/sh\n", 0755}, {engine, Type::File, "#!/bin/sh\n", 0644}}},
      {"shell a folder",
       {{shell, Type::Folder, "", 0755}, {engine, Type::File, "#!/bin/sh\n", 0755}}},
      {"shell a link",
       {{"x", Type::File, "#!/bin/sh\n", 0755},
        {shell, Type::Symlink, "../../x"},
        {engine, Type::File, "#!/bin/sh\n", 0755}}},
      {"not an archive", {}},
  };
  for (const auto& c : cases) {
    std::string archive =
        c.name == "not an archive" ? "plain text" : veldra_test::make_tar_gz(c.entries);
    EXPECT_FALSE(install_release(installation(), archive)) << c.name;
    EXPECT_EQ(veldra_test::tree_listing(root()), old_listing_) << c.name;
    EXPECT_TRUE(beside().empty()) << c.name;
  }
}

TEST_F(AppInstall, ArchiveEntriesStayInsideTheirFolder) {
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
  };
  const std::string outside = (dir_ / "outside").string();
  const Case cases[] = {
      {"dot-dot", {{"a/../../outside", Type::File, "x"}}},
      {"absolute", {{outside, Type::File, "x"}}},
      {"link out, then through it",
       {{"out", Type::Symlink, dir_.path().string()}, {"out/outside", Type::File, "x"}}},
      {"relative link out", {{"share/out", Type::Symlink, "../../../outside"}}},
      {"link inside, then through it",
       {{"share", Type::Folder, "", 0755},
        {"in", Type::Symlink, "share"},
        {"in/outside", Type::File, "x"}}},
      {"hard link to a file outside", {{"h", Type::Hardlink, outside}}},
      {"hard link climbing out", {{"h", Type::Hardlink, "../outside"}}},
      {"a named pipe", {{"fifo", Type::Fifo, ""}}},
  };
  write_file(dir_ / "outside", "untouched");
  for (const auto& c : cases) {
    const fs::path into = dir_ / ("into-" + std::to_string(&c - cases));
    fs::create_directories(into);
    EXPECT_FALSE(unpack_release(veldra_test::make_tar_gz(c.entries), into)) << c.name;
    EXPECT_EQ(read_file(dir_ / "outside"), "untouched") << c.name;
    EXPECT_FALSE(fs::exists(into / "fifo")) << c.name;
  }
  // Links that stay inside, set-id bits dropped.
  const fs::path into = dir_ / "good";
  fs::create_directories(into);
  ASSERT_TRUE(unpack_release(veldra_test::make_tar_gz({
                                 {"./", Type::Folder, "", 0755},
                                 {"./a/b/file", Type::File, "content", 04755},
                                 {"a/link", Type::Symlink, "b/file"},
                                 {"a/b/up", Type::Symlink, "../link"},
                                 {"hard", Type::Hardlink, "a/b/file"},
                             }),
                             into));
  EXPECT_EQ(read_file(into / "a" / "link"), "content");
  EXPECT_EQ(read_file(into / "a" / "b" / "up"), "content");
  EXPECT_EQ(read_file(into / "hard"), "content");
  EXPECT_EQ(fs::status(into / "a" / "b" / "file").permissions() & fs::perms::mask, fs::perms(0755));
}

// The action kept for the exit, run in a child process because it ends the process.
TEST_F(AppInstall, TheExitActionInstallsRelaunchesAndEndsWithZero) {
  const fs::path started = dir_ / "started";
  // The new shell says it was started, with which arguments.
  write_file(dir_ / "next" / "libexec" / "veldra" / "veldra-desktop",
             "#!/bin/sh\necho \"$@\" > '" + started.string() + ".part'; mv '" + started.string() +
                 ".part' '" + started.string() + "'\n");
  const std::string release = veldra_test::pack_folder(dir_ / "next");
  for (bool relaunch : {false, true}) {
    fs::remove_all(root());
    veldra_test::make_installation(root(), "old");
    const PreparedInstall prepared{installation(), release, {"a.md", "--b"}, {}};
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
    if (relaunch) {
      ASSERT_TRUE(
          veldra_test::wait_until([&] { return fs::exists(started); }, std::chrono::seconds(30)));
      EXPECT_EQ(read_file(started), "a.md --b\n");
    } else {
      EXPECT_FALSE(fs::exists(started));
    }
  }
  // A failing install returns, and the exit goes on.
  const PreparedInstall broken{installation(), "not an archive", {}, {}};
  const pid_t child = fork();
  if (child == 0) {
    install_app_update_on_exit(broken, true);
    std::_Exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 3);
}
