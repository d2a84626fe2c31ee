#include "main_window/engine_grants.hpp"

#include <glib.h>

#include <algorithm>

#include "core/app.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

std::optional<std::string> format_grant_line(std::string_view name, const fs::path& path) {
  const std::string& text = path.native();
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (!path.is_absolute()) return std::nullopt;
  if (text.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  return std::string(name) + " " + text + "\n";
}

bool send_engine_grant(App& app, const std::string& label, std::string_view name,
                       const fs::path& path) {
  auto line = format_grant_line(name, path);
  if (!line) return false;
  auto state = lock_state(app);
  auto it = state->windows.find(label);
  if (it == state->windows.end() || !it->second.engine) return false;
  // Under the lock, so lines never interleave and the engine stays while it is written to;
  // bounded, so an engine that stops reading holds no thread that waits for the state.
  if (!it->second.engine->child->write_stdin_within(*line, ENGINE_GRANT_WRITE_BOUND)) return false;
  auto& granted = it->second.granted;
  if (std::find(granted.begin(), granted.end(), path) == granted.end()) granted.push_back(path);
  return true;
}

}  // namespace veldra_desktop
