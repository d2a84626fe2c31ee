// What the benchmark programs share: the process tree below a program and its memory, starting
// and stopping programs in a group of their own, medians and spreads, and the small sizes the
// test run uses.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Proc {
  pid_t ppid = 0;
  std::string name;
};

// Every process of the machine, as /proc has it now.
std::map<pid_t, Proc> all_processes();
// The roots and every process below them.
std::vector<pid_t> process_tree(const std::map<pid_t, Proc>& procs,
                                const std::vector<pid_t>& roots);
// The proportional set size of the roots and all processes below them, in KiB.
long tree_pss_kib(const std::vector<pid_t>& roots);
// A process's peak resident set (VmHWM) in KiB; none once it has gone.
std::optional<long> peak_kib(pid_t pid);

// This process's environment with the given variables set.
std::vector<std::string> with_env(const std::vector<std::pair<std::string, std::string>>& set);
// Starts argv in a process group of its own, standard error into nowhere and standard output
// into out_fd when given (else nowhere).
std::optional<pid_t> spawn_grouped(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env, int out_fd = -1);
// SIGTERM, then the whole group killed when it has not ended within 10 s.
void stop_group(pid_t pid);

// The folder of the running benchmark program.
std::filesystem::path program_dir();

double median(std::vector<double> values);
// "median (min-max)" with the given decimals.
std::string spread(const std::vector<double>& values, int decimals);

// Takes "--smoke" off the arguments: whether the test run asked for the smallest size, which
// shows only that the benchmark completes and prints its figures.
bool take_smoke_flag(std::vector<std::string>& args);

}  // namespace bench
