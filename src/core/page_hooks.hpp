// Native-to-page calls: a page hook is called only when the page defines it, with each
// argument as compact JSON text. The caller evaluates the call without waiting; failures
// are ignored.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace veldra_desktop {

// "window.__veldraX && window.__veldraX(a, b)" for hook "__veldraX" and arguments a, b.
std::string page_hook_call(std::string_view hook, std::initializer_list<nlohmann::json> args);

}  // namespace veldra_desktop
