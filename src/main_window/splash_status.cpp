/*
 * Remembers the latest status text per window and shows it by script. keep_status_text stores the
 * text before handing the script to its caller, so a page load that comes later can repeat it from
 * the map. One mutex guards the map.
 */
#include "main_window/splash_status.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/app.hpp"
#include "runtime/assets.hpp"

namespace veldra_desktop {
namespace {

std::string status_script(std::string_view text) {
  // Dumping the text as a JSON string escapes quotes and line breaks, so a text containing them
  // stays one script literal.
  nlohmann::json s = std::string(text);
  return "document.getElementById('status').textContent = " +
         s.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ";";
}

}  // namespace

std::string keep_status_text(App& app, const runtime::WindowPtr& window, std::string_view text) {
  StatusTexts& texts = app.status_texts;
  std::lock_guard lock(texts.mutex);
  // The keys do not keep windows alive; entries of windows already gone are swept out on each
  // write.
  std::erase_if(texts.latest, [](const auto& entry) { return entry.first.expired(); });
  texts.latest[window] = std::string(text);
  return status_script(text);
}

void on_status_window_event(App& app, const runtime::WindowPtr& window,
                            const runtime::WindowEvent& event) {
  using Kind = runtime::WindowEvent::Kind;
  StatusTexts& texts = app.status_texts;
  if (event.kind == Kind::Destroyed) {
    std::lock_guard lock(texts.mutex);
    texts.latest.erase(window);
    return;
  }
  // The splash page is the only local page a main window shows.
  if (event.kind != Kind::PageLoaded || !event.success || !runtime::is_local_url(event.url)) return;
  // Copied out so that the script runs without the mutex held.
  std::optional<std::string> text;
  {
    std::lock_guard lock(texts.mutex);
    auto it = texts.latest.find(window);
    if (it != texts.latest.end()) text = it->second;
  }
  if (text) window->eval(status_script(*text));
}

}  // namespace veldra_desktop
