// The save dialog for a document the page is about to save: a clean proposed name, and,
// once the user picks a target, the window's engine allowed to write there before the page
// learns the path.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/dialogs.hpp"
#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;

inline constexpr std::array<std::string_view, 5> SAVE_EXTENSIONS = {"md", "mm", "docx", "xlsx",
                                                                    "pptx"};
// The stem when the cleaned name is blank; the same in every interface language.
inline constexpr std::string_view UNTITLED_STEM = "未命名";

// A space for the characters no file name may hold (\ / : * ? " < > | and the control
// characters), else the character itself.
char32_t sanitize_name_char(char32_t c);

// The proposed file name: name cleaned and trimmed (the stem "未命名" when blank), a dot and
// ext; none when ext is not exactly one of SAVE_EXTENSIONS.
std::optional<std::string> default_save_name(std::string_view name, std::string_view ext);

// The folder the dialog starts in: dir when it is absolute and an existing folder (links
// followed), else the user's documents folder when there is one, else none.
std::optional<std::filesystem::path> save_start_folder(const std::optional<std::string>& dir);

// The dialog's request for the calling window, or none for an ext outside SAVE_EXTENSIONS.
std::optional<runtime::SaveDialogRequest> save_dialog_request(
    bool english, const std::string& label, const std::string& name, const std::string& ext,
    const std::optional<std::string>& dir);

// The chosen target, with ".ext" added when it has no extension; none when it is a URL that
// names no local file.
std::optional<std::filesystem::path> save_target(const runtime::PickedFile& chosen,
                                                 std::string_view ext);

// Shows the dialog and returns at once. done gets the saved path in slash form once the
// engine of the window has been allowed to write there; none for a bad ext (no dialog), a
// cancelled dialog, an unusable choice or a grant that was not written.
void save_dialog(App& app, const runtime::WindowPtr& window, const std::string& name,
                 const std::string& ext, const std::optional<std::string>& dir,
                 std::function<void(std::optional<std::string>)> done);

class CommandTable;
// The save_dialog row.
void register_save_dialog_commands(CommandTable& table);

}  // namespace veldra_desktop
