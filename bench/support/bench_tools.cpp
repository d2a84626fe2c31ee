/*
 * Reads the process tree and its memory from /proc, starts and stops child programs, and turns
 * readings into printed figures. A memory reading takes a fresh snapshot of the processes, walks
 * it down from the roots by parent id and sums one figure per process. Starting and stopping
 * belong together: a child is made leader of its own process group, so its pid later addresses the
 * group as well. No state is kept between calls.
 */
#include "bench_tools.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace bench {
namespace fs = std::filesystem;

namespace {

// A /proc file whose process may vanish while it is read: read errors give what was read.
std::string read_proc(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

}  // namespace

std::map<pid_t, Proc> all_processes() {
  std::map<pid_t, Proc> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string base = entry.path().filename();
    if (base.empty() || !std::all_of(base.begin(), base.end(), ::isdigit)) continue;
    const std::string stat = read_proc((entry.path() / "stat").string());
    // The name may itself hold spaces or parentheses, so it ends at the last ')': "42 (a) b) S 7"
    // gives name "a) b", state S and parent 7.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    Proc proc;
    rest >> state >> proc.ppid;
    proc.name = stat.substr(open + 1, close - open - 1);
    out[std::stoi(base)] = proc;
  }
  return out;
}

std::vector<pid_t> process_tree(const std::map<pid_t, Proc>& procs,
                                const std::vector<pid_t>& roots) {
  std::vector<pid_t> tree = roots;
  // The list grows while it is walked, so children found are searched for their own children in
  // turn. An index stays valid when push_back reallocates. With 11 below 10 and 12 below 11, root
  // 10 gives 10, 11, 12.
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [p, info] : procs)
      if (info.ppid == tree[i]) tree.push_back(p);
  return tree;
}

long tree_pss_kib(const std::vector<pid_t>& roots) {
  long total = 0;
  for (pid_t p : process_tree(all_processes(), roots)) {
    // A process that ended since the snapshot reads as empty text and adds nothing.
    std::istringstream file(read_proc("/proc/" + std::to_string(p) + "/smaps_rollup"));
    for (std::string line; std::getline(file, line);)
      if (line.rfind("Pss:", 0) == 0) total += std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return total;
}

std::optional<long> peak_kib(pid_t pid) {
  std::istringstream file(read_proc("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(file, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return std::nullopt;
}

std::vector<std::string> with_env(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : set) {
    // The "=" in the prefix keeps setting LANG from also removing LANGUAGE. Dropping old entries
    // first leaves one per name, so a later pair wins over an earlier one.
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    env.push_back(name + "=" + value);
  }
  return env;
}

std::optional<pid_t> spawn_grouped(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env, int out_fd) {
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which must hold at least the program name.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 1 stays open across exec even when out_fd itself is close-on-exec.
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes the group id, which stop_group relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  return pid;
}

void stop_group(pid_t pid) {
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Collects the leader's exit status, so pid must be a child not yet waited for.
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The negative pid signals every process still in the group.
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

fs::path program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// Taken by value because sorting reorders it. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string spread(const std::vector<double>& values, int decimals) {
  if (values.empty()) return "-";
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  char text[96];
  std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, median(values), decimals, *lo,
                decimals, *hi);
  return text;
}

bool take_smoke_flag(std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), "--smoke");
  if (it == args.end()) return false;
  // Later arguments move up, so callers can read the rest by position.
  args.erase(it);
  return true;
}

}  // namespace bench
