// Reading native-to-page hook calls back out of the scripts a window evaluated.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace veldra_test {

struct HookCall {
  std::string hook;
  nlohmann::json args;  // an array, one element per argument
  bool operator==(const HookCall&) const = default;
};

// The hook and arguments of a guarded hook call; none for any other script.
std::optional<HookCall> parse_hook_call(const std::string& script);

}  // namespace veldra_test
