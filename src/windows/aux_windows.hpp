// The about, settings and gestures windows: at most one of each, showing a page served by
// a main window's engine. They have no entry, no engine and no document of their own.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/types.hpp"

namespace veldra_desktop {

struct App;

struct AuxWindow {
  std::string_view kind;   // also the window's label
  std::string_view page;   // the engine serves /app/<page>.dc.html
  std::string_view title;  // Chinese key, shown through tr
  double width;            // inner size, logical pixels
  double height;
};

inline constexpr std::array<AuxWindow, 3> AUX_WINDOWS = {{
    {"about", "MacAbout", "关于 Veldra", 300, 380},
    {"settings", "MacSettings", "设置", 660, 520},
    {"gestures", "MacGestures", "触控板手势", 560, 560},
}};

// The table's row for a kind, compared byte for byte.
const AuxWindow* find_aux_window(std::string_view kind);

// The labels of the auxiliary windows; every other window is a main window.
inline bool is_aux_label(std::string_view label) {
  return find_aux_window(label) != nullptr;
}

// A tab names a section of the page only when it is ASCII letters and digits, not empty.
std::optional<std::string> usable_tab(const std::optional<std::string>& tab);

// origin + "/app/" + page + ".dc.html?native=1", then "&tab=" + tab when given.
std::string aux_window_url(std::string_view origin, std::string_view page,
                           const std::optional<std::string>& tab);

// The window an auxiliary page opens in: fixed size, centred, transparent, framed.
// The title in English when english is set.
runtime::WindowTemplate aux_window_template(bool english, const AuxWindow& aux, std::string url);

// Raises the window of that kind (switching it to the tab), or opens it on the origin of a
// main window's engine; false, with nothing done, when no engine has announced one yet.
bool show_aux_window(App& app, const std::string& kind, const std::optional<std::string>& tab);

}  // namespace veldra_desktop
