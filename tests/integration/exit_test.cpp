/*
 * Takes the desktop shell through its ways of ending and checks what is left afterwards: engine
 * processes, saved window geometry, a pending install, timers, pool tasks and threads. Most tests
 * start the shell through the fixture, ask for an exit, pump until the loop has ended and then
 * look at files, state or processes. One check needs a real process end, so a test runs this same
 * binary again with a filter for a disabled test, hands it a folder through an environment
 * variable and reads the process ids it left there. The finish_exit tests pass in their own pause
 * function, so rounds are counted instead of slept.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/app_main.hpp"
#include "core/data_files.hpp"
#include "core/state.hpp"
#include "main_window/main_windows.hpp"
#include "runtime/process.hpp"
#include "support/shell_fixture.hpp"
#include "support/x11_tools.hpp"
#include "update/update_threads.hpp"

using namespace veldra_desktop;
using veldra_test::ShellTest;
namespace fs = std::filesystem;

using Exit = ShellTest;
using FinishExit = ShellTest;

namespace {
// What the install action reports back. Both start false, so relaunch means something only when
// ran is true as well.
struct InstallProbe {
  bool ran = false;
  bool relaunch = false;
};
// Puts an action in the pending install slot under the slot's mutex. The action keeps a reference
// to the probe, so the probe must live until the action has run or been replaced.
void set_install(App& app, InstallProbe& probe) {
  std::lock_guard lock(app.PENDING_APP_INSTALL.mutex);
  app.PENDING_APP_INSTALL.action = [&probe](bool relaunch) {
    probe.ran = true;
    probe.relaunch = relaunch;
  };
}
}  // namespace

TEST_F(Exit, StopsEveryEngineAtOnce) {
  install_ui();
  install_engine_script("exec sleep 30");
  // Time stands still: no delayed stop can be what ends the engines.
  use_manual_clock();
  ASSERT_TRUE(start());
  ASSERT_TRUE(create_main_window(app(), root_ / "b", 0));
  {
    auto state = lock_state(app());
    ASSERT_EQ(state->windows.size(), 2u);
    // Without an engine behind both windows, the wait for no children at the end would pass
    // without proving anything.
    for (auto& [label, entry] : state->windows) ASSERT_TRUE(entry.engine) << label;
  }
  rt().request_exit(std::nullopt);
  rt().pump();
  ASSERT_TRUE(rt().loop_ended());
  EXPECT_TRUE(lock_state(app())->windows.empty());
  EXPECT_TRUE(veldra_test::wait_for_no_children(std::chrono::seconds(30)));
}

constexpr const char* PIDS_DIR_VAR = "VELDRA_TEST_PIDS_DIR";

// Runs in a child process started by the next test. Its engine ignores the end of its input
// and has started a helper; the window closes, the loop ends, and the process ends at once,
// well within the engine's delayed stop.
TEST_F(Exit, DISABLED_ProcessEndingRightAfterAWindowCloses) {
  const char* dir = std::getenv(PIDS_DIR_VAR);
  // Run by hand without the variable, the test stops here, before any process is started.
  ASSERT_TRUE(dir);
  const fs::path pids = fs::path(dir) / "pids";
  install_ui();
  // $$ is the script's own pid and stays valid across exec; $! is the background helper. Writing
  // to a .new file and renaming it means that once the file exists, both numbers are in it.
  install_engine_script("sleep 300 & echo \"$$ $!\" > '" + pids.string() + ".new'; mv '" +
                        pids.string() + ".new' '" + pids.string() + "'; exec sleep 300");
  ASSERT_TRUE(start());
  ASSERT_TRUE(rt().pump_until([&] { return fs::exists(pids); }, std::chrono::seconds(20)));
  rt().user_close("main-1");  // the last window: the loop ends
  rt().pump();
  ASSERT_TRUE(rt().loop_ended());
  // _Exit runs no destructors or atexit handlers and need not flush stdio, so pending test output
  // is flushed by hand. A failed ASSERT above returns before this point, so exit code 0 tells the
  // parent that the loop did end.
  std::fflush(nullptr);
  std::_Exit(0);
}

TEST_F(Exit, NoEngineOrHelperOutlivesTheProcess) {
  // Set before the spawn because the child looks it up with getenv, and removed right after so
  // that later tests in this process do not see it.
  setenv(PIDS_DIR_VAR, root_.path().c_str(), 1);
  auto child =
      runtime::spawn_process(fs::read_symlink("/proc/self/exe"),
                             {"--gtest_also_run_disabled_tests",
                              "--gtest_filter=Exit.DISABLED_ProcessEndingRightAfterAWindowCloses"});
  unsetenv(PIDS_DIR_VAR);
  ASSERT_TRUE(child) << child.error();
  std::string output;
  std::optional<int> code;
  // Reads until the event channel ends. Without a Terminated event code stays empty, and the
  // comparison with 0 below fails; the collected output then explains why.
  while (auto event = child->events->recv()) {
    if (event->kind == runtime::ProcessEvent::Kind::Terminated)
      code = event->code;
    else
      output += event->data;
  }
  ASSERT_EQ(code, 0) << output;
  std::istringstream pids(veldra_test::read_file(root_ / "pids"));
  pid_t engine = 0, helper = 0;
  pids >> engine >> helper;
  // A failed read leaves 0, and kill() with pid 0 signals the caller's whole process group, so
  // both ids must be positive before the clean-up below.
  ASSERT_GT(engine, 0);
  ASSERT_GT(helper, 0);
  // Both processes sleep for 300 seconds, so ending within five cannot be their own doing.
  const bool ended = veldra_test::wait_until(
      [&] { return !veldra_test::process_alive(engine) && !veldra_test::process_alive(helper); },
      std::chrono::seconds(5));
  if (!ended) {
    ::kill(engine, SIGKILL);
    ::kill(helper, SIGKILL);
  }
  EXPECT_TRUE(ended) << "engine " << engine << " or helper " << helper << " survived";
}

TEST_F(Exit, RestartCodeSetsTheRelaunchOfAPendingInstall) {
  struct Case {
    std::optional<int> code;
    bool relaunch;
  };
  ASSERT_TRUE(start());
  for (const Case c :
       {Case{runtime::RESTART_EXIT_CODE, true}, Case{0, false}, Case{std::nullopt, false}}) {
    InstallProbe probe;
    set_install(app(), probe);
    bool restart = false;
    // The code comes with ExitRequested while the Exit event carries none, so restart has to hold
    // the decision between the two calls. RESTART_EXIT_CODE gives relaunch true; 0 or no code
    // gives false.
    on_run_event(app(), {runtime::RunEvent::Kind::ExitRequested, c.code}, restart);
    on_run_event(app(), {runtime::RunEvent::Kind::Exit, std::nullopt}, restart);
    EXPECT_TRUE(probe.ran);
    EXPECT_EQ(probe.relaunch, c.relaunch);
  }
}

// The parameter chooses the way out: true asks for a restart, false for a plain exit.
class ExitWays : public ShellTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ExitWays, WriteTheWindowGeometry) {
  ASSERT_TRUE(start());
  rt().move("main-1", {300, 200});
  rt().pump();
  EXPECT_FALSE(fs::exists(data(".window-state.json"))) << "a move alone writes nothing";
  if (GetParam()) {
    rt().request_restart();
  } else {
    rt().request_exit(std::nullopt);
  }
  rt().pump();
  ASSERT_TRUE(rt().loop_ended());
  auto saved = read_json_file(data(".window-state.json"));
  // The entry is named "main" although the window's label is "main-1". The test moves the window
  // without resizing it, so the size is the one it started with.
  EXPECT_EQ(saved,
            nlohmann::json({{"main", {{"x", 300}, {"y", 200}, {"width", 1280}, {"height", 820}}}}));
}

INSTANTIATE_TEST_SUITE_P(RestartOrExitRequest, ExitWays, ::testing::Bool());

TEST_F(FinishExit, ReturnsAtOnceWithoutAnInstall) {
  ASSERT_TRUE(start());
  // Three tasks are still counted, yet no pause is expected: with no install pending there is
  // nothing to hold back for them.
  app().BACKGROUND_TASKS = 3;
  int pauses = 0;
  finish_exit(app(), false, [&](std::chrono::milliseconds) { ++pauses; });
  EXPECT_EQ(pauses, 0);
  app().BACKGROUND_TASKS = 0;
}

TEST_F(FinishExit, WaitsForDelayedStopsAtMostFortyRounds) {
  ASSERT_TRUE(start());
  InstallProbe probe;
  set_install(app(), probe);
  app().BACKGROUND_TASKS = 1;  // a stop that never finishes
  std::vector<std::chrono::milliseconds> pauses;
  finish_exit(app(), false, [&](std::chrono::milliseconds step) {
    EXPECT_FALSE(probe.ran) << "the install ran while the stops were awaited";
    pauses.push_back(step);
  });
  EXPECT_TRUE(probe.ran);
  // The vector holds EXIT_WAIT_ROUNDS copies of EXIT_WAIT_STEP, so this checks both the number of
  // pauses and the length of each.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(EXIT_WAIT_ROUNDS, EXIT_WAIT_STEP));

  InstallProbe quick;
  set_install(app(), quick);
  app().BACKGROUND_TASKS = 1;
  int rounds = 0;
  finish_exit(app(), true, [&](std::chrono::milliseconds) {
    // The counter is still 1 after pauses one and two and drops to 0 in the third, so a fourth
    // pause would mean it is not looked at again after each one.
    if (++rounds == 3) app().BACKGROUND_TASKS = 0;  // the stop finishes during the third pause
  });
  EXPECT_TRUE(quick.ran && quick.relaunch);
  EXPECT_EQ(rounds, 3);
}

namespace {
pid_t this_thread_id() {
  return static_cast<pid_t>(::gettid());
}
// The kernel lists a process's live threads by id in this folder, which is why the ids come from
// gettid and not from std::thread.
bool thread_alive(pid_t tid) {
  return fs::exists("/proc/self/task/" + std::to_string(tid));
}
// Notes one line per event, from any thread.
struct EventLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<pid_t> threads;  // the threads that ran our work
  void note(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
    threads.push_back(this_thread_id());
  }
  bool has(const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};
// Held by a timer task: let go without running when its timer is dropped.
struct DropProbe {
  runtime::Runtime& rt;
  EventLog& log;
  ~DropProbe() {
    log.note("timer dropped");
    // Captures the log and not this: the probe is already destroyed when the task runs.
    rt.spawn([&log = log] { log.note("pool task of the dropped timer"); });
  }
};
}  // namespace

TEST_F(Exit, TheProgramsEndingJoinsItsTimersPoolAndUpdateThreads) {
  ASSERT_TRUE(start());
  EventLog log;
  (void)rt().timers().after(std::chrono::milliseconds(0), [&] { log.note("timer ran at once"); });
  ASSERT_TRUE(rt().pump_until([&] { return log.has("timer ran at once"); }));
  auto probe = std::make_shared<DropProbe>(rt(), log);
  ASSERT_TRUE(rt().timers().after(std::chrono::hours(1), [&, probe] { log.note("late timer"); }));
  // Leaves the timer's copy as the last owner, so the destructor runs when the timer is dropped
  // and not at the end of the test.
  probe.reset();
  ASSERT_TRUE(spawn_update_thread(app().update_work, [&](std::stop_token stop) {
    log.note("update thread");
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is constantly false, so a stop request is what ends this wait. The task handed
    // over afterwards must still run, which requires the pool to outlast the update thread.
    cv.wait(lock, stop, [] { return false; });
    rt().spawn([&] { log.note("pool task of the update thread"); });
  }));
  rt().spawn([&] { log.note("pool task"); });
  ASSERT_TRUE(rt().pump_until([&] { return log.has("update thread") && log.has("pool task"); }));

  rt().request_exit(std::nullopt);
  rt().pump();
  ASSERT_TRUE(rt().loop_ended());
  ASSERT_TRUE(end_app(app(), std::chrono::seconds(60)));

  for (const char* line :
       {"timer dropped", "pool task of the dropped timer", "pool task of the update thread"}) {
    EXPECT_TRUE(log.has(line)) << line;
  }
  EXPECT_FALSE(log.has("late timer"));
  EXPECT_EQ(rt().timers().pending(), 0u);
  EXPECT_FALSE(rt().timers().after(std::chrono::milliseconds(0), [] {}))
      << "the timers take work after the end";
  // The pool has ended: what is handed to it now runs here.
  pid_t ran_on = 0;
  // Run inline, the task has set ran_on before spawn returns, so the next line can read it without
  // waiting.
  rt().spawn([&] { ran_on = this_thread_id(); });
  EXPECT_EQ(ran_on, this_thread_id());
  std::lock_guard lock(log.mutex);
  for (pid_t tid : log.threads) {
    // Work that ran on the test's own thread is skipped, since that thread is of course still
    // alive.
    if (tid == this_thread_id()) continue;
    EXPECT_FALSE(thread_alive(tid)) << "thread " << tid << " lives on";
  }
}
