// The window-geometry facility: saves size and position per (mapped) label in a JSON file of
// its own. Moves and resizes are kept in memory; the file is written when a window goes and
// when the application exits. Restores on request.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/result.hpp"
#include "runtime/types.hpp"
#include "runtime/window.hpp"

namespace veldra_desktop::runtime {

enum GeometryFlags : unsigned { GEOMETRY_SIZE = 1, GEOMETRY_POSITION = 2 };

struct GeometrySettings {
  std::filesystem::path file;
  unsigned flags = GEOMETRY_SIZE | GEOMETRY_POSITION;
  std::set<std::string> denylist;              // never saved or restored
  std::set<std::string> skip_initial_restore;  // (mapped) labels not restored at creation
  std::function<std::string(const std::string&)> map_label;
};

struct SavedGeometry {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const SavedGeometry&) const = default;
};

// The monitors present now, the primary one first; empty when they cannot be told.
using MonitorSource = std::function<std::vector<MonitorInfo>()>;

// What a restore applies of a saved geometry on these monitors. The size is at most that of
// the work area the window lands on. The position (when asked for) only when the window's
// rectangle there meets a monitor's work area, the monitor it meets most being the one it
// lands on; otherwise the framework places the window, on its current monitor (else the
// first). With no monitors to judge by, both as saved. With inside, the position is always
// kept, moved as little as it takes for the whole window to lie in the work area of the
// monitor it lands on.
struct GeometryFit {
  std::optional<PhysicalPosition> position;
  PhysicalSize size;
  bool operator==(const GeometryFit&) const = default;
};
GeometryFit fit_to_monitors(const SavedGeometry& saved, const std::vector<MonitorInfo>& monitors,
                            const std::optional<MonitorInfo>& current, bool with_position,
                            bool inside = false);

class GeometryStore {
 public:
  explicit GeometryStore(GeometrySettings settings, MonitorSource monitors = {});

  // Reads the window's outer position and size and saves them under its mapped label.
  void save(Window& window);
  // Applies the saved geometry of the window's mapped label (the given flags only), fitted
  // to the monitors present.
  Status restore(Window& window, unsigned flags);
  // Called by the backends when a window is built.
  void on_created(Window& window);
  // Called by the backends for every window event: moves and resizes are kept in memory,
  // a close request or the window's end writes the file.
  void on_window_event(Window& window, const WindowEvent& event);
  // Called by the backends once the loop has ended, whatever ended it, with the windows
  // still open: takes their geometry and writes the file.
  void on_exit(const std::vector<WindowPtr>& windows);

  std::optional<SavedGeometry> saved(const std::string& label);

 private:
  std::optional<std::string> key_for(const std::string& label) const;
  // Takes the window's geometry into the cache; false when it is not one to keep.
  bool remember(Window& window);
  void write_locked();
  void load_locked();
  GeometrySettings settings_;
  MonitorSource monitors_;
  std::mutex mutex_;
  std::map<std::string, SavedGeometry> cache_;  // the file's valid entries, under mutex_
  bool loaded_ = false;
  bool file_stale_ = false;  // the file lags behind the cache
};

}  // namespace veldra_desktop::runtime
