// The line an engine announces itself with, and the editor address made from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veldra_desktop {

// The editor URL and origin for an announcement, when it is one.
struct EngineTarget {
  std::string url;               // …/app/win.dc.html?native=1[&perf=…][&auth=…]
  std::string origin;            // http://127.0.0.1[:port]
  std::optional<uint16_t> port;  // none when the URL had no port of its own
};
std::optional<EngineTarget> engine_window_url(std::string_view announcement);

// The first "auth" pair of a form-encoded query, decoded.
std::optional<std::string> find_auth_param(std::string_view query);

}  // namespace veldra_desktop
