// The open dialog: several documents of the supported types, each taken the road of
// open_document.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "runtime/dialogs.hpp"

namespace veldra_desktop {

struct App;

// Title "打开", one filter "Veldra 文稿" with the supported extensions in their order,
// several files, no start folder and no parent window; its texts in English when english is
// set.
runtime::OpenDialogRequest open_dialog_request(bool english);

// Shows the dialog and returns at once; its answer goes to open_dialog_thread.
void show_open_dialog(App& app);

// The dialog's answer, on a pool thread: each entry that names a local path opens, in the
// dialog's order; a cancelled dialog does nothing.
void open_dialog_thread(App& app, const std::optional<std::vector<runtime::PickedFile>>& picked);

// A picked entry as a local path: a path as given, a file URL of this machine converted;
// none for any other URL.
std::optional<std::filesystem::path> picked_path(const runtime::PickedFile& entry);

}  // namespace veldra_desktop
