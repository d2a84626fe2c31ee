#include "runtime/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veldra_desktop::runtime {
namespace fs = std::filesystem;

namespace {

// Read and write where allowed (network file systems lock only writable files
// exclusively), else read only; a folder read only. Never through a link, never a pipe's
// wait.
int open_for_lock(const fs::path& path, bool create) {
  constexpr int COMMON = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_RDWR | COMMON | (create ? O_CREAT : 0), 0600);
  if (fd < 0 && (errno == EISDIR || errno == EACCES || errno == EROFS))
    fd = ::open(path.c_str(), O_RDONLY | COMMON);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool flock_through_signals(int fd, int operation) {
  int done;
  do done = ::flock(fd, operation);
  while (done != 0 && errno == EINTR);
  return done == 0;
}

std::optional<FileLock> locked(const fs::path& path, bool create, int operation) {
  FileLock held(open_for_lock(path, create));
  if (held.fd() < 0 || !flock_through_signals(held.fd(), operation) ||
      !names_descriptor(path, held.fd()))
    return std::nullopt;
  return held;
}

}  // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool lock_descriptor(int fd, LockMode mode) {
  return flock_through_signals(fd, mode == LockMode::Shared ? LOCK_SH : LOCK_EX);
}

bool names_descriptor(const fs::path& path, int fd) {
  struct stat open {
  }, named{};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::optional<FileLock> hold_lock(const fs::path& path, LockMode mode, bool create) {
  return locked(path, create, mode == LockMode::Shared ? LOCK_SH : LOCK_EX);
}

std::optional<FileLock> try_exclusive_lock(const fs::path& path, bool create) {
  return locked(path, create, LOCK_EX | LOCK_NB);
}

Result<FileLock> make_held_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::create_directory(folder, ec))
    return fail(ErrorKind::Disk, "cannot create " + folder.string() + ": " + ec.message());
  auto held = hold_lock(folder, LockMode::Exclusive, false);
  if (!held) {
    fs::remove_all(folder, ec);
    return fail(ErrorKind::Disk, "cannot lock " + folder.string());
  }
  return std::move(*held);
}

}  // namespace veldra_desktop::runtime
