/*
 * Splits a script such as window.onX && window.onX(1, "a") into the name onX and the array [1,
 * "a"].
 */
#include "support/hook_calls.hpp"

#include <regex>

namespace veldra_test {

std::optional<HookCall> parse_hook_call(const std::string& script) {
  static const std::regex form(R"(^window\.([A-Za-z_$][\w$]*) && window\.\1\(([\s\S]*)\)$)");
  std::smatch m;
  if (!std::regex_match(script, m, form)) return std::nullopt;
  // The added brackets let a call without arguments parse as an empty array.
  auto args = nlohmann::json::parse("[" + m[2].str() + "]", nullptr, false);
  if (args.is_discarded()) return std::nullopt;
  return HookCall{m[1].str(), std::move(args)};
}

}  // namespace veldra_test
