/*
 * Answers a page's questions about whether Veldra is the default program for its main types. The
 * command reads the associations through the os functions and keeps the last answered version in a
 * record file. Asking also takes a flag in App, so the record limits the question per version and
 * the flag limits it per App.
 */
#include "default_app/default_app.hpp"

#include "core/app.hpp"
#include "core/command_table.hpp"
#include "core/data_files.hpp"
#include "os/os.hpp"

namespace veldra_desktop {

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// An unknown state becomes null, so the page can tell it from false.
nlohmann::json tristate(std::optional<bool> value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

bool should_ask(App& app, const std::string& label, const std::string& version) {
  if (!label.starts_with("main-")) return false;
  const nlohmann::json record = read_json_file(app_data_path(app, DEFAULT_APP_RECORD));
  nlohmann::json asked;
  if (record.is_object() && record.contains("asked")) asked = record["asked"];
  // Only a definite false leads to the question; unknown is turned down just as true is.
  if (is_default_app() != std::optional<bool>(false)) return false;
  if (asked.is_string() && asked.get<std::string>() == version) return false;
  // exchange returns the old value, so of two windows asking at once only one gets true. It comes
  // last so that a refusal above does not use up the question.
  return !app.ASK_ONCE.exchange(true);
}

}  // namespace

std::vector<std::string> dotted_extensions() {
  std::vector<std::string> out;
  for (auto ext : ASSOCIATION_EXTENSIONS) out.push_back("." + std::string(ext));
  return out;
}

bool same_executable_path(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::optional<bool> is_default_app() {
  const auto self = os::running_executable();
  if (!self) return std::nullopt;
  for (auto ext : ASSOCIATION_EXTENSIONS) {
    const auto program = os::default_program(ext);
    // The first type with no program, or with another one, settles the answer as false.
    if (!program || !same_executable_path(program->native(), self->native())) return false;
  }
  return true;
}

Result<nlohmann::json> default_app_command(App& app, const std::string& label,
                                           const std::string& action) {
  const std::string& version = app_version(app.ctx);
  const auto record = app_data_path(app, DEFAULT_APP_RECORD);
  const auto types = dotted_extensions();

  if (action == "ask")
    return nlohmann::json{{"ask", should_ask(app, label, version)}, {"type", types}};
  // The answer is recorded before the settings open, so a failure to open them still leaves this
  // version answered.
  if (action == "later" || action == "set") {
    (void)write_json_file(record, {{"asked", version}});
    if (action == "set")
      if (auto opened = os::open_default_apps_settings(); !opened) return opened.failure();
  }
  return nlohmann::json{{"isDefault", tristate(is_default_app())}, {"type", types}};
}

void register_default_app_commands(CommandTable& table) {
  table.add({.name = "default_app",
             .mode = CommandMode::Async,
             .window = true,
             .args = {{"action", ArgType::String}},
             .handler = [](App& app, const CommandCall& call, const ReadArgs& args) {
               reply_with(call.reply,
                          default_app_command(app, call.window->label(), args.string("action")));
             }});
}

}  // namespace veldra_desktop
