// Web interface package verification, unpacking and updating, side by side with the
// command-line tools:
//
//   (a) verifying a 200 MiB package (pre-hashed signature): in a process of its own that reads
//       the file (like for like, the headline; every run against `minisign -V` on the same
//       file, the two started in turn), and in this process from the file and from memory;
//   (b) verifying and unpacking a package of 2000 files (~100 MiB unpacked) from its file, as
//       the update does, against `minisign -V` followed by `tar -xzf`;
//   (c) a whole update of a 400 MiB package (incompressible) in a process of its own: the
//       manifest and the package over HTTP from a local server, the download into the data
//       folder, verified and unpacked from there, the state written; its peak resident memory
//       against the same process's before the update began.
//
// Keys and signatures are made with `minisign` in a temporary folder; every time is the median
// of the runs (argument: runs, default 7), the page cache warm. --smoke: one run on a 4 MiB
// package, one of 50 files and an update of 4 MiB, only to show that it still runs through.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <httplib.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_tools.hpp"
#include "config/app_config.hpp"
#include "core/app.hpp"
#include "core/data_files.hpp"
#include "runtime/mock/mock_runtime.hpp"
#include "update/minisign.hpp"
#include "update/ui_package_install.hpp"
#include "update/ui_package_state.hpp"
#include "update/ui_package_update.hpp"
#include "update/ui_package_verify.hpp"

// Builds its own key pair, one large random file and one many-file package, signs both, then times
// the program's code and the command-line tools on them in the same rounds. Everything lives in
// one temporary folder: main creates it first, the tools and the code under test read from it, and
// the report still takes file sizes from it before it is deleted. A failed step goes through
// must(), which ends the program, so figures are printed only when every verification and
// unpacking succeeded.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace veldra_desktop;
using Clock = std::chrono::steady_clock;

// The exit status of argv, run to its end; cpu_ms, when given, gets its user and system time.
int run(const std::vector<std::string>& argv, double* cpu_ms = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (cpu_ms) {
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    *cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::cerr << "bench_package: " << what << "\n";
    std::exit(1);
  }
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64_of(const std::string& bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // The encoded length counts the terminating NUL that sodium writes: 3 bytes give 5, of which 4
  // are text. The pop_back below drops that NUL.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.pop_back();
  return out;
}

using bench::median;

double time_ms(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// libarchive's write callback: out is the stream given to archive_write_open, and the return value
// tells libarchive how many bytes were consumed.
la_ssize_t to_file(archive*, void* out, const void* data, size_t size) {
  static_cast<std::ofstream*>(out)->write(static_cast<const char*>(data),
                                          static_cast<std::streamsize>(size));
  return static_cast<la_ssize_t>(size);
}

// A gzip tar written entry by entry, an entry's content in as many pieces as it comes.
class PackageWriter {
 public:
  PackageWriter(const fs::path& file, bool fast) : out_(file, std::ios::binary) {
    archive_write_set_format_pax_restricted(a_);
    archive_write_add_filter_gzip(a_);
    // Incompressible content gains nothing from a slower level.
    if (fast) archive_write_set_filter_option(a_, "gzip", "compression-level", "1");
    must(archive_write_open(a_, &out_, nullptr, to_file, nullptr) == ARCHIVE_OK, "archive");
  }
  ~PackageWriter() {
    archive_write_close(a_);
    archive_write_free(a_);
  }
  void folder(const std::string& path) { header(path, AE_IFDIR, 0755, 0); }
  void file(const std::string& path, size_t size) { header(path, AE_IFREG, 0644, size); }
  void data(const void* bytes, size_t size) {
    must(archive_write_data(a_, bytes, size) == static_cast<la_ssize_t>(size), "archive data");
  }
  void file(const std::string& path, const std::string& content) {
    file(path, content.size());
    if (!content.empty()) data(content.data(), content.size());
  }

 private:
  void header(const std::string& path, unsigned type, int perm, size_t size) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, path.c_str());
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, perm);
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    must(archive_write_header(a_, e) == ARCHIVE_OK, "archive header");
    archive_entry_free(e);
  }
  std::ofstream out_;
  archive* a_ = archive_write_new();
};

