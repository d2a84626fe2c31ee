// Update checks on the mock runtime against a local HTTPS server: one check at a time, what a
// check records and announces, the failure dialog, and the timing of automatic checks.
#include "update/update_checks.hpp"

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "core/data_files.hpp"
#include "core/state.hpp"
#include "main_window/main_windows.hpp"
#include "support/installation_tree.hpp"
#include "support/trickle_server.hpp"
#include "support/update_fixture.hpp"
#include "support/x11_tools.hpp"
#include "update/update_http.hpp"
#include "update/update_notices.hpp"
#include "update/update_threads.hpp"

using namespace veldra_desktop;
using namespace std::chrono_literals;
using nlohmann::json;
using veldra_test::UpdateTest;
namespace fs = std::filesystem;

namespace {

// Leaving out the notes means no notes at all, which is not the same as empty ones: a "latest"
// notice is expected without notes, while a prepared release that came without any is expected
// with "".
json notice(const std::string& kind, const std::string& version,
            std::optional<std::string> notes = std::nullopt) {
  return make_notice(kind, version, notes);
}

}  // namespace

using UpdateChecks = UpdateTest;

TEST_F(UpdateChecks, AutomaticRequestsAreDroppedWhileACheckRunsAndUserRequestsWait) {
  serve_manifest("0.1.8");
  ASSERT_TRUE(start());
  // The held package step keeps the first check running for as long as the test needs. The
  // manifest names the running version, so the check has no release to download and goes on to
  // that step.
  step_.hold();
  spawn_update_check(app(), false);
  ASSERT_TRUE(step_.wait_held(30s)) << "the first check never reached the package step";
  // A second automatic request finds the check running and ends without asking anything.
  spawn_update_check(app(), false);
  // The 1 leaves room for the held check's own thread. Waiting for none would time out here,
  // because that check cannot end before the release below.
  ASSERT_TRUE(update_threads_end(30s, 1)) << "the automatic request did not end";
  // A user's request waits for the running check, then runs its own.
  spawn_update_check(app(), true);
  // The waiter has to be registered before the step is released. Otherwise the first check could
  // finish before the user's request arrives, and the test would pass without any request having
  // waited.
  ASSERT_TRUE(rt().pump_until([this] { return waiting_update_checks(app()) == 1; }, 30s))
      << "the user's request did not wait";
  step_.release();
  ASSERT_TRUE(update_threads_end(60s));
  EXPECT_EQ(step_.calls(), 2);
  EXPECT_EQ(step_.most_at_once(), 1);
  // Two hits show that the user's check asks the endpoint again after its wait, and does not reuse
  // what the automatic check found.
  EXPECT_EQ(server_.hits(endpoint_one()), 2);
  // Only the user's check says there was nothing new.
  EXPECT_EQ(queued_notices(), std::vector<json>{notice("latest", "0.1.8")});
}

TEST_F(UpdateChecks, UserRequestsWhileACheckRunsShareOneWaiterAndOneAnswer) {
  // Linux lists one entry per live thread in /proc/self/task, so this counts the threads of the
  // whole test process, not just those of the updater.
  const auto threads = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  serve_manifest("0.1.8");
  ASSERT_TRUE(start());
  report("main-1");
  step_.hold();
  spawn_update_check(app(), false);
  ASSERT_TRUE(step_.wait_held(30s)) << "the first check never reached the package step";
  // The count is taken while the first check is held, so its thread is already included. If each
  // of the 200 requests kept a thread, the count would rise by about 200; the margin of 5 only
  // allows for unrelated threads.
  const std::size_t before = threads();
  for (int i = 0; i < 200; ++i) spawn_update_check(app(), true);
  EXPECT_LT(threads(), before + 5) << "waiting requests hold threads";
  EXPECT_EQ(waiting_update_checks(app()), 1u);
  step_.release();
  ASSERT_TRUE(update_threads_end(60s));
  // The held automatic check, then one check for all that waited, answered once.
  EXPECT_EQ(step_.calls(), 2);
  EXPECT_EQ(notices("main-1"), std::vector<json>{notice("latest", "0.1.8")});
  EXPECT_EQ(waiting_update_checks(app()), 0u);
  // The next request is a check of its own again.
  check(true);
  EXPECT_EQ(step_.calls(), 3);
}

