// The GTK loop's run events: Ready before setup, a failing setup, exit codes, restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime/gtk/gtk_runtime.hpp"
#include "runtime/process.hpp"
#include "support/gtk_harness.hpp"
#include "support/temp_dir.hpp"

namespace veldra_test {
namespace {

using namespace veldra_desktop;
using namespace veldra_desktop::runtime;

constexpr const char* RESTART_FILE_VAR = "VELDRA_TEST_RESTART_FILE";

class GtkRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_) << "no display: run under xvfb-run";
  }
  std::unique_ptr<Runtime> rt_;
  std::vector<std::string> log_;  // main thread only
};

TEST_F(GtkRunTest, ReadyComesFirstAndTheFirstExitRequestWins) {
  AppHooks hooks;
  hooks.on_run_event = [&](const RunEvent& e) {
    const char* names[] = {"ready", "exit-requested", "exit"};
    log_.push_back(names[static_cast<int>(e.kind)] +
                   (e.code ? " " + std::to_string(*e.code) : std::string()));
  };
  hooks.setup = [&]() -> Status {
    log_.push_back("setup");
    return {};
  };
  rt_->set_hooks(hooks);
  const int code = run_with_gtk(*rt_, [](Runtime& rt) {
    rt.request_exit(7);
    rt.request_exit(9);
    std::this_thread::sleep_for(100ms);
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(log_, (std::vector<std::string>{"ready", "setup", "exit-requested 7", "exit"}));
}

TEST_F(GtkRunTest, AFailingSetupEndsTheRunWithAnError) {
  AppHooks hooks;
  hooks.on_run_event = [&](const RunEvent& e) {
    log_.push_back(e.kind == RunEvent::Kind::Ready ? "ready" : "other");
  };
  hooks.setup = [&]() -> Status {
    LocalServer unused;
    auto w = rt_->build_window(test_window("w", "index.html"));
    EXPECT_TRUE(w);
    return fail("no data folder");
  };
  hooks.on_window_event = [&](const WindowPtr&, const WindowEvent&) {
    log_.push_back("window event");
  };
  rt_->set_hooks(hooks);
  testing::internal::CaptureStderr();
  const int code = rt_->run();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("error while running Veldra desktop application: no data folder\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(log_, std::vector<std::string>{"ready"});
  EXPECT_TRUE(rt_->windows().empty());
}

// Runs in a child process started by the next test: the first start asks for a restart,
// the second (the same process image again) records itself and ends.
TEST_F(GtkRunTest, DISABLED_RestartChild) {
  const char* file = std::getenv(RESTART_FILE_VAR);
  ASSERT_TRUE(file);
  const bool restarted = std::filesystem::exists(file);
  {
    std::ofstream out(file, std::ios::app);
    out << getpid() << "\n";
  }
  if (restarted) return;
  // The runtime keeps the program's own arguments, so the restart runs this test again.
  std::vector<std::string> args = testing::internal::GetArgvs();
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  rt_.reset();
  auto rt = create_gtk_runtime(static_cast<int>(args.size()), argv.data());
  ASSERT_TRUE(rt);
  std::optional<int> requested;
  AppHooks hooks;
  hooks.on_run_event = [&](const RunEvent& e) {
    if (e.kind == RunEvent::Kind::ExitRequested) requested = e.code;
  };
  rt->set_hooks(hooks);
  run_with_gtk(*rt, [](Runtime& r) { r.request_restart(); });
  ADD_FAILURE() << "the program was not started again";
}

TEST_F(GtkRunTest, RestartStartsTheProgramAgainWithItsArguments) {
  TempDir dir;
  const std::filesystem::path file = dir / "starts.txt";
  setenv(RESTART_FILE_VAR, file.c_str(), 1);
  auto child = spawn_process(
      std::filesystem::read_symlink("/proc/self/exe"),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=GtkRunTest.DISABLED_RestartChild"});
  unsetenv(RESTART_FILE_VAR);
  ASSERT_TRUE(child) << child.error();
  std::optional<int> exit_code;
  while (auto event = child->events->recv()) {
    if (event->kind == ProcessEvent::Kind::Terminated) exit_code = event->code;
  }
  EXPECT_EQ(exit_code, 0);
  std::istringstream starts(read_file(file));
  std::vector<pid_t> pids;
  for (pid_t pid; starts >> pid;) pids.push_back(pid);
  ASSERT_EQ(pids.size(), 2u) << read_file(file);
  EXPECT_EQ(pids[0], pids[1]);  // the same process, its image started again
  EXPECT_EQ(pids[0], child->child->pid());
}

}  // namespace
}  // namespace veldra_test
