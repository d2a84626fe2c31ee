// The real backend: GTK3 windows, one WebKitGTK 4.1 view each, X11 preferred.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace veldra_desktop::runtime {

// Initialises GTK (preferring X11). GTK takes its own options (--display, --name, …) from
// the command line; `remaining` gets the arguments it left, after the program's path. The
// runtime keeps the whole command line for a restart. nullptr when no display can be opened.
std::unique_ptr<Runtime> create_gtk_runtime(int argc, char** argv,
                                            std::vector<std::string>* remaining = nullptr);

// Test and benchmark helper: runs a script in the window's top frame and returns the JSON
// text of its result (or an error). Must not be called on the main thread.
Result<std::string> gtk_eval_with_result(Window& window, const std::string& script);

}  // namespace veldra_desktop::runtime
