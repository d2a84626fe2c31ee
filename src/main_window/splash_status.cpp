#include "main_window/splash_status.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "runtime/assets.hpp"

namespace veldra_desktop {
namespace {

// Keyed by the window object itself, whatever App it belongs to; the lock is taken alone,
// never together with the state lock or any other.
struct StatusTexts {
  std::mutex mutex;
  std::map<std::weak_ptr<runtime::Window>, std::string, std::owner_less<>> latest;
};

StatusTexts& status_texts() {
  static StatusTexts* const texts = new StatusTexts;  // lives as long as the process
  return *texts;
}

std::string status_script(std::string_view text) {
  nlohmann::json s = std::string(text);
  return "document.getElementById('status').textContent = " +
         s.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ";";
}

}  // namespace

std::string keep_status_text(const runtime::WindowPtr& window, std::string_view text) {
  StatusTexts& texts = status_texts();
  std::lock_guard lock(texts.mutex);
  std::erase_if(texts.latest, [](const auto& entry) { return entry.first.expired(); });
  texts.latest[window] = std::string(text);
  return status_script(text);
}

void on_status_window_event(const runtime::WindowPtr& window, const runtime::WindowEvent& event) {
  using Kind = runtime::WindowEvent::Kind;
  StatusTexts& texts = status_texts();
  if (event.kind == Kind::Destroyed) {
    std::lock_guard lock(texts.mutex);
    texts.latest.erase(window);
    return;
  }
  // The splash page is the only local page a main window shows.
  if (event.kind != Kind::PageLoaded || !event.success || !runtime::is_local_url(event.url)) return;
  std::optional<std::string> text;
  {
    std::lock_guard lock(texts.mutex);
    auto it = texts.latest.find(window);
    if (it != texts.latest.end()) text = it->second;
  }
  if (text) window->eval(status_script(*text));
}

}  // namespace veldra_desktop
