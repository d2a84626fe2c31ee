// What every child start shares: the child's standard streams, every other descriptor
// closed, default signal handling, an empty mask and a process group of its own; and the
// text of a system error.
#pragma once

#include <spawn.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veldra_desktop::runtime {

// strerror's text and the number: "No such file or directory (os error 2)".
std::string os_error_text(int err);

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ready = false, attr_ready = false;
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup();
};

// Fills setup: streams are the given descriptors on 0-2, or /dev/null when none are given.
// 0 or the posix_spawn error number.
int prepare_spawn(SpawnSetup& setup, const std::optional<std::array<int, 3>>& streams);

// The argument vector of a start: program's text first, then args; owns its strings.
struct SpawnArgv {
  SpawnArgv(const std::filesystem::path& program, const std::vector<std::string>& args);
  std::vector<std::string> texts;
  std::vector<char*> argv;  // null-terminated, pointing into texts
};

}  // namespace veldra_desktop::runtime
