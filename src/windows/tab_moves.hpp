// Finishing a tab drag: a document torn off into a window of its own at the cursor, or
// docked into another main window. Both run as tasks on the asynchronous runtime.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;

// Opens the document (relative to the caller's folder, or absolute) in a new torn-off
// window under the cursor; true once that window exists.
bool tear_off_command(App& app, const runtime::WindowPtr& window, const std::string& path);

// Hands the document to the main window labelled target and brings it forward.
bool dock_tab_command(App& app, const runtime::WindowPtr& window, const std::string& path,
                      const std::string& target);

// A page may move a document that lies in its window's folder or that its engine was
// granted before; anything else would let a script hand any file on the disk to an engine.
// Judged by where the paths lead, links resolved.
bool may_move_document(const std::filesystem::path& file, const std::filesystem::path& root,
                       const std::vector<std::filesystem::path>& granted);

}  // namespace veldra_desktop
