// The engine's command line. The shell passes exactly
//   app --no-browser --list-depth N --port P --dir DIR --ui UIDIR --drafts DRAFTSDIR --grants-stdin
// in that order; anything else is refused with a reason (the caller prints the usage).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/result.hpp"

namespace veldra_engine {

struct EngineOptions {
  std::uint32_t list_depth = 0;
  std::uint16_t port = 0;  // 0: any free port
  std::filesystem::path dir;
  std::filesystem::path ui;
  std::filesystem::path drafts;
};

// args: the arguments after the program name.
veldra_desktop::Result<EngineOptions> parse_command_line(const std::vector<std::string>& args);

extern const char* const USAGE_TEXT;

}  // namespace veldra_engine
