// The application update end to end: an installed tree in a temporary folder, a release of
// it signed at test time on a local HTTPS server, a user-initiated check from the page that
// downloads it, and the install at exit: after quitting, after a restart request (the new
// program starts), with a failure at the swap (the old one runs on), and killed at each
// step (one whole installation stays, and the next start clears what is beside it).
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "core/data_files.hpp"
#include "support/file_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"
#include "support/tree_snapshot.hpp"
#include "support/trickle_server.hpp"
#include "support/x11_tools.hpp"

using namespace veldra_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

class AppUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    auto installed = run_command("DESTDIR=" + quoted(dir_ / "stage") +
                                 " '" VELDRA_CMAKE_COMMAND "' --install '" VELDRA_BUILD_DIR
                                 "' --prefix /opt/veldra 2>&1");
    ASSERT_EQ(installed.status, 0) << installed.out;
    // The installed program is the shell built to take this test's endpoint and key.
    fs::copy_file(fs::path(VELDRA_BUILD_DIR) / "fixtures" / "veldra-desktop-update-e2e",
                  root() / "libexec" / "veldra" / "veldra-desktop",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(
        fs::path(VELDRA_SOURCE_DIR) / "tests" / "e2e" / "fixtures" / "update_ui" / "win.dc.html",
        root() / "share" / "veldra" / "ui" / "win.dc.html", fs::copy_options::overwrite_existing);
    old_tree_ = tree_snapshot(root());

    // The release: the same tree, whose interface says it is the new one.
    auto copied = run_command("cp -a " + quoted(root()) + " " + quoted(dir_ / "next"));
    ASSERT_EQ(copied.status, 0) << copied.out;
    write_file(dir_ / "next" / "share" / "veldra" / "ui" / "release.txt", "new");
    const fs::path archive = dir_ / "release.tar.gz";
    auto packed =
        run_command("tar -czf " + quoted(archive) + " -C " + quoted(dir_ / "next") + " .");
    ASSERT_EQ(packed.status, 0) << packed.out;
    key_ = make_minisign_key(dir_ / "keys", "update");
    const std::string signature = minisign_sign(key_, archive, "timestamp:0\tversion:0.1.9");

    certificates_ = make_test_certificates(dir_.path(), "server");
    server_ = std::make_unique<FileServer>(&certificates_);
    server_->serve("/release.tar.gz", read_file(archive));
    server_->serve(
        "/latest.json",
        json{{"version", "0.1.9"},
             {"notes", "The new one."},
             {"platforms",
              {{"linux-x86_64",
                {{"url", server_->url("/release.tar.gz")}, {"signature", base64(signature)}}}}}}
            .dump());
  }

  fs::path root() { return dir_ / "stage" / "opt" / "veldra"; }
  fs::path shell() { return root() / "libexec" / "veldra" / "veldra-desktop"; }
  fs::path data_dir() { return dir_ / "data" / "app.veldra.desktop"; }
  fs::path steps_file() { return dir_ / "install-steps"; }

  std::map<std::string, std::string> environment(const std::string& fault = "",
                                                 const std::string& kill_at = "") {
    return {{"XDG_DATA_HOME", (dir_ / "data").string()},
            {"LANGUAGE", "en_US"},
            {"LC_ALL", ""},
            {"LANG", "C.UTF-8"},
            {"VELDRA_TEST_UPDATE_ENDPOINT", server_->url("/latest.json")},
            {"VELDRA_TEST_UPDATE_PUBKEY", key_.pubkey},
            {"VELDRA_TEST_UPDATE_CA", certificates_.ca_file.string()},
            {"VELDRA_TEST_INSTALL_FAULT", fault},
            {"VELDRA_TEST_INSTALL_KILL", kill_at},
            {"VELDRA_TEST_INSTALL_STEPS", steps_file().string()}};
  }

  // The installed program on a document in the folder `role` ("quit" or "restart").
  std::unique_ptr<Program> launch(const std::string& role, const std::string& fault = "",
                                  const std::string& kill_at = "") {
    write_file(dir_ / "docs" / role / "a.md", "# a");
    return std::make_unique<Program>(
        root() / "bin" / "veldra-desktop",
        std::vector<std::string>{(dir_ / "docs" / role / "a.md").string()},
        environment(fault, kill_at));
  }

  // Everything beside the installation folder: nothing is left there after an install.
  std::vector<std::string> beside() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root().parent_path()))
      if (e.path() != root()) out.push_back(e.path().filename().string());
    return out;
  }

  // Processes running the installed shell.
  std::vector<pid_t> shells() {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      std::error_code link;
      const fs::path exe = fs::read_symlink(e.path() / "exe", link);
      if (!link && exe == shell() && process_alive(std::stoi(e.path().filename().string())))
        out.push_back(std::stoi(e.path().filename().string()));
    }
    return out;
  }

  TempDir dir_;
  std::map<std::string, std::string> old_tree_;
  MinisignKey key_;
  TestCertificates certificates_;
  std::unique_ptr<FileServer> server_;
};

}  // namespace

TEST_F(AppUpdate, QuittingInstallsTheDownloadedRelease) {
  auto app = launch("quit");
  ASSERT_TRUE(wait_for_window("^old ready 0\\.1\\.9$", app->pid(), 90s))
      << "the check never announced the release";
  EXPECT_EQ(server_->hits("/release.tar.gz"), 1);
  EXPECT_EQ(read_file(root() / "share" / "veldra" / "ui" / "release.txt"), "");
  EXPECT_EQ(app->terminate(60s), 0);
  EXPECT_EQ(read_file(root() / "share" / "veldra" / "ui" / "release.txt"), "new");
  EXPECT_EQ(tree_snapshot(root()), tree_snapshot(dir_ / "next"));
  EXPECT_TRUE(beside().empty());
  EXPECT_TRUE(shells().empty()) << "an ordinary exit started the program again";
  EXPECT_EQ(read_file(steps_file()), "unpack\ncheck\nsync\nexchange\nremove-old\n");
  EXPECT_EQ(veldra_desktop::read_json_file(data_dir() / "update.json"),
            (json{{"build", nullptr}, {"notes", "The new one."}, {"version", "0.1.9"}}));
}

