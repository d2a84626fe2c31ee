// The whole shell on the in-memory runtime, with its own data folder, executable folder
// (where a scripted engine can be placed) and resource folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_main.hpp"
#include "core/app.hpp"
#include "runtime/mock/mock_runtime.hpp"
#include "support/temp_dir.hpp"

namespace veldra_test {

// Waits until this process has no child processes left (all reaped).
bool wait_for_no_children(std::chrono::milliseconds timeout);

// The page a main window shows once its engine has announced itself, and that engine's origin.
inline constexpr const char* ENGINE_ORIGIN = "http://127.0.0.1:52000";
inline constexpr const char* ENGINE_PAGE = "http://127.0.0.1:52000/app/win.dc.html?native=1&auth=t";

// The script the shell evaluates to hand a page a document.
std::string open_hook(const std::filesystem::path& path);

class ShellTest : public ::testing::Test {
 protected:
  ShellTest();
  ~ShellTest() override;

  // The data folder (XDG_DATA_HOME/<identifier>).
  std::filesystem::path data_dir() const;
  std::filesystem::path data(const std::string& name) const { return data_dir() / name; }

  // Places the shipped interface folder (with mac.dc.html) in the resource folder.
  void install_ui();
  // Writes an engine program: a shell script run with the engine's arguments.
  void install_engine_script(const std::string& body);
  // Copies the stand-in engine from the build tree.
  void install_real_engine();

  // Gives the runtime a clock that moves only by hand (before start()).
  veldra_desktop::runtime::ManualClock& use_manual_clock();

  // Creates the App and starts it (setup runs); args are the command line.
  veldra_desktop::Status start(std::vector<std::string> args = {});

  // Ends the running start, as the program does: the exit when the loop still runs, then
  // end_app, then the runtime before the App. A fresh runtime on the same folders takes its
  // place for the next start().
  void end_start();

  // Waits until no more than at_most update threads run, pumping meanwhile (their window
  // calls wait for the loop), then runs what they queued; false when the time ran out.
  bool update_threads_end(std::chrono::milliseconds timeout, unsigned at_most = 0);

  // Waits, pumping, until every task handed to the runtime's pool so far has finished; false
  // when the time ran out.
  bool pool_settles(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Holds every data-file sync begun after write() until the exit has been handled (or a
  // minute has passed), then requests the exit: whether the exit waited for those syncs.
  bool exit_waits_for_syncs_of(const std::function<void()>& write);

  veldra_desktop::runtime::MockRuntime& rt() { return *rt_; }
  veldra_desktop::App& app() { return *app_; }

 private:
  void fresh_runtime(std::unique_ptr<veldra_desktop::runtime::TimerClock> clock = nullptr);
  void finish_start();

 protected:
  TempDir root_;
  std::unique_ptr<veldra_desktop::runtime::MockRuntime> rt_;
  std::unique_ptr<veldra_desktop::AppContext> ctx_;
  std::unique_ptr<veldra_desktop::App> app_;
  veldra_desktop::UpdateSetup updates_;  // copied into each App by start()
};

}  // namespace veldra_test