// Runs a check against a server that never completes its answer, first for the manifest and then
// for the archive. Which part fails decides the dialog's title: not being able to check, or a
// failed update. The limit on the whole request is what bounds the wait.
TEST_F(UpdateChecks, ATricklingServerEndsTheUsersCheckInTheFailureDialog) {
  veldra_test::TrickleServer trickle;
  updates_.adjust_http = [ca = certificates_.ca_file](runtime::HttpSettings& s) {
    s.ca_file = ca;
    s.total_timeout = 1s;
  };
  auto& updater = ctx_->config.plugin_settings["updater"];
  // Start-up refuses a plain http endpoint unless this is set, as the UpdaterBlock test below
  // shows. The reference stays valid across both rounds because ctx_ is not replaced in this test.
  updater["dangerousInsecureTransportProtocol"] = true;
  struct Case {
    const char* what;
    bool manifest_trickles;  // else the archive does
    const char* title;
  };
  for (const Case& c :
       {Case{"manifest", true, "无法检查更新"}, Case{"archive", false, "更新失败"}}) {
    SCOPED_TRACE(c.what);
    if (c.manifest_trickles) {
      // The second address is there to catch a wrong fallback. It must get no request, since the
      // first endpoint did begin to answer.
      updater["endpoints"] = {trickle.url("/latest.json"), server_.url("/two/latest.json")};
    } else {
      updater["endpoints"] = {server_.url("/one/latest.json")};
      // Version 0.1.9 is newer than the running 0.1.8, so the check goes past the manifest and
      // starts the download, which is where this round has to fail.
      server_.serve(endpoint_one(), json{{"version", "0.1.9"},
                                         {"platforms",
                                          {{"linux-x86_64",
                                            {{"url", trickle.url("/release.tar.gz")},
                                             {"signature", veldra_test::base64("unused")}}}}}}
                                        .dump());
    }
    rt().set_executable_dir(installation() / "libexec" / "veldra");  // a fresh runtime's
    ASSERT_TRUE(start());
    rt().answer_message(false);
    check(true);
    ASSERT_FALSE(rt().dialog_titles().empty());
    EXPECT_EQ(rt().dialog_titles().back(), c.title);
    EXPECT_EQ(server_.hits("/two/latest.json"), 0) << "an answer that breaks off is the answer";
    EXPECT_FALSE(install_pending());
    // The trickling server lives through both rounds and its count adds up: one connection for the
    // manifest, then one more for the archive makes 2. A retry in either round would raise it.
    EXPECT_EQ(trickle.connections(), c.manifest_trickles ? 1 : 2);
    // The start is ended before the next round edits the endpoints, because the running App uses
    // the same context. The next start then reads the changed block.
    end_start();
  }
}

TEST_F(UpdateChecks, APreparedPackageIsAnnouncedAgainWithoutTheNetwork) {
  serve_manifest("0.1.8");
  step_.answer(std::optional<UiPackageUpdate>(UiPackageUpdate{13, "Build 13 notes"}));
  ASSERT_TRUE(start());
  report("main-1");
  check(false);
  const json ready = notice("ready", "0.1.8 (13)", "Build 13 notes");
  EXPECT_EQ(notices("main-1"), std::vector<json>{ready});
  EXPECT_EQ(read_json_file(data("update.json")),
            (json{{"build", 13}, {"notes", "Build 13 notes"}, {"version", "0.1.8"}}));

  // With the file gone, the repeated announcements can only come from what the running program
  // remembers. The check at the end that it is still absent shows that announcing again does not
  // write it again.
  fs::remove(data("update.json"));
  const int asked = server_.hits(endpoint_one());
  check(true);
  check(false);
  // Two entries, not three: notices() gives what arrived since it was last read, and the first
  // announcement was read above. Both the user's and the automatic check repeat the notice.
  EXPECT_EQ(notices("main-1"), (std::vector<json>{ready, ready}));
  EXPECT_EQ(server_.hits(endpoint_one()), asked);
  EXPECT_EQ(step_.calls(), 1);
  EXPECT_FALSE(fs::exists(data("update.json")));
  EXPECT_TRUE(rt().dialog_titles().empty());
}

