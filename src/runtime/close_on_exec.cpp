/*
 * Marks descriptors with one close_range call, or walks /proc/self/fd where that call fails.
 */
#include "runtime/close_on_exec.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cstdlib>

namespace veldra_desktop::runtime {

bool close_descriptors_on_exec(int lowest) {
  if (close_range(static_cast<unsigned>(lowest), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  // Kernels before 5.11 know no such flag: one descriptor at a time.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool all = true;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // The entries "." and ".." are no numbers. The walk's own descriptor is passed over because
    // closedir ends it anyway.
    if (end == entry->d_name || *end != '\0' || fd < lowest || fd == dirfd(dir)) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    // A failure is only noted, so the remaining descriptors still get their flag.
    if (flags < 0 || fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC) < 0) all = false;
  }
  closedir(dir);
  return all;
}

}  // namespace veldra_desktop::runtime
