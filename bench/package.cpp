// Web interface package verification and unpacking, side by side with the command-line tools:
//
//   (a) verifying a 200 MiB package (pre-hashed signature): in a process of its own that reads
//       the file (like for like, the headline), and in this process from the file and from
//       memory as the update does after the download, against `minisign -V` on the same file;
//   (b) verifying and unpacking a package of 2000 files (~100 MiB unpacked) from its file,
//       against `minisign -V` followed by `tar -xzf`.
//
// Keys and signatures are made with `minisign` in a temporary folder; every figure is the
// median of the runs (argument: runs, default 7), the page cache warm. --smoke: one run on a
// 4 MiB package and one of 50 files, only to show that it still runs through.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_tools.hpp"
#include "update/base64_text.hpp"
#include "update/minisign.hpp"
#include "update/ui_package_install.hpp"
#include "update/ui_package_verify.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace veldra_desktop;
using Clock = std::chrono::steady_clock;

int run(const std::vector<std::string>& argv) {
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
  waitpid(pid, &status, 0);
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

la_ssize_t to_file(archive*, void* out, const void* data, size_t size) {
  static_cast<std::ofstream*>(out)->write(static_cast<const char*>(data),
                                          static_cast<std::streamsize>(size));
  return static_cast<la_ssize_t>(size);
}

// `files` text files under ui/ (like scripts and style sheets: words, compressible), ~50 KiB
// each.
void write_interface_package(const fs::path& file, int files) {
  std::ofstream out(file, std::ios::binary);
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  must(archive_write_open(a, &out, nullptr, to_file, nullptr) == ARCHIVE_OK, "archive");
  std::mt19937_64 random(42);
  std::vector<std::string> words;
  for (int i = 0; i < 4096; ++i) {
    std::string w;
    const int len = 2 + static_cast<int>(random() % 10);
    for (int j = 0; j < len; ++j) w += static_cast<char>('a' + random() % 26);
    words.push_back(w);
  }
  const auto add = [&](const std::string& path, const std::string& content) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, path.c_str());
    archive_entry_set_filetype(e, content.empty() && path.back() == '/' ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, path.back() == '/' ? 0755 : 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    if (!content.empty()) archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  };
  add("ui/", "");
  for (int d = 0; d < 40; ++d) add("ui/part" + std::to_string(d) + "/", "");
  add("ui/mac.dc.html", "<!doctype html><title>Veldra</title>");
  for (int f = 1; f < files; ++f) {
    std::string content;
    const size_t size = 20'000 + random() % 65'000;
    while (content.size() < size) {
      content += words[random() % words.size()];
      content += random() % 12 == 0 ? ";\n" : " ";
    }
    add("ui/part" + std::to_string(f % 40) + "/file" + std::to_string(f) + ".js", content);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The child of the whole-process figure: verifies the package file as the update does (from
// the file, one reader), in a process of its own, like `minisign -V`; the exit status says
// whether it held.
int verify_in_process(const std::vector<std::string>& args) {
  if (args.size() != 5) return 2;
  return verify_ui_package(fs::path(args[1]), read_all(args[2]), read_all(args[3]), args[4]).ok()
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "--verify") return verify_in_process(args);
  // --smoke: only that the benchmark still runs through and prints its figures.
  const bool smoke = bench::take_smoke_flag(args);
  const int runs = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : smoke ? 1 : 7;
  const int big_mib = smoke ? 4 : 200;
  const int package_files = smoke ? 50 : 2000;
  char tmpl[] = "/tmp/veldra-bench-package-XXXXXX";
  must(mkdtemp(tmpl) != nullptr, "mkdtemp");
  const fs::path dir = tmpl;
  const fs::path pub = dir / "key.pub", sec = dir / "key.sec";
  must(run({"minisign", "-G", "-W", "-p", pub, "-s", sec}) == 0, "minisign -G");
  const std::string pubkey = base64_of(read_all(pub));

  // (a) 200 MiB, incompressible like any archive.
  const fs::path big = dir / "big.tgz";
  {
    std::ofstream out(big, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<uint64_t> block(1 << 17);
    for (int i = 0; i < big_mib; ++i) {
      for (auto& w : block) w = random();
      out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
  }
  must(run({"minisign", "-S", "-s", sec, "-m", big, "-t", "version:0.1.8-ui.1"}) == 0, "sign big");
  const fs::path big_sig = big.string() + ".minisig";
  const auto key = *minisign::parse_public_key(read_all(pub));
  const auto sig = *minisign::parse_signature(read_all(big_sig));
  const std::string big_sig_b64 = base64_of(read_all(big_sig));
  const std::string big_bytes = read_all(big);
  const fs::path big_sig_text = dir / "big.sig.b64", pubkey_text = dir / "key.b64";
  std::ofstream(big_sig_text, std::ios::binary) << big_sig_b64;
  std::ofstream(pubkey_text, std::ios::binary) << pubkey;
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  // (b) 2000 files.
  const fs::path pkg = dir / "ui.tgz";
  write_interface_package(pkg, package_files);
  must(run({"minisign", "-S", "-s", sec, "-m", pkg, "-t", "version:0.1.8-ui.2"}) == 0, "sign pkg");
  const fs::path pkg_sig = pkg.string() + ".minisig";
  const std::string pkg_sig_b64 = base64_of(read_all(pkg_sig));

  std::vector<double> ours_file, ours_memory, ours_process, tool_verify, ours_install, tool_install;
  for (int r = 0; r < runs; ++r) {
    ours_file.push_back(
        time_ms([&] { must(minisign::verify_file(key, sig, big).ok(), "verify"); }));
    ours_memory.push_back(time_ms([&] {
      must(verify_ui_package(std::string_view(big_bytes), big_sig_b64, pubkey, "0.1.8-ui.1").ok(),
           "verify from memory");
    }));
    ours_process.push_back(time_ms([&] {
      must(run({self, "--verify", big, big_sig_text, pubkey_text, "0.1.8-ui.1"}) == 0,
           "verify in a process of its own");
    }));
    tool_verify.push_back(time_ms([&] {
      must(run({"minisign", "-V", "-q", "-p", pub, "-x", big_sig, "-m", big}) == 0, "minisign -V");
    }));

    fs::remove_all(dir / "ours");
    fs::remove_all(dir / "tool");
    fs::create_directories(dir / "tool");
    ours_install.push_back(time_ms([&] {
      const std::string bytes = read_all(pkg);
      must(verify_ui_package(std::string_view(bytes), pkg_sig_b64, pubkey, "0.1.8-ui.2").ok(),
           "verify pkg");
      auto ok = install_ui_package(std::string_view(bytes), dir / "ours", "0.1.8-2");
      must(ok.ok(), ok.ok() ? "" : ok.error());
    }));
    tool_install.push_back(time_ms([&] {
      must(run({"minisign", "-V", "-q", "-p", pub, "-x", pkg_sig, "-m", pkg}) == 0, "minisign -V");
      must(run({"tar", "-xzf", pkg, "-C", dir / "tool"}) == 0, "tar -xzf");
    }));
  }

  std::uintmax_t unpacked = 0;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "ours")) {
    if (e.is_regular_file()) {
      unpacked += e.file_size();
      ++files;
    }
  }
  std::printf("(a) verify %.0f MiB, pre-hashed, median of %d\n",
              static_cast<double>(fs::file_size(big)) / (1 << 20), runs);
  // The headline is like for like: a process started, the file read and verified, as
  // `minisign -V` does. The other two leave out the process start, and "from memory" the read.
  std::printf("    ours, a whole process reading the file  %8.1f ms   x%.2f (target <= 1.0)\n",
              median(ours_process), median(ours_process) / median(tool_verify));
  std::printf("    minisign -V                             %8.1f ms\n", median(tool_verify));
  std::printf("    ours in this process, from the file     %8.1f ms   x%.2f\n", median(ours_file),
              median(ours_file) / median(tool_verify));
  std::printf("    ours in this process, from memory (read left out) %8.1f ms   x%.2f\n",
              median(ours_memory), median(ours_memory) / median(tool_verify));
  std::printf("(b) verify and unpack %zu files, %.1f MiB unpacked, %.1f MiB packed\n", files,
              static_cast<double>(unpacked) / (1 << 20),
              static_cast<double>(fs::file_size(pkg)) / (1 << 20));
  std::printf("    ours (read, verify, unpack)  %8.1f ms   x%.2f\n", median(ours_install),
              median(ours_install) / median(tool_install));
  std::printf("    minisign -V; tar -xzf        %8.1f ms\n", median(tool_install));
  fs::remove_all(dir);
  return 0;
}
