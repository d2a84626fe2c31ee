/*
 * Starts real programs with spawn_detached and looks at them from outside, through /proc and
 * through files they write. The spawn call reports only success or an error, so the tests find the
 * child's pid themselves and then poll until an expected state appears. Covered are what a child
 * inherits, that ended children are reaped, and the reason given when a program can't start.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/detached_process.hpp"
#include "support/temp_dir.hpp"

namespace veldra_desktop::runtime {
namespace {

using namespace std::chrono_literals;
using veldra_test::read_file;
using veldra_test::TempDir;

// Waits for a condition the child brings about, checking now and then.
template <class F>
bool wait_for(F done) {
  // A steady clock, so setting the system time can't cut the wait short or stretch it. The limit
  // matters only on failure; a passing check returns within about 5 ms of the change.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The child writes its pid through a temporary file, so a complete number is read.
const char* const WRITE_PID = "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"";

// Gives nullopt if the file doesn't appear before wait_for's limit.
std::optional<pid_t> read_pid(const std::filesystem::path& file) {
  if (!wait_for([&] { return std::filesystem::exists(file); })) return std::nullopt;
  return static_cast<pid_t>(std::stol(read_file(file)));
}

// A zombie keeps its /proc entry until it is reaped.
bool gone(pid_t pid) {
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Returns what follows the colon, including the tab that /proc puts there; std::stoull skips it.
// Empty if there is no such line.
std::string status_field(pid_t pid, const std::string& name) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  }
  return {};
}

// Compares whole command lines as /proc stores them, with a zero byte after each argument:
// "sleep", 0, "600.42", 0. A child that hasn't yet become the program still shows the test's own
// command line and doesn't match.
std::optional<pid_t> find_by_command_line(const std::vector<std::string>& argv) {
  std::string wanted;
  for (const auto& arg : argv) wanted += arg + '\0';
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the entries of /proc named by digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_file(entry.path() / "cmdline") == wanted) return std::stoi(name);
  }
  return std::nullopt;
}

// Signal n is bit n - 1 of the mask: signal 10 is bit 9, so the mask 200 in hex contains it.
bool has_signal(const std::string& hex_mask, int signal) {
  return (std::stoull(hex_mask, nullptr, 16) >> (signal - 1)) & 1;
}

TEST(DetachedProcessTest, ChildStartsCleanInItsOwnGroupAndIsReapedWhenItEnds) {
  // What this process holds must not reach the child: a descriptor without close-on-exec,
  // an ignored signal, a blocked one.
  const int inherited = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are replaced by the child's own streams, so only a higher number can show a
  // leak.
  ASSERT_GE(inherited, 3);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &old_action), 0);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);

  // A bare name is looked up in PATH. The program is sleep itself, so no shell between
  // changes what it was given; it is found by its unique argument.
  const std::string tag = "600." + std::to_string(::getpid());
  // The signal mask, the signal action and the descriptor are put back before the result is
  // asserted, since a failed ASSERT leaves the test at once and later tests would inherit the
  // changes.
  Status started = spawn_detached("sleep", {tag});
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_action, nullptr);
  ::close(inherited);
  ASSERT_TRUE(started) << started.error();

  std::optional<pid_t> pid;
  // Once the command line matches, the program has replaced the forked copy, so the descriptors
  // and signal masks read below are those it really started with.
  ASSERT_TRUE(wait_for([&] { return (pid = find_by_command_line({"sleep", tag})).has_value(); }));
  const std::string proc = "/proc/" + std::to_string(*pid);

  std::vector<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    fds.push_back(entry.path().filename().string() + "=" +
                  std::filesystem::read_symlink(entry.path()).string());
  }
  // Directory order is unspecified, so the entries are sorted before the comparison.
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0=/dev/null", "1=/dev/null", "2=/dev/null"}));

  EXPECT_FALSE(has_signal(status_field(*pid, "SigIgn"), SIGUSR1));
  EXPECT_FALSE(has_signal(status_field(*pid, "SigBlk"), SIGUSR2));
  // A group id equal to the pid means that the child leads its own group.
  EXPECT_EQ(::getpgid(*pid), *pid);

  // The sleep would last 600 seconds, so the test ends it and then expects its /proc entry to
  // vanish, which takes a reaper.
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  EXPECT_TRUE(wait_for([&] { return gone(*pid); })) << "the ended child stays a zombie";
}

// Ten shells that exit right after writing their pid, so several may end close together or before
// anyone waits for them.
TEST(DetachedProcessTest, ChildrenThatEndAtOnceAreReapedToo) {
  TempDir dir;
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 10; ++i) {
    files.push_back(dir / ("pid" + std::to_string(i)));
    // After -c and the script, "sh" becomes $0 and the file becomes $1, the name WRITE_PID uses.
    ASSERT_TRUE(spawn_detached("/bin/sh", {"-c", WRITE_PID, "sh", files.back()}));
  }
  for (const auto& file : files) {
    auto pid = read_pid(file);
    ASSERT_TRUE(pid) << file;
    EXPECT_TRUE(wait_for([&] { return gone(*pid); })) << "pid " << *pid << " stays a zombie";
  }
}

// The failure happens when the program is to be executed, yet it must come back as an error from
// the spawn call. A file with mode 0644 has no execute bit for anyone, and a directory can't be
// executed either; both give "Permission denied".
TEST(DetachedProcessTest, ProgramThatCannotStartGivesTheSystemsReason) {
  TempDir dir;
  const auto plain = dir / "not-executable";
  veldra_test::write_file(plain, "#!/bin/sh\n");
  ::chmod(plain.c_str(), 0644);
  struct Case {
    std::filesystem::path program;
    std::string reason;
  };
  for (const Case& c : {Case{dir / "missing", "No such file or directory"},
                        Case{"veldra-no-such-program", "No such file or directory"},
                        Case{plain, "Permission denied"}, Case{dir.path(), "Permission denied"}}) {
    Status started = spawn_detached(c.program, {});
    ASSERT_FALSE(started) << c.program;
    EXPECT_NE(started.error().find(c.reason), std::string::npos)
        << c.program << ": " << started.error();
  }
}

}  // namespace
}  // namespace veldra_desktop::runtime
