// The GTK loop's run events: Ready before setup, a failing setup, exit codes, restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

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

// A GTK runtime given this test program's whole command line, as a restart hands it on.
std::unique_ptr<Runtime> runtime_of_this_command_line() {
  std::vector<std::string> args = testing::internal::GetArgvs();
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return create_gtk_runtime(static_cast<int>(args.size()), argv.data());
}

// Runs one disabled test of this program (or of a copy of it) in a child process, with the
// restart file named in its environment, until it ends.
struct ChildRun {
  pid_t pid = 0;
  std::optional<int> exit_code;
};
ChildRun run_child_test(const std::filesystem::path& program, const std::string& test,
                        const std::filesystem::path& file, std::vector<std::string> extra = {}) {
  setenv(RESTART_FILE_VAR, file.c_str(), 1);
  std::vector<std::string> args = {"--gtest_also_run_disabled_tests",
                                   "--gtest_filter=GtkRunTest." + test};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = spawn_process(program, args);
  unsetenv(RESTART_FILE_VAR);
  EXPECT_TRUE(child) << child.error();
  ChildRun run;
  if (!child) return run;
  run.pid = child->child->pid();
  while (auto event = child->events->recv()) {
    if (event->kind == ProcessEvent::Kind::Terminated) run.exit_code = event->code;
  }
  return run;
}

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
  // The harness asks for exit code 0 as the body returns: a third request, later still.
  const int code = run_with_gtk(*rt_, [](Runtime& rt) {
    rt.request_exit(7);
    rt.request_exit(9);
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

TEST_F(GtkRunTest, EveryWayOutWritesTheWindowGeometry) {
  struct Case {
    const char* what;
    std::function<void(Runtime&)> leave;
  };
  const Case cases[] = {
      {"exit request", [](Runtime& rt) { rt.request_exit(0); }},
      {"SIGTERM", [](Runtime&) { raise(SIGTERM); }},
      {"SIGINT", [](Runtime&) { raise(SIGINT); }},
      {"SIGHUP", [](Runtime&) { raise(SIGHUP); }},
  };
  LocalServer server;
  server.page("/page", "<title>page</title>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    GeometrySettings settings;
    settings.file = dir / "window-state.json";
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_);
    rt_->set_geometry(settings);
    std::atomic<bool> ending{false};
    AppHooks hooks;
    hooks.on_run_event = [&](const RunEvent& e) {
      if (e.kind == RunEvent::Kind::ExitRequested) ending = true;
    };
    rt_->set_hooks(hooks);
    run_with_gtk(*rt_, [&](Runtime& rt) {
      auto w = rt.build_window(test_window("g", server.url("/page")));
      ASSERT_TRUE(w);
      ASSERT_TRUE((*w)->set_position(PhysicalPosition{333, 222}));
      ASSERT_TRUE((*w)->set_size(PhysicalSize{450, 330}));
      ASSERT_TRUE(wait_for([&] {
        return rt.geometry()->saved("g") == SavedGeometry{{333, 222}, {450, 330}};
      }));
      c.leave(rt);
      // The way out itself ends the loop, not the harness after the body.
      EXPECT_TRUE(wait_for([&] { return ending.load(); }));
    });
    GeometryStore reread(settings);
    EXPECT_EQ(reread.saved("g"), (SavedGeometry{{333, 222}, {450, 330}}));
  }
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
  rt->restart_if_requested();
  ADD_FAILURE() << "the program was not started again";
}

TEST_F(GtkRunTest, RestartStartsTheProgramAgainWithItsArguments) {
  TempDir dir;
  const std::filesystem::path file = dir / "starts.txt";
  const ChildRun run = run_child_test(std::filesystem::read_symlink("/proc/self/exe"),
                                      "DISABLED_RestartChild", file);
  EXPECT_EQ(run.exit_code, 0);
  std::istringstream starts(read_file(file));
  std::vector<pid_t> pids;
  for (pid_t pid; starts >> pid;) pids.push_back(pid);
  ASSERT_EQ(pids.size(), 2u) << read_file(file);
  EXPECT_EQ(pids[0], pids[1]);  // the same process, its image started again
  EXPECT_EQ(pids[0], run.pid);
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count - 1;  // the listing's own
}

// Runs in a child process started by the next test: the first start opens a web view, moves
// its window and asks for a restart; each start records its pid and open descriptors.
TEST_F(GtkRunTest, DISABLED_RestartAfterAWindowChild) {
  const char* file = std::getenv(RESTART_FILE_VAR);
  ASSERT_TRUE(file);
  const bool restarted = std::filesystem::exists(file);
  const int descriptors = open_descriptors();
  const std::vector<std::string> given = testing::internal::GetArgvs();
  const bool toolkit_option =
      std::find(given.begin(), given.end(), "--name=restart-probe") != given.end();
  {
    std::ofstream out(file, std::ios::app);
    out << getpid() << " " << descriptors << " " << toolkit_option << "\n";
  }
  if (restarted) return;
  auto rt = runtime_of_this_command_line();
  ASSERT_TRUE(rt);
  GeometrySettings settings;
  settings.file = std::filesystem::path(file).parent_path() / "window-state.json";
  rt->set_geometry(settings);
  LocalServer server;
  server.page("/page", "<title>page</title>");
  run_with_gtk(*rt, [&](Runtime& r) {
    auto w = r.build_window(test_window("g", server.url("/page")));
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for_load(**w, server.url("/page")));
    ASSERT_TRUE((*w)->set_position(PhysicalPosition{333, 222}));
    ASSERT_TRUE(wait_for([&] {
      auto saved = r.geometry()->saved("g");
      return saved && saved->position == PhysicalPosition{333, 222};
    }));
    r.request_restart();
  });
  rt->restart_if_requested();
  ADD_FAILURE() << "the program was not started again";
}

