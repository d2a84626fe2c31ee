#include "runtime/detached_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/spawn_setup.hpp"

extern char** environ;

namespace veldra_desktop::runtime {
namespace {

struct Orphan {
  pid_t pid;
  int pidfd;  // readable once the child has ended
};

// Process-wide and never freed: its thread lives as long as the process and holds nothing
// of the application, so the exit never waits for it.
class Reaper {
 public:
  static Reaper& get() {
    static Reaper* reaper = new Reaper;
    return *reaper;
  }

  void adopt(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
      // Already gone (SIGCHLD ignored reaps by itself) or out of descriptors: the reaper
      // then asks after it once a second.
      std::lock_guard lock(mutex_);
      blind_.push_back(pid);
      wake();
      return;
    }
    std::lock_guard lock(mutex_);
    arrived_.push_back({pid, pidfd});
    wake();
  }

 private:
  Reaper() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    spawn_thread([this] { run(); });
  }

  void wake() {
    const std::uint64_t one = 1;
    if (event_ >= 0) (void)!::write(event_, &one, sizeof one);
  }

  static void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  void run() {
    std::vector<Orphan> watched;
    std::vector<pid_t> blind;
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign(1, pollfd{event_, POLLIN, 0});
      for (const Orphan& orphan : watched) fds.push_back({orphan.pidfd, POLLIN, 0});
      // Without the wake-up descriptor, look again now and then.
      const int timeout = event_ >= 0 && blind.empty() ? -1 : 1000;
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        // Out of memory or descriptors: look again a little later instead of spinning.
        if (errno != EINTR) ::poll(nullptr, 0, 100);
        continue;
      }
      if (fds[0].revents != 0) {
        std::uint64_t count;
        (void)!::read(event_, &count, sizeof count);
      }
      {
        std::lock_guard lock(mutex_);
        watched.insert(watched.end(), arrived_.begin(), arrived_.end());
        arrived_.clear();
        blind.insert(blind.end(), blind_.begin(), blind_.end());
        blind_.clear();
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Orphan& orphan = watched[i - 1];
        reap(orphan.pid);
        ::close(orphan.pidfd);
        orphan.pidfd = -1;
      }
      std::erase_if(watched, [](const Orphan& orphan) { return orphan.pidfd < 0; });
      std::erase_if(blind, [](pid_t pid) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r != 0;  // reaped, or no longer ours
      });
    }
  }

  const int event_;
  std::mutex mutex_;
  std::vector<Orphan> arrived_;
  std::vector<pid_t> blind_;
};

}  // namespace

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  if (program.empty()) return fail(os_error_text(ENOENT));
  SpawnSetup setup;
  if (int rc = prepare_spawn(setup, std::nullopt); rc != 0) return fail(os_error_text(rc));
  SpawnArgv argv(program, args);
  const std::string& arg0 = argv.texts.front();

  // The reaper first, so a start never waits for its thread while holding a child.
  Reaper& reaper = Reaper::get();
  pid_t pid = -1;
  const bool search = arg0.find('/') == std::string::npos;
  int rc =
      search
          ? posix_spawnp(&pid, arg0.c_str(), &setup.actions, &setup.attr, argv.argv.data(), environ)
          : posix_spawn(&pid, arg0.c_str(), &setup.actions, &setup.attr, argv.argv.data(), environ);
  if (rc != 0) return fail(os_error_text(rc));
  reaper.adopt(pid);
  return {};
}

}  // namespace veldra_desktop::runtime