TEST_F(UpdateChecks, NothingNewTellsOnlyTheUser) {
  // Semantic versioning ignores build metadata when ordering versions, so 0.1.8+1 is not newer
  // than 0.1.8. No release is downloaded and the check goes on to the package step.
  serve_manifest("0.1.8+1", "not newer");
  // The scripted answers are used in order, one per check: nothing for the automatic check, an
  // error for the user's first and nothing for the user's second.
  step_.answer(std::optional<UiPackageUpdate>());
  step_.answer(Error{ErrorKind::Signature, "a package whose failure nobody sees"});
  step_.answer(std::optional<UiPackageUpdate>());
  ASSERT_TRUE(start());
  report("main-1");
  check(false);
  EXPECT_TRUE(notices("main-1").empty());
  check(true);  // a failed package step counts as nothing new
  check(true);
  // Both user checks report the running version, 0.1.8, and not the manifest's 0.1.8+1. The error
  // from the package step gives the same notice as an empty answer and opens no dialog.
  EXPECT_EQ(notices("main-1"),
            (std::vector<json>{notice("latest", "0.1.8"), notice("latest", "0.1.8")}));
  EXPECT_EQ(step_.calls(), 3);
  EXPECT_FALSE(fs::exists(data("update.json")));
  EXPECT_FALSE(install_pending());
  EXPECT_TRUE(rt().dialog_titles().empty());
}

TEST_F(UpdateChecks, WithAPackageActiveTheLatestNoticeNamesItsBuild) {
  // The package folder and its "ready" state are written before the start, so that build 12 is
  // already in use when the check runs and the notice can read "0.1.8 (12)".
  veldra_test::write_file(data("ui") / "0.1.8-12" / "mac.dc.html", "build 12");
  ASSERT_TRUE(write_json_file(data("ui") / "state.json", json{{"0.1.8-12", "ready"}}));
  serve_manifest("0.1.8");
  ASSERT_TRUE(start());
  check(true);
  EXPECT_EQ(queued_notices(), std::vector<json>{notice("latest", "0.1.8 (12)")});
}

TEST_F(UpdateChecks, NoticesGoToTheFocusedReportedPageOrWaitInOrder) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(create_main_window(app(), root_ / "second", 0));
  // Before any page has reported, every notice waits, also one made at start-up.
  queue_update_notice(app(), notice("new", "0.1.8", "start-up"));
  deliver_update_notice(app(), notice("ready", "0.1.9", "one"));
  deliver_update_notice(app(), notice("latest", "0.1.8"));
  EXPECT_TRUE(notices("main-1").empty());
  report("main-2");
  // The first page to report receives the whole backlog, oldest first, including the start-up
  // notice that was put straight into the queue. It is handed over once, so main-1 gets nothing
  // when it reports later.
  EXPECT_EQ(notices("main-2"),
            (std::vector<json>{notice("new", "0.1.8", "start-up"), notice("ready", "0.1.9", "one"),
                               notice("latest", "0.1.8")}));
  EXPECT_TRUE(queued_notices().empty());
  report("main-1");
  EXPECT_TRUE(notices("main-1").empty());

  // The last focused window when its page has reported, else the first that has.
  lock_state(app())->last_focused = "main-1";
  deliver_update_notice(app(), notice("latest", "a"));
  {
    // The braces release the state lock before the next delivery, which has to read the same state
    // to choose a window.
    auto state = lock_state(app());
    // A null page state stands for a page that has not reported. Although main-1 is still the last
    // focused window, notice "b" therefore goes to main-2.
    state->windows["main-1"].page_state = nullptr;
  }
  deliver_update_notice(app(), notice("latest", "b"));
  EXPECT_EQ(notices("main-1"), std::vector<json>{notice("latest", "a")});
  EXPECT_EQ(notices("main-2").back(), notice("latest", "b"));

  // A chosen window the runtime no longer has: the notice waits.
  {
    auto state = lock_state(app());
    // Indexing the map creates an entry for main-9, so the state knows a focused, reported window
    // that the runtime never made. Notice "c" is queued and not passed on to main-2, although that
    // page has reported.
    state->windows["main-9"].page_state = json::object();
    state->last_focused = "main-9";
  }
  deliver_update_notice(app(), notice("latest", "c"));
  EXPECT_EQ(queued_notices(), std::vector<json>{notice("latest", "c")});
}

