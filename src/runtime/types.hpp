// Plain records shared by the runtime interfaces and both backends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veldra_desktop::runtime {

// Physical pixels of the virtual screen.
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// Logical pixels: only window placement at creation uses them.
struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct MonitorInfo {
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale_factor = 1.0;
  bool operator==(const MonitorInfo&) const = default;
};

enum class Theme { Light, Dark };

// A window template: the settings a window is copied from. Defaults are the framework's.
struct WindowTemplate {
  std::string label;
  bool create = true;
  std::string url = "index.html";  // a path of the embedded files
  std::string title = "Veldra desktop";
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool decorations = true;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool visible = true;
  bool focused = true;
  bool file_drop = true;
  bool center = false;       // centred on its monitor at creation; position is then ignored
  bool transparent = false;  // the window and its web view let what is behind show through
  // Platform effects behind the window (such as "popover") and their state; backends without
  // them draw nothing.
  std::vector<std::string> effects;
  std::string effects_state;
  bool accept_first_mouse = false;  // the click that activates the window reaches the page
  std::optional<LogicalPosition> position;
};

// What the framework builds a window from: a template copy, its placement and its
// start-up scripts (top frame only, at document start, in this order).
struct WindowBuilder {
  WindowTemplate tmpl;
  std::vector<std::string> init_scripts;
};

struct WindowEvent {
  enum class Kind {
    Focused,
    Unfocused,
    Destroyed,
    FileDrop,
    Moved,
    Resized,
    CloseRequested,
    PageLoaded,  // the top page finished loading, or failed to
  };
  Kind kind = Kind::Focused;
  std::vector<std::filesystem::path> paths;  // FileDrop
  PhysicalPosition position;                 // Moved
  PhysicalSize size;                         // Resized
  std::string url;                           // PageLoaded: the page's address
  bool success = true;                       // PageLoaded: false when the load failed
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  std::optional<int> code;  // ExitRequested
};

inline WindowEvent window_event(WindowEvent::Kind kind) {
  WindowEvent event;
  event.kind = kind;
  return event;
}

inline RunEvent run_event(RunEvent::Kind kind, std::optional<int> code = std::nullopt) {
  RunEvent event;
  event.kind = kind;
  event.code = code;
  return event;
}

}  // namespace veldra_desktop::runtime