TEST_F(AppUpdate, ARestartRequestStartsTheNewProgram) {
  // The started program outlives ours: it becomes this test's child, to be ended here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto app = launch("restart");
  ASSERT_TRUE(wait_for_window("^old ready 0\\.1\\.9$", app->pid(), 90s));
  ASSERT_TRUE(wait_until([&] { return !app->running(); }, 60s)) << "the restart never ended it";
  EXPECT_EQ(app->terminate(0s), 0);
  std::vector<pid_t> started;
  ASSERT_TRUE(wait_until([&] { return !(started = shells()).empty(); }, 30s));
  ASSERT_EQ(started.size(), 1u);
  const pid_t again = started.front();
  EXPECT_NE(again, app->pid());
  EXPECT_TRUE(wait_for_window("^new again$", again, 90s)) << "the new program never showed";
  EXPECT_EQ(read_file(root() / "share" / "veldra" / "ui" / "release.txt"), "new");
  EXPECT_TRUE(beside().empty());
  kill(again, SIGTERM);
  int status = 0;
  EXPECT_EQ(waitpid(again, &status, 0), again);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(AppUpdate, AFailureAtTheSwapLeavesTheOldInstallationRunning) {
  // The synced new folder cannot take the installation's name.
  auto app = launch("restart", "exchange");
  ASSERT_TRUE(wait_for_window("^old ready 0\\.1\\.9$", app->pid(), 90s));
  // The install fails, so the program's own restart runs the old program again.
  EXPECT_TRUE(wait_for_window("^old again$", app->pid(), 90s));
  // It got as far as the swap, and removed the new folder.
  EXPECT_EQ(read_file(steps_file()), "unpack\ncheck\nsync\nexchange\n");
  EXPECT_EQ(tree_snapshot(root()), old_tree_);
  EXPECT_TRUE(beside().empty());
  EXPECT_EQ(app->terminate(60s), 0);
  EXPECT_EQ(tree_snapshot(root()), old_tree_);
}

TEST_F(AppUpdate, AKillAtAnyStepOfTheInstallLeavesOneWholeInstallation) {
  const auto new_tree = tree_snapshot(dir_ / "next");
  auto copied = run_command("cp -a " + quoted(root()) + " " + quoted(dir_ / "old"));
  ASSERT_EQ(copied.status, 0) << copied.out;
  struct Case {
    const char* kill_at;
    bool swapped;  // killed after the one rename
  };
  const Case cases[] = {{"unpack", false},
                        {"check", false},
                        {"sync", false},
                        {"exchange", false},
                        {"remove-old", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kill_at);
    fs::remove_all(root().parent_path());
    fs::create_directories(root().parent_path());
    copied = run_command("cp -a " + quoted(dir_ / "old") + " " + quoted(root()));
    ASSERT_EQ(copied.status, 0) << copied.out;
    fs::remove_all(dir_ / "data");
    fs::remove(steps_file());

    auto app = launch("quit", "", c.kill_at);
    ASSERT_TRUE(wait_for_window("^old ready 0\\.1\\.9$", app->pid(), 90s));
    EXPECT_EQ(app->terminate(60s), 128 + SIGKILL);
    EXPECT_TRUE(read_file(steps_file()).ends_with(std::string(c.kill_at) + "\n"));
    EXPECT_EQ(tree_snapshot(root()), c.swapped ? new_tree : old_tree_);
    EXPECT_EQ(beside().size(), 1u);

    // The next start, of whichever program is installed now.
    auto next = launch("quit");
    EXPECT_TRUE(wait_for_window(c.swapped ? "^new " : "^old ", next->pid(), 90s));
    EXPECT_TRUE(wait_until([&] { return beside().empty(); }, 60s)) << "leftovers stayed";
    next->terminate(60s);
  }
}

TEST_F(AppUpdate, EndingTheProgramDuringASlowDownloadIsCleanAndPrompt) {
  TrickleServer trickle;
  server_->serve(
      "/latest.json",
      json{{"version", "0.1.9"},
           {"platforms",
            {{"linux-x86_64",
              {{"url", trickle.url("/release.tar.gz")}, {"signature", base64("unused")}}}}}}
          .dump());
  write_file(dir_ / "docs" / "slow" / "a.md", "# a");
  auto env = environment();
  env["VELDRA_TEST_UPDATE_INSECURE"] = "1";
  // A sanitizer report goes to a file of its own, so the test sees it.
  const fs::path reports = dir_ / "sanitizer";
  fs::create_directories(reports);
  env["ASAN_OPTIONS"] =
      "detect_leaks=0:detect_odr_violation=0:log_path=" + (reports / "asan").string();
  env["UBSAN_OPTIONS"] = "log_path=" + (reports / "ubsan").string();
  Program app(root() / "bin" / "veldra-desktop", {(dir_ / "docs" / "slow" / "a.md").string()}, env);
  ASSERT_TRUE(wait_until([&] { return trickle.connections() > 0; }, 90s))
      << "the check never began the download";
  // An upper bound on hanging, not a measure: the stopped download ends in about a second.
  EXPECT_EQ(app.terminate(30s), 0);
  for (const auto& report : fs::directory_iterator(reports))
    ADD_FAILURE() << report.path() << ":\n" << read_file(report.path());
}