TEST_F(UpdateChecks, UnreachableEndpointsShowTheDialogToTheUserOnly) {
  // Neither endpoint has a manifest.
  ASSERT_TRUE(start());
  check(false);
  EXPECT_TRUE(rt().dialog_titles().empty());
  // The dialog's answer is set before the check because the dialog opens while check() runs.
  // Answering false opens nothing, while true opens the download page.
  rt().answer_message(false);
  check(true);
  EXPECT_EQ(rt().dialog_titles(), std::vector<std::string>{"无法检查更新"});
  EXPECT_TRUE(opened_.empty());
  rt().answer_message(true);
  check(true);
  EXPECT_EQ(opened_, std::vector<std::string>{DOWNLOAD_PAGE});
  // Both endpoints were asked each time; the package was never tried.
  EXPECT_EQ(server_.hits("/two/latest.json"), 3);
  EXPECT_EQ(step_.calls(), 0);
  EXPECT_TRUE(queued_notices().empty());
}

TEST_F(UpdateChecks, EndpointsAreAskedInOrderUntilOneAnswers) {
  server_.serve("/two/latest.json", release_manifest("0.1.8", {}, "c2ln"));
  ASSERT_TRUE(start());
  check(true);  // the first has nothing: the second answers, nothing newer
  EXPECT_EQ(queued_notices(), std::vector<json>{notice("latest", "0.1.8")});
  // The cut-off JSON arrives as a successful answer, so it ends the search. Only an endpoint that
  // has nothing to give passes the question on, which is why the second one stays at its single
  // hit from the first check.
  server_.serve(endpoint_one(), "{\"version\": ");
  rt().answer_message(false);  // the dialog's second button
  check(true);                 // the first answers with a broken manifest: that is the answer
  EXPECT_EQ(rt().dialog_titles(), std::vector<std::string>{"无法检查更新"});
  EXPECT_EQ(server_.hits("/two/latest.json"), 1);
  EXPECT_EQ(step_.calls(), 1);
}

TEST_F(UpdateChecks, ANewerReleaseIsDownloadedVerifiedAndKeptForTheExit) {
  fs::path next = root_ / "next";
  veldra_test::make_installation(next, "new");
  serve_release("0.1.9", veldra_test::pack_folder(next), "What is new in 0.1.9");
  ASSERT_TRUE(start());
  report("main-1");
  check(false);
  EXPECT_TRUE(install_pending());
  EXPECT_EQ(server_.hits("/release.tar.gz"), 1);
  EXPECT_EQ(notices("main-1"), std::vector<json>{notice("ready", "0.1.9", "What is new in 0.1.9")});
  // A null build marks a whole release. A prepared interface package has its build number here
  // instead, as with build 13 above.
  EXPECT_EQ(read_json_file(data("update.json")),
            (json{{"build", nullptr}, {"notes", "What is new in 0.1.9"}, {"version", "0.1.9"}}));
  // Once a newer release has been found, the package step is not run at all.
  EXPECT_EQ(step_.calls(), 0);
  EXPECT_TRUE(rt().dialog_titles().empty());
  // Nothing is installed before the exit.
  EXPECT_EQ(veldra_test::read_file(installation() / "share" / "veldra" / "marker"), "old");
}

