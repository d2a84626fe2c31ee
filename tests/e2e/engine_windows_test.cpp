// The real binary with the stand-in engine: the splash gives way to the editor page, pages
// report their state, settings travel between windows, refused commands stay refused, and
// engines stop with their windows and with the application.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/data_files.hpp"
#include "support/shell_program.hpp"
#include "support/temp_dir.hpp"
#include "support/x11_tools.hpp"

using namespace veldra_test;
namespace fs = std::filesystem;

namespace {

class EngineWindows : public ShellProgramTest {
 protected:
  std::vector<pid_t> engines(pid_t app) { return children_named(app, "veldra"); }

  pid_t engine_for(pid_t app, const std::string& folder) {
    for (pid_t pid : engines(app)) {
      std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
      if (cmdline.find("/docs/" + folder + std::string(1, '\0')) != std::string::npos) return pid;
    }
    return -1;
  }
};

}  // namespace

TEST_F(EngineWindows, SplashGivesWayToTheEngineAndQuittingStopsIt) {
  use_ui(fs::path(VELDRA_SOURCE_DIR) / "ui");
  auto app = launch();
  // The reference editor page reports the folder name as its title.
  auto id = wait_for_window("^Drafts$", app->pid(), std::chrono::seconds(20));
  ASSERT_TRUE(id);
  ASSERT_TRUE(
      wait_until([&] { return engines(app->pid()).size() == 1; }, std::chrono::seconds(10)));
  auto record = veldra_desktop::read_json_file(data_dir() / "engine.json");
  ASSERT_TRUE(wait_until(
      [&] {
        record = veldra_desktop::read_json_file(data_dir() / "engine.json");
        return record.is_object();
      },
      std::chrono::seconds(10)));
  EXPECT_TRUE(record["port"].is_number_unsigned());
  // Quitting stops the engine at once and leaves no engine process behind.
  pid_t engine = engines(app->pid()).front();
  EXPECT_EQ(app->terminate(std::chrono::seconds(10)), 0);
  EXPECT_TRUE(wait_until([&] { return !process_alive(engine); }, std::chrono::seconds(2)));
}

TEST_F(EngineWindows, SettingsTravelRefusalsHoldAndClosedWindowsStopTheirEngines) {
  use_ui(fs::path(VELDRA_SOURCE_DIR) / "tests" / "e2e" / "fixtures" / "ui");
  auto app = launch({doc("alpha", "a.md"), doc("beta", "b.md")});
  auto alpha = wait_for_window("^alpha refused=", app->pid(), std::chrono::seconds(40));
  ASSERT_TRUE(alpha) << "alpha never reported";
  std::string alpha_title = window_name(*alpha);
  EXPECT_NE(alpha_title.find("refused=5 "), std::string::npos) << alpha_title;
  // A cross-origin frame can neither reach the bridge nor call with a guessed key (where it
  // can reach the message handler at all).
  EXPECT_TRUE(alpha_title.find("iframe=blocked+refused ") != std::string::npos ||
              alpha_title.find("iframe=blocked+nohandler ") != std::string::npos)
      << alpha_title;
  // The caller never gets its own change back.
  EXPECT_NE(alpha_title.find("relayed=0"), std::string::npos) << alpha_title;

  auto beta = wait_for_window("^beta relayed=1", app->pid(), std::chrono::seconds(10));
  ASSERT_TRUE(beta) << "beta never got the change";
  EXPECT_EQ(window_name(*beta), "beta relayed=1 theme=dark data-theme=dark");

  auto stored = veldra_desktop::read_json_file(data_dir() / "web-storage.json");
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(nlohmann::json::parse(stored["veldra-settings"].get<std::string>())["theme"], "dark");

  // The page closes its own window when the test says so.
  pid_t alpha_engine = engine_for(app->pid(), "alpha");
  pid_t beta_engine = engine_for(app->pid(), "beta");
  ASSERT_GT(alpha_engine, 0);
  ASSERT_GT(beta_engine, 0);
  write_file(dir_ / "docs" / "alpha" / "close.md", "");
  ASSERT_TRUE(wait_until(
      [&] { return run_command("xdotool getwindowname " + *alpha + " 2>/dev/null").status != 0; },
      std::chrono::seconds(10)))
      << "alpha's window did not close";
  // Its engine outlives the window and is stopped later (the delay itself is held on the
  // manual clock by the integration tests).
  EXPECT_TRUE(process_alive(alpha_engine)) << "stopped with its window";
  EXPECT_TRUE(wait_until([&] { return !process_alive(alpha_engine); }, std::chrono::seconds(3)));
  EXPECT_TRUE(process_alive(beta_engine));

  EXPECT_EQ(app->terminate(std::chrono::seconds(10)), 0);
  EXPECT_TRUE(wait_until([&] { return !process_alive(beta_engine); }, std::chrono::seconds(2)));
}
