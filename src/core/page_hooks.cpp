#include "core/page_hooks.hpp"

namespace veldra_desktop {

std::string page_hook_call(std::string_view hook, std::initializer_list<nlohmann::json> args) {
  std::string h(hook);
  std::string call = "window." + h + " && window." + h + "(";
  bool first = true;
  for (const auto& a : args) {
    if (!first) call += ", ";
    first = false;
    call += a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return call + ")";
}

}  // namespace veldra_desktop