TEST_F(UpdateChecks, AReleaseWithoutNotesAnnouncesEmptyNotes) {
  fs::path next = root_ / "next";
  veldra_test::make_installation(next, "new");
  serve_release("1.0.0-rc.1", veldra_test::pack_folder(next));
  ASSERT_TRUE(start());
  check(true);
  // Missing notes turn into an empty string in both the notice and "update.json", not into null.
  // The version also shows that a pre-release counts as newer: 1.0.0-rc.1 comes after 0.1.8.
  EXPECT_EQ(queued_notices(), std::vector<json>{notice("ready", "1.0.0-rc.1", "")});
  EXPECT_EQ(read_json_file(data("update.json"))["notes"], "");
}

TEST_F(UpdateChecks, AReleaseThatDoesNotVerifyIsNotKept) {
  fs::path next = root_ / "next";
  veldra_test::make_installation(next, "new");
  const std::string archive = veldra_test::pack_folder(next);
  const auto other = veldra_test::make_minisign_key(root_ / "keys", "other");
  struct Case {
    std::string name;
    std::function<void()> serve;
  };
  // Each case serves version 0.1.9 with one thing wrong. A signature that fits the bytes is not
  // enough: its trusted comment must also name exactly the offered version, so 0.1.10 and even
  // 0.1.9+1 are refused.
  const Case cases[] = {
      {"signed by another key", [&] { serve_release("0.1.9", archive, {}, "", &other); }},
      {"signed for another version", [&] { serve_release("0.1.9", archive, {}, "0.1.10"); }},
      {"signed for the version with build metadata",
       [&] { serve_release("0.1.9", archive, {}, "0.1.9+1"); }},
      {"signature over other bytes",
       [&] {
         // The archive is signed and served first, then replaced by one that is a byte longer. The
         // manifest still carries the signature of the shorter bytes.
         serve_release("0.1.9", archive);
         server_.serve("/release.tar.gz", archive + "x");
       }},
      {"no version in the trusted comment",
       [&] {
         // The signature is made with the fixture's own key over the very bytes served, so the
         // lack of a version in the trusted comment is all that can make this release fail.
         const fs::path file = root_ / "plain.tar.gz";
         veldra_test::write_file(file, archive);
         server_.serve("/release.tar.gz", archive);
         server_.serve(endpoint_one(),
                       release_manifest("0.1.9", {},
                                        veldra_test::base64(veldra_test::minisign_sign(
                                            key_, file, "timestamp:1\tfile:plain.tar.gz"))));
       }},
      {"signature not base64",
       [&] {
         serve_release("0.1.9", archive);
         server_.serve(endpoint_one(), release_manifest("0.1.9", {}, "not base64!"));
       }},
      {"archive missing",
       [&] {
         serve_release("0.1.9", archive);
         server_.serve("/release.tar.gz", "", 404);
       }},
  };
  ASSERT_TRUE(start());
  std::size_t dialogs = 0;
  for (const auto& c : cases) {
    c.serve();
    check(false);  // quietly
    EXPECT_EQ(rt().dialog_titles().size(), dialogs) << c.name;
    rt().answer_message(false);
    check(true);
    // The count must rise by exactly one per case. The automatic check just before has to leave it
    // alone, so the seven cases end with seven dialogs, all from the user's checks.
    ASSERT_EQ(rt().dialog_titles().size(), ++dialogs) << c.name;
    EXPECT_EQ(rt().dialog_titles().back(), "更新失败") << c.name;
    EXPECT_FALSE(install_pending()) << c.name;
  }
  EXPECT_FALSE(fs::exists(data("update.json")));
  EXPECT_TRUE(queued_notices().empty());
  EXPECT_EQ(step_.calls(), 0);
}

