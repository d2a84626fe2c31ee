// The default-program question: the page of a main window asks once per application
// version whether Veldra should open its main document types. The shell only reads the
// associations and opens the desktop's settings; it never writes them.
#pragma once

#include <array>
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace veldra_desktop {

struct App;

// The types whose default program is tested, in this order.
inline constexpr std::array<std::string_view, 5> ASSOCIATION_EXTENSIONS = {"docx", "xlsx", "pptx",
                                                                           "md", "mm"};

// In the data folder: {"asked": "<version>"} once the question was answered for a version.
inline constexpr const char* DEFAULT_APP_RECORD = "default-app.json";

// ".docx", ".xlsx", … in ASSOCIATION_EXTENSIONS order.
std::vector<std::string> dotted_extensions();

// Two executable paths name the same program: the same byte length, and equal bytes with
// A-Z matching a-z.
bool same_executable_path(std::string_view a, std::string_view b);

// Every type of ASSOCIATION_EXTENSIONS opens with this very executable; none when the
// running executable's path is unknown.
std::optional<bool> is_default_app();

// The command's body for the window labelled label: "ask", "later", "set" (compared byte for
// byte) or any other text for the plain status. Fails only when "set" cannot open the
// settings.
Result<nlohmann::json> default_app_command(App& app, const std::string& label,
                                           const std::string& action);

class CommandTable;
// The default_app row.
void register_default_app_commands(CommandTable& table);

}  // namespace veldra_desktop