// `files` text files under ui/ (like scripts and style sheets: words, compressible), ~50 KiB
// each.
void write_interface_package(const fs::path& file, int files) {
  PackageWriter out(file, false);
  std::mt19937_64 random(42);
  std::vector<std::string> words;
  for (int i = 0; i < 4096; ++i) {
    std::string w;
    const int len = 2 + static_cast<int>(random() % 10);
    for (int j = 0; j < len; ++j) w += static_cast<char>('a' + random() % 26);
    words.push_back(w);
  }
  out.folder("ui/");
  for (int d = 0; d < 40; ++d) out.folder("ui/part" + std::to_string(d) + "/");
  out.file("ui/mac.dc.html", "<!doctype html><title>Veldra</title>");
  for (int f = 1; f < files; ++f) {
    std::string content;
    const size_t size = 20'000 + random() % 65'000;
    while (content.size() < size) {
      content += words[random() % words.size()];
      content += random() % 12 == 0 ? ";\n" : " ";
    }
    out.file("ui/part" + std::to_string(f % 40) + "/file" + std::to_string(f) + ".js", content);
  }
}

// Random bytes, a MiB at a time.
class Noise {
 public:
  explicit Noise(uint64_t seed) : random_(seed), block_(1 << 17) {}
  const uint64_t* next() {
    for (auto& w : block_) w = random_();
    return block_.data();
  }

 private:
  std::mt19937_64 random_;
  std::vector<uint64_t> block_;
};

// ui/mac.dc.html and one incompressible file of `mib` MiB, as media or a bundled model
// would be.
void write_update_package(const fs::path& file, int mib) {
  PackageWriter out(file, true);
  out.folder("ui/");
  out.file("ui/mac.dc.html", "<!doctype html><title>Veldra</title>");
  out.file("ui/media.bin", static_cast<size_t>(mib) << 20);
  Noise noise(11);
  for (int i = 0; i < mib; ++i) out.data(noise.next(), 1 << 20);
}