// Signed for the right version, yet no release this machine can run: nothing is kept or
// announced, and nothing unpacked.
TEST_F(UpdateChecks, AReleaseWithoutProgramsForThisMachineIsNotKept) {
  const fs::path next = root_ / "next";
  const fs::path shell = next / "libexec" / "veldra" / "veldra-desktop";
  // The shell's machine number (e_machine) changed to another processor's.
  auto foreign_shell = [&] {
    std::string program = veldra_test::read_file(shell);
    // In an ELF header the field takes bytes 18 and 19, low byte first here, so 62 is stored as 3e
    // 00 and 183 as b7 00. Swapping one for the other gives a foreign program on either kind of
    // build machine.
    const std::uint16_t other = program[18] == 62 ? 183 : 62;  // x86-64 and arm64
    program[18] = static_cast<char>(other & 0xff);
    program[19] = static_cast<char>(other >> 8);
    veldra_test::write_file(shell, program);
  };
  struct Case {
    std::string name;
    std::function<void()> change;  // to a whole installation in next
  };
  const Case cases[] = {
      {"an interface package",
       [&] {
         fs::remove_all(next);
         veldra_test::write_file(next / "ui" / "mac.dc.html", "<!doctype html>");
       }},
      {"a shell for another processor", foreign_shell},
      {"no engine", [&] { fs::remove(next / "libexec" / "veldra" / "veldra"); }},
      {"a shell that is a script", [&] { veldra_test::write_file(shell, "#!/bin/sh\n"); }},
  };
  ASSERT_TRUE(start());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is rebuilt for every case so that one change does not carry over to the next. The
    // changes need a complete installation in place: the foreign shell, for example, is made by
    // editing the existing one.
    fs::remove_all(next);
    veldra_test::make_installation(next, "new");
    c.change();
    // Packing and signing come after the change, so the signature covers the altered content. The
    // refusal then has to come from looking at what the archive holds.
    serve_release("0.1.9", veldra_test::pack_folder(next));
    rt().answer_message(false);
    check(true);
    ASSERT_FALSE(rt().dialog_titles().empty());
    EXPECT_EQ(rt().dialog_titles().back(), "更新失败");
    EXPECT_FALSE(install_pending());
  }
  EXPECT_EQ(rt().dialog_titles().size(), std::size(cases));
  EXPECT_FALSE(fs::exists(data("update.json")));
  EXPECT_TRUE(queued_notices().empty());
  EXPECT_EQ(veldra_test::read_file(installation() / "share" / "veldra" / "marker"), "old");
}

TEST_F(UpdateChecks, AnInstallationThatCannotReplaceItselfDownloadsNothing) {
  fs::path next = root_ / "next";
  veldra_test::make_installation(next, "new");
  serve_release("0.1.9", veldra_test::pack_folder(next));
  struct Case {
    std::string name;
    fs::path programs;
    std::function<void()> prepare;
  };
  // The cases share one installation and run in this order. Each preparation removes the folder
  // that made the previous case fail, so that a refusal is due to its own obstacle and not to one
  // left behind.
  const Case cases[] = {
      // Like /usr, where the system's package manager put it: shared with other programs.
      {"shared folder", installation() / "libexec" / "veldra",
       [&] { fs::create_directories(installation() / "lib" / "other"); }},
      {"other programs beside the engine", installation() / "libexec" / "veldra",
       [&] {
         fs::remove_all(installation() / "lib");
         fs::create_directories(installation() / "libexec" / "other");
       }},
      // Our own documentation folder is ours; another program's beside it is not.
      {"another program's documentation", installation() / "libexec" / "veldra",
       [&] {
         fs::remove_all(installation() / "libexec" / "other");
         fs::create_directories(installation() / "share" / "doc" / "veldra-desktop");
         fs::create_directories(installation() / "share" / "doc" / "other");
       }},
      {"a build folder", root_ / "bin", [] {}},
  };
  ASSERT_TRUE(start());
  for (const auto& c : cases) {
    c.prepare();
    rt().set_executable_dir(c.programs);
    rt().answer_message(false);
    check(true);
    ASSERT_FALSE(rt().dialog_titles().empty()) << c.name;
    EXPECT_EQ(rt().dialog_titles().back(), "更新失败") << c.name;
  }
  EXPECT_EQ(rt().dialog_titles().size(), std::size(cases));
  // Replacing the installation is ruled out before the download begins, so the archive is not
  // requested even though the release is newer and properly signed.
  EXPECT_EQ(server_.hits("/release.tar.gz"), 0);
  EXPECT_FALSE(install_pending());
  EXPECT_FALSE(fs::exists(data("update.json")));
}

