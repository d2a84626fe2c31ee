// The auxiliary windows: about, settings and trackpad gestures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veldra_desktop {

struct App;

// The labels of the auxiliary windows; every other window is a main window.
inline bool is_aux_label(std::string_view label) {
  return label == "about" || label == "settings" || label == "gestures";
}

// Opens or raises the auxiliary window of kind, on tab when given.
void open_aux_window(App& app, const std::string& kind, std::optional<std::string> tab);

}  // namespace veldra_desktop
