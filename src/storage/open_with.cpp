#include "storage/open_with.hpp"

#include <cerrno>
#include <system_error>

#include "core/app.hpp"
#include "core/command_table.hpp"
#include "core/texts.hpp"
#include "documents/documents.hpp"
#include "runtime/detached_process.hpp"
#include "runtime/spawn_setup.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

// Folds ASCII letters by hand, so the locale plays no part: "a.PDF" passes. A file named just
// ".pdf" has no extension and does not. The length check keeps the loop inside ext.
bool has_pdf_extension(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() != 4) return false;
  const char* pdf = ".pdf";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != pdf[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<Viewer> VIEWERS(bool english, const fs::path& program_dir) {
  return {Viewer{"chooser", std::string(tr(english, "选择打开方式…")),
                 ViewerCommand{program_dir / CHOOSER_PROGRAM, {}}}};
}

std::optional<Viewer> find_viewer(const std::vector<Viewer>& viewers, std::string_view key) {
  for (const auto& viewer : viewers)
    if (viewer.key == key) return viewer;
  return std::nullopt;
}

nlohmann::json viewer_entry_json(const Viewer& viewer) {
  return {{"key", viewer.key}, {"label", viewer.label}};
}

Result<nlohmann::json> open_with(App& app, const std::string& label, const std::string& path,
                                 const std::string& with) {
  const auto viewers = VIEWERS(app.ENGLISH_UI.load(), app.rt.executable_dir());
  if (with == "apps") {
    auto list = nlohmann::json::array();
    for (const auto& viewer : viewers) list.push_back(viewer_entry_json(viewer));
    return list;
  }

  std::optional<fs::path> root;
  {
    auto state = lock_state(app);
    if (auto it = state->windows.find(label); it != state->windows.end()) root = it->second.root;
  }
  if (!root) return fail(ErrorKind::NotFound, "no folder");

  auto named = page_path(path);
  if (!named) return fail(ErrorKind::NotFound, runtime::os_error_text(EINVAL));
  std::error_code ec;
  const fs::path target = fs::canonical(*root / *named, ec);
  if (ec) return fail(ErrorKind::NotFound, runtime::os_error_text(ec.value()));
  if (!is_file(target) || !has_pdf_extension(target)) return fail(ErrorKind::Refused, "not a PDF");

  const auto viewer = find_viewer(viewers, with);
  if (!viewer) return fail(ErrorKind::Refused, "unknown viewer");
  auto args = viewer->command.args;
  args.push_back(target.string());
  if (auto started = runtime::spawn_detached(viewer->command.program, args); !started)
    return started.failure();
  return nlohmann::json(nullptr);
}

void register_open_with_commands(CommandTable& table) {
  table.add({.name = "open_with",
             .window = true,
             .args = {{"path", ArgType::String}, {"with", ArgType::String}},
             .handler = [](App& app, const CommandCall& call, const ReadArgs& args) {
               reply_with(call.reply, open_with(app, call.window->label(), args.string("path"),
                                                args.string("with")));
             }});
}

}  // namespace veldra_desktop
