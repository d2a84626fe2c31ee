// The open-with command: hands a PDF of the calling window's folder to a viewer, or lists
// the viewers the page can offer.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace veldra_desktop {

struct App;

// Our application chooser, shipped beside the shell: it shows the desktop's chooser for the
// file given as its last argument and opens the file with the application picked there.
inline constexpr std::string_view CHOOSER_PROGRAM = "veldra-open-with";

struct ViewerCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // the document path follows them
};

struct Viewer {
  std::string key;
  std::string label;
  ViewerCommand command;
};

// The viewer table, built anew for each call (its labels in English when english is set);
// the chooser is looked for in program_dir.
std::vector<Viewer> VIEWERS(bool english, const std::filesystem::path& program_dir);

// The first viewer whose key equals key exactly.
std::optional<Viewer> find_viewer(const std::vector<Viewer>& viewers, std::string_view key);

// {"key": …, "label": …}; the reply to "apps" is one per viewer, in table order.
nlohmann::json viewer_entry_json(const Viewer& viewer);

// with "apps": the viewer list. Otherwise starts the viewer `with` on path (relative to the
// folder of the window labelled label) and gives null, or the error text of the first check
// that fails.
Result<nlohmann::json> open_with(App& app, const std::string& label, const std::string& path,
                                 const std::string& with);

class CommandTable;
// The open_with row.
void register_open_with_commands(CommandTable& table);

}  // namespace veldra_desktop
