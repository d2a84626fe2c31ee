// The downloaded web interface package this run uses, chosen once per process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace veldra_desktop {

struct App;

struct ActiveUiPackage {
  std::filesystem::path dir;
  uint64_t build = 0;
};

// The first call makes the choice; later calls (from any thread) see the same answer.
const std::optional<ActiveUiPackage>& active_ui_package(App& app);

}  // namespace veldra_desktop
