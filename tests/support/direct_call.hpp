// A command call handed straight to the dispatcher, for windows that no capability grants
// the command to (auxiliary windows): the shell's own answer, past the framework's check.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "runtime/mock/mock_runtime.hpp"

namespace veldra_desktop {
struct App;
}

namespace veldra_test {

// Dispatches cmd from the window labelled label and pumps until the reply came.
veldra_desktop::runtime::InvokeOutcome direct_call(veldra_desktop::App& app,
                                                   veldra_desktop::runtime::MockRuntime& rt,
                                                   const std::string& label, const std::string& cmd,
                                                   nlohmann::json args);

}  // namespace veldra_test
