// The framework's own commands ("plugin:AREA|CMD"): window calls on the calling window and a
// few application queries. Which page may call them is the access table's decision.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/bridge.hpp"

namespace veldra_desktop::runtime {

class Runtime;

// Every framework command this layer implements, in a fixed order.
std::vector<std::string> framework_commands();
bool is_framework_command(std::string_view cmd);

// Runs a framework command and answers call.reply (window call failures reject with their
// error text). Returns false, answering nothing, when the name is not a framework command.
bool run_framework_command(Runtime& rt, Invoke& call);

}  // namespace veldra_desktop::runtime