TEST_F(UpdateChecks, AutomaticChecksFollowTheClockAndTheSetting) {
  serve_manifest("0.1.8");
  ASSERT_TRUE(start());
  // Tasks due at the same time run in the order scheduled: a marker scheduled after the
  // checks' timers runs after them, so by then any check they start has been spawned.
  auto after = [&](std::chrono::milliseconds delay) {
    // The promise is captured by reference, so this function must not return before the timer has
    // run. Waiting on the future ensures that unless the wait itself times out.
    std::promise<void> ran;
    auto done = ran.get_future();
    (void)rt().timers().after(delay, [&ran] { ran.set_value(); });
    // The clock moves only after the marker has been scheduled. The other way round, the marker
    // would be due a further delay later and the wait would not end.
    clock_.advance(delay);
    ASSERT_TRUE(rt().pump_until_ready(done, 30s));
    ASSERT_TRUE(update_threads_end(60s));
  };
  after(DAILY_CHECK_PERIOD - 1ms);
  EXPECT_EQ(server_.hits(endpoint_one()), 0);
  after(1ms);  // 24 hours after start
  EXPECT_EQ(server_.hits(endpoint_one()), 1);

  // Read afresh every time.
  store_web_storage(*lock_state(app()), "veldra-settings", R"({"autoUpdate": false})");
  after(DAILY_CHECK_PERIOD);
  EXPECT_EQ(server_.hits(endpoint_one()), 1);
  report("main-1");  // the first report: the first check would come 3 s later
  // The first check's time passes while the setting is off, and that check is dropped rather than
  // postponed: the count stays at 1.
  after(FIRST_CHECK_DELAY);
  EXPECT_EQ(server_.hits(endpoint_one()), 1);
  // A user's request is not an automatic one.
  check(true);
  EXPECT_EQ(server_.hits(endpoint_one()), 2);

  store_web_storage(*lock_state(app()), "veldra-settings", R"({"autoUpdate": true})");
  // The clock goes from 48 h 3 s to 72 h 3 s after the start, which takes in one daily check, at
  // 72 h. The count rises from 2 to 3, so turning the setting off did not stop the daily timer.
  after(DAILY_CHECK_PERIOD);
  EXPECT_EQ(server_.hits(endpoint_one()), 3);
}

TEST_F(UpdateChecks, TheFirstReportStartsOneCheckThreeSecondsLater) {
  serve_manifest("0.1.8");
  ASSERT_TRUE(start());
  ASSERT_TRUE(create_main_window(app(), root_ / "second", 0));
  auto after = [&](std::chrono::milliseconds delay) {
    std::promise<void> ran;
    auto done = ran.get_future();
    (void)rt().timers().after(delay, [&ran] { ran.set_value(); });
    clock_.advance(delay);
    ASSERT_TRUE(rt().pump_until_ready(done, 30s));
    ASSERT_TRUE(update_threads_end(60s));
  };
  // Ten seconds is well over the three-second delay, so no hit here means that the delay counts
  // from the first report and not from the start.
  after(10s);
  EXPECT_EQ(server_.hits(endpoint_one()), 0);  // no page has reported
  report("main-1");
  report("main-2");
  report("main-1");
  // Reports from a second page, and again from the first, neither restart the delay nor add
  // checks. One millisecond short of it there is no hit, then exactly one.
  after(FIRST_CHECK_DELAY - 1ms);
  EXPECT_EQ(server_.hits(endpoint_one()), 0);
  after(1ms);
  EXPECT_EQ(server_.hits(endpoint_one()), 1);
  // An hour more keeps the total far below 24 hours, so a second hit could not be blamed on the
  // daily check.
  after(1h);
  EXPECT_EQ(server_.hits(endpoint_one()), 1);
}

