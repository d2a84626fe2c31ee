// The record of the web interface package a run uses, and the cell the App keeps it in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "runtime/file_lock.hpp"

namespace veldra_desktop {

struct ActiveUiPackage {
  std::filesystem::path dir;
  uint64_t build = 0;
};

// Where the App keeps the choice: made by the first reader, seen by all.
struct ActiveUiPackageCell {
  std::once_flag once;
  std::optional<ActiveUiPackage> value;
  // A shared lock on a file in the chosen folder, held while the App lasts: another copy's
  // start-up leaves a locked folder alone.
  runtime::FileLock in_use;
};

}  // namespace veldra_desktop
