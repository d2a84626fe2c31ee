/*
 * Screens JSON text for excessive nesting in a cheap linear scan before the parser sees it.
 */
#include "runtime/json_text.hpp"

namespace veldra_desktop::runtime {

// Bracket kinds are not matched and stray closers are ignored; judging validity is left to the
// parser. With max_depth 2, "[[[" fails at the third bracket.
bool json_depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

nlohmann::json parse_json(std::string_view text) {
  if (!json_depth_within(text, MAX_JSON_DEPTH)) return nlohmann::json::value_t::discarded;
  return nlohmann::json::parse(text, nullptr, false, false);
}

}  // namespace veldra_desktop::runtime
