// Running the real binary under X and looking at it with the X tools (xdotool, xprop,
// import).
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veldra_test {

// Runs a command line through /bin/sh and returns its standard output (trimmed) and status.
struct CommandResult {
  int status = -1;
  std::string out;
};
CommandResult run_command(const std::string& command_line);

// A started program with its own process group, killed (whole group) when dropped.
class Program {
 public:
  Program(const std::filesystem::path& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env);
  ~Program();
  pid_t pid() const { return pid_; }
  // Sends SIGTERM to the program and waits up to timeout; the exit status or nullopt.
  std::optional<int> terminate(std::chrono::milliseconds timeout);
  bool running();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The shell of a program folder (bin/veldra-desktop) started in English, its data in
// data_home; env adds to (or overrides) that.
std::unique_ptr<Program> launch_shell_in_english(const std::filesystem::path& bin,
                                                 const std::vector<std::string>& args,
                                                 const std::filesystem::path& data_home,
                                                 std::map<std::string, std::string> env = {});

// The ids of the program's visible windows that have a name.
std::vector<std::string> visible_windows(pid_t pid);

// Polls `xdotool search` for a visible window whose name matches the (extended) regular
// expression; its id.
std::optional<std::string> wait_for_window(const std::string& name, pid_t pid,
                                           std::chrono::milliseconds timeout);
std::string window_name(const std::string& id);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> window_geometry(const std::string& id);

// The RGB of one pixel of the screen, from a screenshot.
std::optional<std::array<int, 3>> screen_pixel(int x, int y);

// Waits until pred() holds; returns pred().
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// The process exists and is not a zombie.
bool process_alive(pid_t pid);

// The pids of the processes named `name` whose parent is parent.
std::vector<pid_t> children_named(pid_t parent, const std::string& name);

}  // namespace veldra_test
