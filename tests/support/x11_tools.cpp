/*
 * Starts programs in their own process groups and inspects them from outside, through X
 * command-line tools and /proc. The pid of a Program feeds the window searches, and the ids these
 * return go to window_name and window_geometry. The X queries go through run_command, and waiting
 * is done by polling in wait_until. Program reaps its child once and keeps the status, because the
 * system may reuse a pid after that.
 */
#include "support/x11_tools.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

extern char** environ;

namespace veldra_test {
namespace fs = std::filesystem;

CommandResult run_command(const std::string& command_line) {
  CommandResult r;
  FILE* p = popen(command_line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  // A shell ended by a signal gives -1, the same as a failed popen. For a pipeline this is the
  // status of its last command.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
  return r;
}

Program::Program(const fs::path& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv_s = {program.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Values from env replace inherited ones of the same name.
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_s;
  for (const auto& [k, v] : merged) env_s.push_back(k + "=" + v);

  pid_ = fork();
  if (pid_ == 0) {
    // Parent and child both set the group, so it exists whichever runs first: before execve here,
    // and before the destructor's kill(-pid_) there.
    setpgid(0, 0);
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers the child copied from the test program. 127
    // is also what a shell reports for a command it cannot find.
    _exit(127);
  }
  if (pid_ > 0) setpgid(pid_, pid_);
}

bool Program::running() {
  if (status_ || pid_ <= 0) return false;
  int st;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // A death by signal is reported the way shells do it: SIGTERM, 15, gives 128 + 15 = 143.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::optional<int> Program::terminate(std::chrono::milliseconds timeout) {
  if (running()) kill(pid_, SIGTERM);
  // Polling running() is what reaps the child and fills status_; at the timeout status_ is still
  // empty and the result is nullopt.
  wait_until([&] { return !running(); }, timeout);
  return status_;
}

Program::~Program() {
  if (pid_ <= 0) return;
  // The negative pid addresses the whole group, so processes the program left behind in it are
  // killed even when the program itself has ended. The wait is skipped if running() has already
  // reaped it.
  kill(-pid_, SIGKILL);
  if (!status_) waitpid(pid_, nullptr, 0);
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    // One last try after the deadline catches a change made during the final sleep. pred runs at
    // least once, even with a zero timeout.
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::optional<std::string> wait_for_window(const std::string& name, pid_t pid,
                                           std::chrono::milliseconds timeout) {
  std::optional<std::string> id;
  wait_until(
      [&] {
        // name sits between single quotes in the command, so it must not contain one. The
        // pipeline's status comes from head, so empty output is what tells that no window matched
        // yet.
        auto r = run_command("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                             " --name '" + name + "' 2>/dev/null | head -1");
        if (r.out.empty()) return false;
        id = r.out;
        return true;
      },
      timeout);
  return id;
}

std::unique_ptr<Program> launch_shell_in_english(const std::filesystem::path& bin,
                                                 const std::vector<std::string>& args,
                                                 const std::filesystem::path& data_home,
                                                 std::map<std::string, std::string> env) {
  // insert leaves existing keys alone, so the caller's values win over these.
  env.insert({{"XDG_DATA_HOME", data_home.string()},
              {"LANGUAGE", "en_US"},
              {"LC_ALL", ""},
              {"LANG", "C.UTF-8"}});
  return std::make_unique<Program>(bin / "veldra-desktop", args, env);
}

std::vector<std::string> visible_windows(pid_t pid) {
  auto r = run_command("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                       " --name '.' 2>/dev/null");
  std::vector<std::string> ids;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) ids.push_back(line);
  return ids;
}

std::string window_name(const std::string& id) {
  return run_command("xdotool getwindowname " + id + " 2>/dev/null").out;
}

std::optional<Geometry> window_geometry(const std::string& id) {
  auto r = run_command("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
  if (r.status != 0) return std::nullopt;
  Geometry g;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    // For "WIDTH=800" the number starts just after the '=', giving 800. Keys other than the four
    // below are ignored.
    int v = std::atoi(line.c_str() + eq + 1);
    if (k == "X") g.x = v;
    if (k == "Y") g.y = v;
    if (k == "WIDTH") g.width = v;
    if (k == "HEIGHT") g.height = v;
  }
  return g;
}

std::optional<std::array<int, 3>> screen_pixel(int x, int y) {
  auto r = run_command("import -window root -crop 1x1+" + std::to_string(x) + "+" +
                       std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
  // "0,0: (255,255,255)  #FFFFFF  white"
  auto open = r.out.find("(", r.out.find(':'));
  // Empty output has no ':', so the search starts at npos and ends here. Otherwise open is the
  // parenthesis after the coordinates.
  if (open == std::string::npos) return std::nullopt;
  std::array<int, 3> rgb{};
  if (std::sscanf(r.out.c_str() + open, "(%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) != 3)
    return std::nullopt;
  return rgb;
}

bool process_alive(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // A program's name may itself contain ')', so the last one is taken. In "42 (sh) S 1" it is at
  // index 6 and the state letter at 8. A process that is gone reads as an empty string and counts
  // as not alive.
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  return stat[close + 2] != 'Z';
}

std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string stat = read_file(e.path() / "stat");
    if (stat.empty()) continue;
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Linux cuts a program's name to 15 characters here, so a longer name finds nothing.
    std::string comm = stat.substr(open + 1, close - open - 1);
    int ppid = 0;
    // Skips the state letter and reads the parent: "S 17" after the name gives 17.
    std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
    if (comm == name && ppid == parent) out.push_back(std::stoi(e.path().filename().string()));
  }
  return out;
}

}  // namespace veldra_test