// Serves /ui.json and the package file from a thread of its own, the file read in pieces
// as the client takes it.
class PackageServer {
 public:
  explicit PackageServer(const fs::path& package) {
    server_.Get("/ui.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/pkg.tgz", [package](const httplib::Request&, httplib::Response& res) {
      auto in = std::make_shared<std::ifstream>(package, std::ios::binary);
      res.set_content_provider(fs::file_size(package), "application/octet-stream",
                               [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::vector<char> piece(std::min<size_t>(length, 1 << 16));
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
                                 return in->gcount() > 0 &&
                                        sink.write(piece.data(), static_cast<size_t>(in->gcount()));
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    must(port_ > 0, "bind the package server");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the loop runs would be lost.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PackageServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Before the update starts.
  void set_manifest(std::string manifest) { manifest_ = std::move(manifest); }

 private:
  httplib::Server server_;
  std::string manifest_;
  int port_ = 0;
  std::thread thread_;
};

// The child of (c): one package update as the program runs it, on the in-memory backend,
// into the data folder of $XDG_DATA_HOME. Prints its peak resident memory (KiB) before the
// update and after it, or what failed.
int update_in_process(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  runtime::MockRuntime rt;
  const AppContext ctx = build_app_config(splash_assets());
  App app{rt, ctx, {}, {}};
  const auto cfg =
      read_updater_settings(nlohmann::json{{"updater",
                                            {{"uiEndpoints", nlohmann::json::array({args[1]})},
                                             {"dangerousInsecureTransportProtocol", true},
                                             {"pubkey", read_all(args[2])}}}});
  const fs::path ui = app_data_dir(ctx.config.identifier) / "ui";
  const long idle = bench::peak_kib(getpid()).value_or(0);
  const auto done = update_ui_package(app, cfg, "0.1.8", ui);
  const long peak = bench::peak_kib(getpid()).value_or(0);
  if (!done) {
    std::printf("update failed: %s\n", done.error().c_str());
    return 1;
  }
  if (!*done || !fs::is_regular_file(ui / ui_package_key("0.1.8", (*done)->build) / "media.bin")) {
    std::printf("update did not install the package\n");
    return 1;
  }
  std::printf("%ld %ld\n", idle, peak);
  return 0;
}

struct UpdatePeak {
  long idle_kib = 0, peak_kib = 0;
};

// Runs the child of (c) against a server of the signed package in dir.
UpdatePeak measure_update(const fs::path& dir, const fs::path& package,
                          const std::string& signature, const fs::path& pubkey_text) {
  PackageServer server(package);
  server.set_manifest(nlohmann::json{
      {"base", "0.1.8"},
      {"build", 3},
      {"url", server.url("/pkg.tgz")},
      {"signature", signature},
      {"notes", ""}}.dump());
  const fs::path home = dir / "data-home", report = dir / "update.out";
  fs::remove_all(home);
  const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  must(out >= 0, "open " + report.string());
  const auto pid = bench::spawn_grouped({fs::read_symlink("/proc/self/exe").string(), "--update",
                                         server.url("/ui.json"), pubkey_text.string()},
                                        bench::with_env({{"XDG_DATA_HOME", home.string()}}), out);
  ::close(out);
  must(pid.has_value(), "start the update");
  int status = 0;
  waitpid(*pid, &status, 0);
  std::ifstream in(report);
  UpdatePeak peak;
  in >> peak.idle_kib >> peak.peak_kib;
  must(WIFEXITED(status) && WEXITSTATUS(status) == 0 && in,
       "the update in a process of its own: " + read_all(report));
  fs::remove_all(home);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "--update") return update_in_process(args);
  // --smoke: only that the benchmark still runs through and prints its figures.
  const bool smoke = bench::take_smoke_flag(args);
  const int runs = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : smoke ? 1 : 7;
  const int big_mib = smoke ? 4 : 200;
  const int package_files = smoke ? 50 : 2000;
  const int update_mib = smoke ? 4 : 400;
  char tmpl[] = "/tmp/veldra-bench-package-XXXXXX";
  must(mkdtemp(tmpl) != nullptr, "mkdtemp");
  const fs::path dir = tmpl;
  const fs::path pub = dir / "key.pub", sec = dir / "key.sec";
  must(run({"minisign", "-G", "-W", "-p", pub, "-s", sec}) == 0, "minisign -G");
  const std::string pubkey = base64_of(read_all(pub));
  const fs::path pubkey_text = dir / "key.b64";
  std::ofstream(pubkey_text, std::ios::binary) << pubkey;

  // (a) 200 MiB, incompressible like any archive.
  const fs::path big = dir / "big.tgz";
  {
    std::ofstream out(big, std::ios::binary);
    Noise noise(7);
    for (int i = 0; i < big_mib; ++i)
      out.write(reinterpret_cast<const char*>(noise.next()), 1 << 20);
  }
  must(run({"minisign", "-S", "-s", sec, "-m", big, "-t", "version:0.1.8-ui.1"}) == 0, "sign big");
  const fs::path big_sig = big.string() + ".minisig";
  const auto key = *minisign::parse_public_key(read_all(pub));
  const auto sig = *minisign::parse_signature(read_all(big_sig));
  const std::string big_sig_b64 = base64_of(read_all(big_sig));
  const std::string big_bytes = read_all(big);
  const fs::path big_sig_text = dir / "big.sig.b64";
  std::ofstream(big_sig_text, std::ios::binary) << big_sig_b64;
  const std::string verifier = (bench::program_dir() / "bench_package_verify").string();

  // (b) 2000 files.
  const fs::path pkg = dir / "ui.tgz";
  write_interface_package(pkg, package_files);
  must(run({"minisign", "-S", "-s", sec, "-m", pkg, "-t", "version:0.1.8-ui.2"}) == 0, "sign pkg");
  const fs::path pkg_sig = pkg.string() + ".minisig";
  const std::string pkg_sig_b64 = base64_of(read_all(pkg_sig));

  std::vector<double> ours_file, ours_memory, ours_process, tool_verify, ours_install, tool_install;
  std::vector<double> ours_cpu(runs), tool_cpu(runs);
  for (int r = 0; r < runs; ++r) {
    ours_file.push_back(
        time_ms([&] { must(minisign::verify_file(key, sig, big).ok(), "verify"); }));
    ours_memory.push_back(time_ms([&] {
      must(verify_ui_package(std::string_view(big_bytes), big_sig_b64, pubkey, "0.1.8-ui.1").ok(),
           "verify from memory");
    }));
    // Both whole processes on the same file; which starts first alternates, so that neither
    // always finds the other's cache state.
    const auto ours = [&] {
      ours_process.push_back(time_ms([&] {
        must(run({verifier, big, big_sig_text, pubkey_text, "0.1.8-ui.1"}, &ours_cpu[r]) == 0,
             "verify in a process of its own");
      }));
    };
    const auto tool = [&] {
      tool_verify.push_back(time_ms([&] {
        must(run({"minisign", "-V", "-q", "-p", pub, "-x", big_sig, "-m", big}, &tool_cpu[r]) == 0,
             "minisign -V");
      }));
    };
    if (r % 2 == 0) {
      ours();
      tool();
    } else {
      tool();
      ours();
    }

    fs::remove_all(dir / "ours");
    fs::remove_all(dir / "tool");
    fs::create_directories(dir / "tool");
    ours_install.push_back(time_ms([&] {
      must(verify_ui_package(pkg, pkg_sig_b64, pubkey, "0.1.8-ui.2").ok(), "verify pkg");
      auto ok = install_ui_package(pkg, dir / "ours", "0.1.8-2");
      must(ok.ok(), ok.ok() ? "" : ok.error());
    }));
    tool_install.push_back(time_ms([&] {
      must(run({"minisign", "-V", "-q", "-p", pub, "-x", pkg_sig, "-m", pkg}) == 0, "minisign -V");
      must(run({"tar", "-xzf", pkg, "-C", dir / "tool"}) == 0, "tar -xzf");
    }));
  }
  fs::remove(big);  // room for (c)

  std::uintmax_t unpacked = 0;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "ours")) {
    if (e.is_regular_file()) {
      unpacked += e.file_size();
      ++files;
    }
  }
  fs::remove_all(dir / "ours");
  fs::remove_all(dir / "tool");

  // (c) a 400 MiB package update.
  const fs::path upd = dir / "update.tgz";
  write_update_package(upd, update_mib);
  must(run({"minisign", "-S", "-s", sec, "-m", upd, "-t", "version:0.1.8-ui.3"}) == 0,
       "sign update");
  const auto update =
      measure_update(dir, upd, base64_of(read_all(upd.string() + ".minisig")), pubkey_text);

  std::printf("(a) verify %d MiB, pre-hashed, median of %d\n", big_mib, runs);
  // The headline is like for like: a process started, the file read and verified, as
  // `minisign -V` does. The other two leave out the process start, and "from memory" the read.
  std::printf("    ours, a whole process reading the file  %8.1f ms   x%.2f (target <= 1.0)\n",
              median(ours_process), median(ours_process) / median(tool_verify));
  std::printf("    minisign -V                             %8.1f ms\n", median(tool_verify));
  // Wall time, and the processes' own CPU time (user and system), which load disturbs less.
  int held = 0, cpu_held = 0;
  std::printf("    each run, ours/minisign -V ms (CPU ms):");
  for (int r = 0; r < runs; ++r) {
    held += ours_process[r] <= tool_verify[r];
    cpu_held += ours_cpu[r] <= tool_cpu[r];
    std::printf(" %.1f/%.1f x%.2f (%.0f/%.0f)%s", ours_process[r], tool_verify[r],
                ours_process[r] / tool_verify[r], ours_cpu[r], tool_cpu[r],
                r + 1 < runs ? ";" : "\n");
  }
  std::printf("    <= x1.0 in every run: %s (%d of %d); CPU time: %d of %d, median x%.2f\n",
              held == runs ? "yes" : "no", held, runs, cpu_held, runs,
              median(ours_cpu) / median(tool_cpu));
  std::printf("    ours in this process, from the file     %8.1f ms   x%.2f\n", median(ours_file),
              median(ours_file) / median(tool_verify));
  std::printf("    ours in this process, from memory (read left out) %8.1f ms   x%.2f\n",
              median(ours_memory), median(ours_memory) / median(tool_verify));
  std::printf("(b) verify and unpack %zu files, %.1f MiB unpacked, %.1f MiB packed\n", files,
              static_cast<double>(unpacked) / (1 << 20),
              static_cast<double>(fs::file_size(pkg)) / (1 << 20));
  std::printf("    ours (verify, unpack, from the file)  %8.1f ms   x%.2f\n", median(ours_install),
              median(ours_install) / median(tool_install));
  std::printf("    minisign -V; tar -xzf                 %8.1f ms\n", median(tool_install));
  const double grew = static_cast<double>(update.peak_kib - update.idle_kib) / 1024;
  std::printf(
      "(c) update to a %.1f MiB package: download, verify, unpack, in a process of its own\n",
      static_cast<double>(fs::file_size(upd)) / (1 << 20));
  std::printf("    peak resident memory %.1f MiB, idle %.1f MiB: +%.1f MiB (target <= +64): %s\n",
              static_cast<double>(update.peak_kib) / 1024,
              static_cast<double>(update.idle_kib) / 1024, grew, grew <= 64 ? "met" : "not met");
  fs::remove_all(dir);
  return 0;
}