TEST_F(GtkRunTest, ARestartWritesTheGeometryAndHandsOnNoDescriptors) {
  TempDir dir;
  const std::filesystem::path file = dir / "starts.txt";
  // The toolkit takes its own option out of what it parses; the restart still passes it on.
  EXPECT_EQ(run_child_test(std::filesystem::read_symlink("/proc/self/exe"),
                           "DISABLED_RestartAfterAWindowChild", file, {"--name=restart-probe"})
                .exit_code,
            0);
  std::istringstream starts(read_file(file));
  struct Start {
    pid_t pid = 0;
    int descriptors = 0;
    bool toolkit_option = false;
  };
  std::vector<Start> seen;
  for (Start start; starts >> start.pid >> start.descriptors >> start.toolkit_option;) {
    seen.push_back(start);
  }
  ASSERT_EQ(seen.size(), 2u) << read_file(file);
  EXPECT_EQ(seen[0].pid, seen[1].pid);
  EXPECT_EQ(seen[1].descriptors, seen[0].descriptors) << "descriptors of the first image live on";
  EXPECT_TRUE(seen[0].toolkit_option && seen[1].toolkit_option);
  GeometrySettings settings;
  settings.file = dir / "window-state.json";
  GeometryStore reread(settings);
  auto saved = reread.saved("g");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->position, (PhysicalPosition{333, 222}));
}

// Runs in a copy of this program started by the next test: the first start puts a script in
// place of its own program file and asks for a restart.
TEST_F(GtkRunTest, DISABLED_RestartAfterTheProgramFileWasReplaced) {
  const char* file = std::getenv(RESTART_FILE_VAR);
  ASSERT_TRUE(file);
  if (std::filesystem::exists(file)) {
    write_file(file, "the running image\n");
    return;
  }
  write_file(file, "");
  auto rt = runtime_of_this_command_line();
  ASSERT_TRUE(rt);
  const auto program = std::filesystem::canonical("/proc/self/exe");
  const auto fresh = program.string() + ".new";
  write_file(fresh, "#!/bin/sh\necho \"the file on disk $1\" > \"$" +
                        std::string(RESTART_FILE_VAR) + "\"\n");
  std::filesystem::permissions(fresh, std::filesystem::perms::owner_all);
  std::filesystem::rename(fresh, program);
  run_with_gtk(*rt, [](Runtime& r) { r.request_restart(); });
  rt->restart_if_requested();
  ADD_FAILURE() << "the program was not started again";
}

TEST_F(GtkRunTest, ARestartStartsTheProgramFileOnDiskNotTheRunningImage) {
  TempDir dir;
  const std::filesystem::path copy = dir / "program";
  std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), copy);
  const std::filesystem::path file = dir / "starts.txt";
  EXPECT_EQ(run_child_test(copy, "DISABLED_RestartAfterTheProgramFileWasReplaced", file).exit_code,
            0);
  EXPECT_EQ(read_file(file), "the file on disk --gtest_also_run_disabled_tests\n");
}

}  // namespace
}  // namespace veldra_test
