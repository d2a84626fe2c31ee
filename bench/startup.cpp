// Start-up against a bare WebKitGTK program, three figures.
//
// (1) Process start to the first page loaded, and the peak memory of the whole process tree
//     (the program, WebKit's web and network processes, their sandbox wrappers, and whatever
//     else the program starts). The bare program shows the splash page from memory.
// (2) Process start to the editor page's first shell_state call. The shell starts its own
//     engine, as it does for users; the bare program loads the same editor page from a
//     stand-in engine started once, outside the timing, with the least bridge the page needs.
// (3) Process start to the editor page counting N documents open, N named on the command line
//     (all in one folder, so one window); the bare program loads the same editor page and,
//     at its first report, hands it the same N documents, one page-hook call each. Several
//     N, so the growth per document shows beside the total.
//
// Time: measured here, from just before fork() to the moment the program's "loaded" (1),
// "state" (2) or "docs" (3) line arrives on its standard output. The application runs as
// bench_shell_loaded: the shipped program with those lines added.
// Memory (1 only): while a run lasts, every process below the started one is found through
// /proc every 5 ms and its VmHWM (its own peak resident set) is kept; the figure is the sum of
// those peaks. Peaks of different processes need not coincide, so it is an upper bound of
// the tree's simultaneous peak; shared pages count once per process, as RSS does.
//
// Usage: bench_startup [--smoke] [runs] (default 7; --smoke: one run, and 1 and 3 documents).
// Starts itself under xvfb-run when there is no display.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_tools.hpp"
#include "main_window/engine_announcement.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::median;

struct Run {
  double load_ms = 0;                     // fork to the awaited line
  double reported_ms = 0;                 // the program's own figure, from its kernel start time
  std::string page;                       // what the program named after its figure, if anything
  double peak_mib = 0;                    // sum of VmHWM over the tree
  std::map<std::string, double> by_name;  // MiB per process name (summed)
};

// marker: the first word of the awaited line ("loaded" or "state").
std::optional<Run> run_once(const fs::path& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& env, const std::string& marker) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  Run run;
  std::map<pid_t, std::pair<std::string, long>> peaks;
  std::string text;
  bool loaded = false, exited = false;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!exited && Clock::now() < deadline) {
    // The tree below pid, as it stands now.
    auto procs = bench::all_processes();
    for (pid_t p : bench::process_tree(procs, {pid})) {
      if (auto kib = bench::peak_kib(p)) {
        auto& slot = peaks[p];
        slot.first = procs.count(p) ? procs[p].name : "?";
        slot.second = std::max(slot.second, *kib);
      }
    }
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, 5) > 0) {
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n > 0) text.append(buf, static_cast<size_t>(n));
      const auto at = text.find(marker + " ");
      if (!loaded && at != std::string::npos && text.find('\n', at) != std::string::npos) {
        loaded = true;
        run.load_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        char* rest = nullptr;
        run.reported_ms = std::strtod(text.c_str() + at + marker.size() + 1, &rest);
        const std::string tail(static_cast<const char*>(rest), text.c_str() + text.find('\n', at));
        run.page = tail.substr(std::min(tail.size(), tail.find_first_not_of(' ')));
      }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
  }
  close(out[0]);
  if (!exited) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  kill(-pid, SIGKILL);  // anything the program left behind in its group
  if (!loaded) return std::nullopt;
  for (const auto& [p, entry] : peaks) {
    run.peak_mib += entry.second / 1024.0;
    run.by_name[entry.first] += entry.second / 1024.0;
  }
  return run;
}

struct Subject {
  std::string name;
  fs::path program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<Run> runs;
};

