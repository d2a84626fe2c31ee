// Advisory whole-file locks (flock) by which a running copy marks the files and folders it
// still uses, so that another copy's clean-up passes them by. Every launch is a process of
// its own; a lock dies with its process, so a leftover is never held.
#pragma once

#include <filesystem>
#include <optional>

#include "runtime/result.hpp"

namespace veldra_desktop::runtime {

// An open descriptor and the lock it holds; both go when it does.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

enum class LockMode { Shared, Exclusive };

// Waits for the lock on an open descriptor; the lock stays with its open file.
bool lock_descriptor(int fd, LockMode mode);

// Whether path still names the file fd has open (it was neither removed nor replaced).
bool names_descriptor(const std::filesystem::path& path, int fd);

// Opens path (a file, made when missing and create is set, or a folder) and waits for the
// lock. None when it cannot be opened or locked, or when it was removed or replaced
// meanwhile (a clean-up holding it got there first).
std::optional<FileLock> hold_lock(const std::filesystem::path& path, LockMode mode, bool create);

// The exclusive lock on path when no one holds any lock on it: whoever gets it may remove
// what path names. None when it is held, or cannot be opened (so cannot be told unheld).
std::optional<FileLock> try_exclusive_lock(const std::filesystem::path& path, bool create);

// Makes folder (it must not exist yet) and holds it exclusively, so that another copy's
// clean-up passes it by while it is filled. On failure nothing is left of it.
Result<FileLock> make_held_folder(const std::filesystem::path& folder);

}  // namespace veldra_desktop::runtime
