// Parsing JSON text that comes from outside (pages, files, engines): one value, no comments,
// nesting no deeper than MAX_JSON_DEPTH, so copying or printing it cannot exhaust the stack.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace veldra_desktop::runtime {

inline constexpr int MAX_JSON_DEPTH = 128;

// Whether arrays and objects nest at most max_depth levels (strings are skipped).
bool json_depth_within(std::string_view text, int max_depth);

// The value, or a discarded value (is_discarded()) when the text is not one JSON value or
// nests too deep.
nlohmann::json parse_json(std::string_view text);

}  // namespace veldra_desktop::runtime
