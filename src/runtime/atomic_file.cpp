#include "runtime/atomic_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/file_lock.hpp"

namespace veldra_desktop::runtime {
namespace fs = std::filesystem;

namespace {

// A dot and six letters or digits after the target's name.
constexpr std::string_view TEMP_SUFFIX = ".XXXXXX";
// The kernel's own limit on links followed in one lookup.
constexpr int MAX_LINKS = 40;

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool is_temp_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The end of file's chain of links: the file a write changes. None for a loop or a chain
// that cannot be read.
std::optional<fs::path> link_target(const fs::path& file) {
  fs::path path = file;
  for (int hop = 0; hop <= MAX_LINKS; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::nullopt;
}

struct Existing {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};

// Writing the file in place would need it to be a regular file this process may read and
// write; anything else (no access, a folder, a pipe, a device) is left as it is.
// Outer none: do not write; inner none: no file yet.
std::optional<std::optional<Existing>> writable_target(const fs::path& target) {
  int fd = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Existing>();
    return std::nullopt;
  }
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return std::nullopt;
  return std::optional<Existing>(Existing{st.st_mode & 07777, st.st_uid, st.st_gid});
}

// Six letters and digits for a name beside the target: not secret, only unlikely to be taken
// (every name is created exclusively, and a taken one is skipped). A count from a random start
// per process: one random draw per process, not one per write.
std::string temp_chars() {
  static constexpr std::string_view CHARS =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> next{(uint64_t{randombytes_random()} << 32) | randombytes_random()};
  uint64_t n = next.fetch_add(1, std::memory_order_relaxed);
  std::string out(TEMP_SUFFIX.size() - 1, '0');
  for (char& c : out) {
    c = CHARS[n % CHARS.size()];
    n /= CHARS.size();
  }
  return out;
}

// ".name." for target: the start of every temporary name beside it.
std::string hidden_prefix(const fs::path& target) {
  std::string prefix(1, '.');
  prefix += target.filename().string();
  prefix += '.';
  return prefix;
}

// A new file of its own beside target, readable and writable by its owner only; the folder is
// made only when it is missing. The descriptor, or -1.
int create_temporary(const fs::path& folder, const fs::path& target, std::string& temp) {
  const std::string prefix = (folder / hidden_prefix(target)).string();
  bool folder_made = false;
  for (int attempt = 0; attempt < 64; ++attempt) {
    temp = prefix + temp_chars();
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno == ENOENT && !folder_made && !folder.empty()) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      folder_made = true;
      continue;
    }
    if (errno != EEXIST && errno != EINTR) return -1;
  }
  return -1;
}

// A second link to target under a temporary name of its own, or none.
std::optional<fs::path> link_aside(const fs::path& target) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path aside = target.parent_path() / (hidden_prefix(target) + temp_chars());
    if (::link(target.c_str(), aside.c_str()) == 0) return aside;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// The replacement. With sync_first the new content reaches the disk before the rename, so not
// even a power cut can leave the file empty or torn; without it the old content is kept
// aside for the caller to remove.
std::optional<Replacement> replace(const fs::path& file, std::string_view text, bool sync_first) {
  auto target = link_target(file);
  if (!target) return std::nullopt;
  const fs::path folder = target->parent_path();
  auto existing = writable_target(*target);
  if (!existing) return std::nullopt;

  std::string temp;
  int fd = -1;
  // The temporary is locked while it is written, so that another copy's start-up sweep
  // passes it by; one that such a sweep took first is given up for another name.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    fd = create_temporary(folder, *target, temp);
    if (fd < 0) return std::nullopt;
    if (!lock_descriptor(fd, LockMode::Exclusive) || !names_descriptor(temp, fd)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return std::nullopt;
  bool ok = true;
  if (*existing) {
    // The owner stays where the system allows it (root writing a user's file); the mode
    // always does. Each change is a metadata write of its own: only what differs is set.
    struct stat made {};
    const bool known = ::fstat(fd, &made) == 0;
    if (!known || made.st_uid != (*existing)->uid || made.st_gid != (*existing)->gid) {
      bool owned = ::fchown(fd, (*existing)->uid, (*existing)->gid) == 0;
      (void)owned;
    }
    if (!known || (made.st_mode & 07777) != (*existing)->mode)
      ok = ::fchmod(fd, (*existing)->mode) == 0;
  }
  ok = ok && write_all(fd, text) && (!sync_first || ::fsync(fd) == 0);
  Replacement done{*target, std::nullopt};
  bool exchanged = false;
  if (ok && !sync_first && *existing) {
    // One step where the system has it: the old content ends up under the temporary's name.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target->c_str(), RENAME_EXCHANGE) == 0) {
      done.old = temp;
      exchanged = true;
    } else {
      done.old = link_aside(*target);
    }
  }
  if (ok && !exchanged) ok = ::rename(temp.c_str(), target->c_str()) == 0;
  // Closed only once renamed: the lock lasts until the temporary name is gone.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    if (!exchanged) ::unlink(temp.c_str());
    remove_old(done);
    return std::nullopt;
  }
  return done;
}

bool sync_folder(const fs::path& folder) {
  return sync_entry(folder.empty() ? fs::path(".") : folder);
}

}  // namespace

bool sync_entry(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool write_file_atomically(const fs::path& file, std::string_view text) {
  auto done = replace(file, text, true);
  if (!done) return false;
  // Make the rename itself durable.
  (void)sync_folder(done->file.parent_path());
  return true;
}

std::optional<Replacement> replace_file(const fs::path& file, std::string_view text) {
  return replace(file, text, false);
}

bool flush_to_disk(const fs::path& file) {
  const bool ok = sync_entry(file);
  return sync_folder(file.parent_path()) && ok;
}

void remove_old(const Replacement& replacement) {
  if (replacement.old) ::unlink(replacement.old->c_str());
}

std::optional<std::string> temporary_of(std::string_view name) {
  if (name.size() < 2 + TEMP_SUFFIX.size() || name.front() != '.') return std::nullopt;
  std::string_view tail = name.substr(name.size() - TEMP_SUFFIX.size());
  if (tail.front() != '.') return std::nullopt;
  for (char c : tail.substr(1))
    if (!is_temp_char(c)) return std::nullopt;
  return std::string(name.substr(1, name.size() - 1 - TEMP_SUFFIX.size()));
}

void remove_temporaries(const fs::path& file) {
  auto target = link_target(file);
  if (!target) return;
  const fs::path folder = target->parent_path().empty() ? fs::path(".") : target->parent_path();
  const std::string name = target->filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (temporary_of(it->path().filename().string()) != name) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::regular)
      remove_unless_held(it->path());
  }
}

void remove_unless_held(const fs::path& temporary) {
  // Removed while locked, so its writer cannot take it up meanwhile.
  if (auto unheld = try_exclusive_lock(temporary, false)) ::unlink(temporary.c_str());
}

}  // namespace veldra_desktop::runtime
