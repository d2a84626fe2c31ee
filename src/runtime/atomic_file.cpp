#include "runtime/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace veldra_desktop::runtime {
namespace fs = std::filesystem;

namespace {

// mkostemp's six random characters.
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

}  // namespace

bool write_file_atomically(const fs::path& file, std::string_view text) {
  std::error_code ec;
  if (!file.parent_path().empty()) fs::create_directories(file.parent_path(), ec);
  auto target = link_target(file);
  if (!target) return false;
  const fs::path folder = target->parent_path();
  if (!folder.empty()) fs::create_directories(folder, ec);
  auto existing = writable_target(*target);
  if (!existing) return false;

  std::string temp = (folder / ("." + target->filename().string() + std::string(TEMP_SUFFIX)));
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  if (*existing) {
    // The owner stays where the system allows it (root writing a user's file); the mode
    // always does.
    bool owned = ::fchown(fd, (*existing)->uid, (*existing)->gid) == 0;
    (void)owned;
    ok = ::fchmod(fd, (*existing)->mode) == 0;
  }
  ok = ok && write_all(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), target->c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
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
    if (it->symlink_status(type_ec).type() == fs::file_type::regular) {
      std::error_code remove_ec;
      fs::remove(it->path(), remove_ec);
    }
  }
}

}  // namespace veldra_desktop::runtime
