// The record of the web interface package a run uses, and the cell the App keeps it in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace veldra_desktop {

struct ActiveUiPackage {
  std::filesystem::path dir;
  uint64_t build = 0;
};

// Where the App keeps the choice: made by the first reader, seen by all.
struct ActiveUiPackageCell {
  std::once_flag once;
  std::optional<ActiveUiPackage> value;
};

}  // namespace veldra_desktop
