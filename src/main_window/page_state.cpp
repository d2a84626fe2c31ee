/*
 * Handles two messages from pages: a report of the page's state and a change to a shared setting.
 * Both update the shared data under the state lock and touch windows only after releasing it,
 * working from copies. A report sets the window's title and goes on to the listeners; a setting is
 * checked, stored, written to file and relayed to the other windows. The command handlers reply
 * null even when the input was ignored.
 */
#include "main_window/page_state.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "core/command_table.hpp"
#include "core/data_files.hpp"
#include "core/page_hooks.hpp"

namespace veldra_desktop {

void shell_state(App& app, const runtime::WindowPtr& window, const nlohmann::json& report) {
  const std::string& label = window->label();
  bool focused = false;
  bool first = false;
  bool solo = false;
  std::filesystem::path root;
  {
    auto state = lock_state(app);
    // With no focused window recorded yet, the reporting window counts as focused.
    focused = !state->last_focused || *state->last_focused == label;
    auto it = state->windows.find(label);
    if (it == state->windows.end()) return;
    // Read before the report overwrites it. A null report leaves the state null, so the report
    // after it counts as first again.
    first = it->second.page_state.is_null();
    it->second.page_state = report;
    root = it->second.root;
    solo = it->second.solo;
  }
  std::string title = "Veldra";
  if (report.is_object()) {
    auto t = report.find("title");
    if (t != report.end() && t->is_string() && !t->get_ref<const std::string&>().empty())
      title = t->get<std::string>();
  }
  (void)window->set_title(title);
  const PageReport reported{report, root, focused, first, solo};
  for (const auto& listener : app.links.page_reported) listener(app, window, reported);
}

void settings_set(App& app, const runtime::WindowPtr& window, const std::string& key,
                  const std::string& value) {
  // Unknown keys and oversized values are dropped silently. The limit is in bytes: 65536 passes,
  // 65537 does not.
  if (std::find(SHARED_SETTING_KEYS.begin(), SHARED_SETTING_KEYS.end(), key) ==
          SHARED_SETTING_KEYS.end() ||
      value.size() > MAX_SETTING_BYTES)
    return;
  std::optional<runtime::Theme> theme;
  std::optional<runtime::Replacement> written;
  {
    auto state = lock_state(app);
    auto it = state->web_storage.find(key);
    // An unchanged value ends here with no write and no relay, so a page that stores a relayed
    // value again starts no new round.
    if (it != state->web_storage.end() && it->second.is_string() &&
        it->second.get_ref<const std::string&>() == value)
      return;
    store_web_storage(*state, key, value);
    // The file holds the whole map, and it is replaced under the lock so that an older map cannot
    // overwrite a newer one.
    nlohmann::json file(state->web_storage);
    // Whole and current for every reader before the relay; only the sync to disk, which
    // guards against a power cut, is left to the pool, handed over once the relay is sent.
    written = replace_json_file(app_data_path(app, "web-storage.json"), file);
    theme = state->settings.theme;
  }
  if (key == "veldra-settings") app.rt.set_theme(theme);
  std::string relay = page_hook_call("__veldraStore", {key, value});
  // The sending window is left out, as the value came from its page.
  for (const auto& other : app.rt.windows())
    if (other->label() != window->label()) other->eval(relay);
  sync_later(app, std::move(written));
}

void register_page_state_commands(CommandTable& table) {
  // A report of null is a reset: the whole argument is the page's state.
  table.add({.name = "shell_state",
             .window = true,
             .args = {{"state", ArgType::Whole}},
             .handler = [](App& app, const CommandCall& call, const ReadArgs& args) {
               shell_state(app, call.window, args.whole("state"));
               call.reply->resolve(nullptr);
             }});
  table.add({.name = "settings_set",
             .window = true,
             .args = {{"key", ArgType::String}, {"json", ArgType::String}},
             .handler = [](App& app, const CommandCall& call, const ReadArgs& args) {
               settings_set(app, call.window, args.string("key"), args.string("json"));
               call.reply->resolve(nullptr);
             }});
}

}  // namespace veldra_desktop
