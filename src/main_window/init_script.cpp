/*
 * Assembles the text a window's page runs at start-up: two assignments to window, then the
 * embedded script. The assignments come first so that the embedded part finds both values already
 * set. Stored settings are copied under the state lock and go into the native object, which is
 * serialised only after the lock is released.
 */
#include "main_window/init_script.hpp"

#include "core/app.hpp"
#include "os/os.hpp"
#include "update/ui_package.hpp"

namespace veldra_desktop {
namespace embedded {
extern const unsigned char init_script_js[];
extern const std::size_t init_script_js_size;
}  // namespace embedded

namespace {
// The replace handler turns invalid UTF-8 into U+FFFD, where the default handler would throw.
std::string compact(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string_view init_script_source() {
  return {reinterpret_cast<const char*>(embedded::init_script_js), embedded::init_script_js_size};
}

nlohmann::json native_info(App& app, const std::string& kind, const WebStorage& store) {
  const auto& package = active_ui_package(app);
  nlohmann::json info = nlohmann::json::object();
  info["kind"] = kind;
  info["lang"] = app.ENGLISH_UI.load() ? "en" : "zh";
  info["opaque"] = false;
  info["store"] = nlohmann::json::object();
  for (const auto& [key, value] : store) info["store"][key] = value;
  // The page sees null, not a missing key, when there is no active package.
  info["uiBuild"] = package ? nlohmann::json(package->build) : nlohmann::json(nullptr);
  info["updater"] = true;
  info["version"] = app_version(app.ctx);
  return info;
}

std::string build_init_script(App& app, const std::string& kind) {
  WebStorage store;
  {
    auto state = lock_state(app);
    store = state->web_storage;
  }
  std::string sys_lang = os::system_language().value_or("");
  std::string script = "window.__VELDRA_NATIVE__ = " + compact(native_info(app, kind, store)) +
                       ";\nwindow.__VELDRA_SYS_LANG = " + compact(sys_lang) + ";\n";
  script += init_script_source();
  return script;
}

}  // namespace veldra_desktop