// Interleaved, so drift of the machine spreads over all subjects, and in the reverse order
// every other round, so no subject always follows the same one (a program's exit still
// loads the machine while the next one starts); one warm-up round.
bool measure(std::vector<Subject>& subjects, int runs, const std::string& marker) {
  for (int round = -1; round < runs; ++round) {
    std::vector<Subject*> order;
    for (Subject& s : subjects) order.push_back(&s);
    if (round % 2 != 0) std::reverse(order.begin(), order.end());
    for (Subject* subject : order) {
      Subject& s = *subject;
      auto run = run_once(s.program, s.args, s.env, marker);
      if (!run) {
        std::fprintf(stderr, "%s: no \"%s\" line within 60 s\n", s.name.c_str(), marker.c_str());
        return false;
      }
      if (round >= 0) s.runs.push_back(*run);
    }
  }
  return true;
}

// The one-minute load average, so a figure says how busy the machine was.
std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one;
  file >> one;
  return one.empty() ? "unknown" : one;
}

std::vector<double> load_times(const Subject& s) {
  std::vector<double> out;
  for (const Run& r : s.runs) out.push_back(r.load_ms);
  return out;
}

// The stand-in engine for the bare program: started once, its announcement read, stopped by
// closing its standard input.
struct StandInEngine {
  pid_t pid = -1;
  int input = -1;
  std::string url;  // the editor page, as the shell would navigate to it
};

