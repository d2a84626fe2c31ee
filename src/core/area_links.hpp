// Calls from an area to one above it. The areas stay below the ones they call; the
// composition fills the links in when the App is made.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;

// A main window's page report, once it is recorded and the title is set.
struct PageReport {
  const nlohmann::json& state;
  std::filesystem::path root;
  bool focused = false;  // the window is the last focused one, or none is
  bool first = false;    // the window's first report
  bool solo = false;
};

using PageReportListener = std::function<void(App&, const runtime::WindowPtr&, const PageReport&)>;

struct AreaLinks {
  // In order: the window's documents, then its update notices and the first check.
  std::vector<PageReportListener> page_reported;
  // A main window's engine announced its origin; a waiting auxiliary window may open on it.
  std::function<void(App&)> engine_announced;
  // The auxiliary windows, for the menu commands.
  std::function<bool(std::string_view label)> is_aux_window;
  std::function<void(App&, const std::string& kind, const std::optional<std::string>& tab)>
      open_aux_window;
};

// The composition's wiring, defined with it.
AreaLinks app_area_links();

}  // namespace veldra_desktop
