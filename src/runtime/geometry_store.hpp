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

class GeometryStore {
 public:
  explicit GeometryStore(GeometrySettings settings);

  // Reads the window's outer position and size and saves them under its mapped label.
  void save(Window& window);
  // Applies the saved geometry of the window's mapped label (the given flags only).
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
  std::mutex mutex_;
  std::map<std::string, SavedGeometry> cache_;  // the file's valid entries, under mutex_
  bool loaded_ = false;
  bool file_stale_ = false;  // the file lags behind the cache
};

}  // namespace veldra_desktop::runtime