TEST_F(UpdateChecks, TheUsersAutoUpdateSetting) {
  struct Case {
    std::optional<json> entry;  // the "veldra-settings" value; none: no entry
    bool enabled;
  };
  // Automatic checks are off in just one situation: the entry is a string holding a JSON object
  // whose autoUpdate is the boolean false. Anything absent, unreadable or of another type leaves
  // them on, so damaged settings do not stop updates.
  const Case cases[] = {
      {std::nullopt, true},
      {json(R"({"autoUpdate": false})"), false},
      {json(R"({"theme": "dark", "autoUpdate": false})"), false},
      {json(R"({"autoUpdate": true})"), true},
      {json(R"({"autoUpdate": "false"})"), true},
      {json(R"({"autoUpdate": 0})"), true},
      {json(R"({"autoUpdate": null})"), true},
      {json(R"({"theme": "dark"})"), true},
      {json(R"({"autoUpdate": false)"), true},  // not JSON
      {json("false"), true},
      {json(R"([{"autoUpdate": false}])"), true},
      {json{{"autoUpdate", false}}, true},  // not a string
      {json(false), true},
  };
  ASSERT_TRUE(start());
  for (const auto& c : cases) {
    {
      // The lock is limited to this block because auto_update_enabled is given the App and has to
      // read the same state itself.
      auto state = lock_state(app());
      store_web_storage(*state, "veldra-settings", c.entry ? *c.entry : json());
    }
    EXPECT_EQ(auto_update_enabled(app()), c.enabled) << (c.entry ? c.entry->dump() : "none");
  }
}

TEST_F(UpdateChecks, TheCheckCommandRepliesAtOnceAndChecksForTheUser) {
  serve_manifest("0.1.8");
  ASSERT_TRUE(start());
  // While the step is held the check cannot finish, so a reply that arrives now cannot have waited
  // for it.
  step_.hold();
  auto reply = rt().invoke("main-1", "check_update");
  rt().pump_until([&] { return reply.wait_for(0s) == std::future_status::ready; });
  ASSERT_EQ(reply.wait_for(0s), std::future_status::ready) << "the reply waited for the check";
  auto outcome = reply.get();
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_TRUE(outcome.value.is_null());
  ASSERT_TRUE(step_.wait_held(30s));
  step_.release();
  ASSERT_TRUE(update_threads_end(60s));
  // A "latest" notice is proof that the command started a user's check, since an automatic one
  // says nothing when there is nothing new.
  EXPECT_EQ(queued_notices(), std::vector<json>{notice("latest", "0.1.8")});
}

// The facility is set up from the updater block at start-up; a block it cannot use ends it.
class UpdaterBlock : public veldra_test::ShellTest {};

TEST_F(UpdaterBlock, IsCheckedAtStartUp) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    bool starts;
  };
  // One bad endpoint is enough to stop the start, even beside a good one: the http case changes
  // just the second entry. Key cases cover text that is not base64 as well as base64 that holds no
  // minisign key.
  const Case cases[] = {
      {"as configured, with its extra uiEndpoints", [](json&) {}, true},
      {"plain http endpoint", [](json& u) { u["endpoints"][1] = "http://example.test/l.json"; },
       false},
      {"plain http allowed",
       [](json& u) {
         u["endpoints"][1] = "http://example.test/l.json";
         u["dangerousInsecureTransportProtocol"] = true;
       },
       true},
      {"no endpoints", [](json& u) { u["endpoints"] = json::array(); }, false},
      {"an endpoint that is no text", [](json& u) { u["endpoints"][0] = 7; }, false},
      {"no key", [](json& u) { u.erase("pubkey"); }, false},
      {"a key that is no base64", [](json& u) { u["pubkey"] = "not base64"; }, false},
      {"a key that is no minisign key", [](json& u) { u["pubkey"] = "aGVsbG8="; }, false},
      {"no block at all", [](json& u) { u = nullptr; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    end_start();  // the previous start's App still uses its context
    // A context built anew for each case keeps one case's damage to the updater block out of the
    // next.
    ctx_ = std::make_unique<AppContext>(build_app_config(splash_assets()));
    c.change(ctx_->config.plugin_settings["updater"]);
    EXPECT_EQ(start().ok(), c.starts);
    if (c.starts) {
      // A start that succeeded is asked to exit and pumped so that it can handle the request. A
      // refused start has nothing running to ask.
      rt().request_exit(std::nullopt);
      rt().pump();
    }
  }
}