std::optional<StandInEngine> start_engine(const fs::path& bin, const fs::path& folder) {
  int in[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return std::nullopt;
  const std::string program = (bin / "veldra").string();
  std::vector<std::string> args = {program,
                                   "app",
                                   "--no-browser",
                                   "--list-depth",
                                   "3",
                                   "--port",
                                   "0",
                                   "--dir",
                                   folder.string(),
                                   "--ui",
                                   (bin / "ui").string(),
                                   "--drafts",
                                   folder.string(),
                                   "--grants-stdin"};
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(err[1], STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  StandInEngine engine{pid, in[1], {}};
  std::string text;
  char buf[512];
  ssize_t n;
  while (engine.url.empty() && (n = read(err[0], buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<size_t>(n));
    if (auto target = veldra_desktop::engine_window_url(text)) engine.url = target->url;
  }
  close(err[0]);
  if (engine.url.empty()) {
    close(engine.input);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return engine;
}

void stop_engine(StandInEngine& engine) {
  close(engine.input);
  waitpid(engine.pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::vector<char*> again{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                             const_cast<char*>("-s"), const_cast<char*>("-screen 0 1920x1080x24")};
    for (int i = 0; i < argc; ++i) again.push_back(argv[i]);
    again.push_back(nullptr);
    execvp("xvfb-run", again.data());
    std::fputs("no display and no xvfb-run\n", stderr);
    return 1;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool smoke = bench::take_smoke_flag(args);
  const int runs = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : smoke ? 1 : 7;
  const std::vector<int> doc_counts = smoke ? std::vector<int>{1, 3} : std::vector<int>{1, 10, 100};
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path shell = here.parent_path() / "bin" / "bench_shell_loaded";
  const fs::path bare = here / "bench_bare_webview";
  const fs::path data = fs::temp_directory_path() / ("veldra-bench-" + std::to_string(getpid()));
  fs::create_directories(data);
  struct Removed {
    fs::path dir;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } removed{data};

  const fs::path bin = shell.parent_path();
  for (const fs::path& needed : {shell, bare, bin / "veldra", bin / "ui" / "win.dc.html"}) {
    if (!fs::exists(needed)) {
      std::fprintf(stderr, "missing %s (build the veldra and ui_files targets)\n", needed.c_str());
      return 1;
    }
  }
  // The same program in a folder of its own, without engine and interface: it keeps its
  // splash page (with the missing-files status), which is what (1) compares on its own.
  const fs::path alone = data / "alone-bin" / "bench_shell_loaded";
  fs::create_directories(alone.parent_path());
  fs::copy_file(shell, alone);

  std::vector<Subject> subjects = {
      {"veldra-desktop", shell, {}, {"XDG_DATA_HOME=" + (data / "with").string()}, {}},
      {"  without engine", alone, {}, {"XDG_DATA_HOME=" + (data / "alone").string()}, {}},
      {"bare (sandbox on)", bare, {"--sandbox"}, {}, {}},
      {"bare (sandbox off)", bare, {}, {}, {}},
  };
  if (!measure(subjects, runs, "loaded")) return 1;

  const fs::path folder = data / "stand-in";
  fs::create_directories(folder);
  auto engine = start_engine(bin, folder);
  if (!engine) {
    std::fprintf(stderr, "the stand-in engine did not announce itself\n");
    return 1;
  }
  std::vector<Subject> editor = {
      {"veldra-desktop",
       shell,
       {"--until-state"},
       {"XDG_DATA_HOME=" + (data / "with").string()},
       {}},
      {"bare (sandbox on)", bare, {"--sandbox", "--editor", engine->url}, {}, {}},
  };
  const bool editor_measured = measure(editor, runs, "state");
  stop_engine(*engine);
  if (!editor_measured) return 1;

  // (3): the documents in a folder of their own, which the bare program's engine shows.
  const fs::path doc_folder = data / "documents";
  fs::create_directories(doc_folder);
  for (int i = 1; i <= doc_counts.back(); ++i)
    std::ofstream(doc_folder / ("d" + std::to_string(i) + ".md")) << "# Document " << i << "\n";
  auto doc_engine = start_engine(bin, doc_folder);
  if (!doc_engine) {
    std::fprintf(stderr, "the stand-in engine did not announce itself\n");
    return 1;
  }
  std::vector<std::vector<Subject>> by_count;
  for (int n : doc_counts) {
    std::vector<std::string> shell_args = {"--until-docs", std::to_string(n)};
    for (int i = 1; i <= n; ++i)
      shell_args.push_back((doc_folder / ("d" + std::to_string(i) + ".md")).string());
    by_count.push_back({
        {"veldra-desktop",
         shell,
         shell_args,
         {"XDG_DATA_HOME=" + (data / ("docs-" + std::to_string(n))).string()},
         {}},
        {"bare (sandbox on)",
         bare,
         {"--sandbox", "--editor", doc_engine->url, "--docs", std::to_string(n),
          doc_folder.string()},
         {},
         {}},
    });
  }
  bool docs_measured = true;
  for (auto& subjects_n : by_count)
    docs_measured = docs_measured && measure(subjects_n, runs, "docs");
  stop_engine(*doc_engine);
  if (!docs_measured) return 1;

  std::printf(
      "%d runs each (after one warm-up round), interleaved.\n\n"
      "(1) ms from fork to first load finished; peak memory = sum of VmHWM of every process\n"
      "    in the tree (upper bound).\n\n",
      runs);
  std::vector<double> load_medians, rss_medians;
  for (const Subject& s : subjects) {
    std::vector<double> load = load_times(s), reported, rss;
    for (const Run& r : s.runs) {
      reported.push_back(r.reported_ms);
      rss.push_back(r.peak_mib);
    }
    load_medians.push_back(median(load));
    rss_medians.push_back(median(rss));
    std::printf("%-20s load %6.0f ms (self-reported %4.0f, min %4.0f, max %4.0f)  peak %6.1f MiB\n",
                s.name.c_str(), median(load), median(reported),
                *std::min_element(load.begin(), load.end()),
                *std::max_element(load.begin(), load.end()), median(rss));
    std::printf("%-20s   last run by process:", "");
    for (const auto& [name, mib] : s.runs.back().by_name)
      std::printf(" %s %.0f", name.c_str(), mib);
    std::printf(" (MiB)\n");
  }
  // The document engine is a program of its own beside the shell; show the shell alone too.
  std::vector<double> shell_only;
  for (const Run& r : subjects[0].runs) {
    auto engine = r.by_name.find("veldra");
    shell_only.push_back(r.peak_mib - (engine == r.by_name.end() ? 0 : engine->second));
  }
  // The engine usually announces before the web process is up, so the first page to finish
  // is the editor page and the splash page is never shown.
  int editor_first = 0;
  for (const Run& r : subjects[0].runs)
    if (r.page.find("/app/win.dc.html") != std::string::npos) ++editor_first;
  std::printf("\nveldra-desktop's first page finished: the editor page in %d of %zu runs\n",
              editor_first, subjects[0].runs.size());
  std::printf("veldra-desktop / bare with sandbox: load time x%.2f, peak memory x%.2f\n",
              load_medians[0] / load_medians[2], rss_medians[0] / rss_medians[2]);
  std::printf("  without engine (splash page only): load time x%.2f\n",
              load_medians[1] / load_medians[2]);
  std::printf("peak memory over the bare program: %+.1f MiB with the engine, %+.1f MiB less it\n",
              rss_medians[0] - rss_medians[2], median(shell_only) - rss_medians[2]);
  // Taken up to the first load finished: the editor page has laid out and drawn more by
  // then than the bare program's splash page.
  std::printf("  the shell without engine, splash page only: %+.1f MiB\n",
              rss_medians[1] - rss_medians[2]);
  std::printf("sandbox cost in the bare program:  load time x%.2f, peak memory x%.2f\n",
              load_medians[2] / load_medians[3], rss_medians[2] / rss_medians[3]);

  std::printf(
      "\n(2) ms from fork to the editor page's first shell_state call; the shell starts its\n"
      "    own engine, the bare program uses one started before.\n\n");
  std::vector<double> state_medians;
  for (const Subject& s : editor) {
    std::vector<double> load = load_times(s), reported;
    for (const Run& r : s.runs) reported.push_back(r.reported_ms);
    state_medians.push_back(median(load));
    std::printf("%-20s state %6.0f ms (self-reported %4.0f, min %4.0f, max %4.0f)\n",
                s.name.c_str(), median(load), median(reported),
                *std::min_element(load.begin(), load.end()),
                *std::max_element(load.begin(), load.end()));
  }
  std::printf("\nveldra-desktop / bare with sandbox: time to the editor page x%.2f\n",
              state_medians[0] / state_medians[1]);
  // Like with like: both trees have laid out and drawn the editor page. The bare program's
  // engine runs outside its tree, so the shell is shown without its engine too.
  std::vector<double> with_engine, less_engine, bare_editor;
  for (const Run& r : editor[0].runs) {
    auto engine = r.by_name.find("veldra");
    with_engine.push_back(r.peak_mib);
    less_engine.push_back(r.peak_mib - (engine == r.by_name.end() ? 0 : engine->second));
  }
  for (const Run& r : editor[1].runs) bare_editor.push_back(r.peak_mib);
  std::printf(
      "peak memory to the editor page over the bare program: %+.1f MiB with the engine, %+.1f "
      "MiB less it\n",
      median(with_engine) - median(bare_editor), median(less_engine) - median(bare_editor));

  std::printf(
      "\n(3) ms from fork to the editor page counting N documents open, N named on the command\n"
      "    line (one folder, one window); the bare program hands the page the same documents.\n\n");
  std::vector<double> shell_n, bare_n;
  for (size_t k = 0; k < doc_counts.size(); ++k) {
    const double s_ms = median(load_times(by_count[k][0]));
    const double b_ms = median(load_times(by_count[k][1]));
    shell_n.push_back(s_ms);
    bare_n.push_back(b_ms);
    std::printf("  N %3d  veldra-desktop %6.0f ms  bare %6.0f ms  x%.2f\n", doc_counts[k], s_ms,
                b_ms, s_ms / b_ms);
  }
  const double span = doc_counts.back() - doc_counts.front();
  const double shell_growth = (shell_n.back() - shell_n.front()) / span;
  const double bare_growth = (bare_n.back() - bare_n.front()) / span;
  std::printf("  growth per document (N %d to %d): veldra-desktop %.2f ms, bare %.2f ms, x%.2f\n",
              doc_counts.front(), doc_counts.back(), shell_growth, bare_growth,
              bare_growth > 0 ? shell_growth / bare_growth : 0.0);
  std::printf(
      "  at N %d: x%.2f (target <= 1.2 on a quiet machine, <= 1.5 under load; load "
      "average now %s)\n",
      doc_counts.back(), shell_n.back() / bare_n.back(), load_average().c_str());
  return 0;
}
