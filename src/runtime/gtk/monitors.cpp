// Monitors in physical pixels: GDK's application pixels times the monitor's scale.
#include "runtime/gtk/gtk_backend.hpp"

namespace veldra_desktop::runtime::gtk {
namespace {

// Answers questions about monitors and the pointer in physical pixels. monitor_info converts one
// monitor, and both the lookup by point and the full list are built on it; the pointer is scaled
// by the monitor found at its position. The GtkRuntime queries read GDK on the main thread through
// call_on_loop, and a failure there reaches the caller as an empty optional or an empty list.
// Negative dimensions are reported as 0.
PhysicalSize physical_size(int width, int height, int scale) {
  return PhysicalSize{static_cast<uint32_t>(std::max(0, width * scale)),
                      static_cast<uint32_t>(std::max(0, height * scale))};
}

}  // namespace

std::optional<MonitorInfo> monitor_info(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  MonitorInfo info;
  // Origin and size both use this monitor's own scale: 1920x1080 at x = 1920 with scale 2 becomes
  // 3840x2160 at x = 3840.
  info.position = PhysicalPosition{area.x * scale, area.y * scale};
  info.size = physical_size(area.width, area.height, scale);
  info.work_position = PhysicalPosition{work.x * scale, work.y * scale};
  info.work_size = physical_size(work.width, work.height, scale);
  info.scale_factor = scale;
  return info;
}

std::optional<PhysicalPosition> GtkRuntime::cursor_position() {
  auto read = []() -> Result<PhysicalPosition> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // Also the way out when there is no display or no seat, since each step above passes null on.
    if (!pointer) return fail("no pointer");
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
    return PhysicalPosition{x * scale, y * scale};
  };
  return call_on_loop(*main_, read).to_optional();
}

std::optional<MonitorInfo> GtkRuntime::monitor_from_point(double x, double y) {
  auto find = [x, y]() -> Result<MonitorInfo> {
    GdkDisplay* display = gdk_display_get_default();
    const int count = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i) {
      std::optional<MonitorInfo> info = monitor_info(gdk_display_get_monitor(display, i));
      if (!info) continue;
      const double left = info->position.x, top = info->position.y;
      // The right and bottom edges are outside: a monitor at 0 with width 1920 holds x = 1919.5
      // but not 1920, so a point on a shared edge belongs to one monitor only.
      if (x >= left && x < left + info->size.width && y >= top && y < top + info->size.height) {
        return *info;
      }
    }
    return fail("no monitor there");
  };
  return call_on_loop(*main_, find).to_optional();
}

std::vector<MonitorInfo> GtkRuntime::monitors() {
  auto list = []() -> Result<std::vector<MonitorInfo>> {
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // The primary monitor goes first, and the loop skips it to avoid listing it twice. Without a
    // primary, the list keeps GDK's order.
    if (auto info = monitor_info(primary)) out.push_back(*info);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (monitor == primary) continue;
      if (auto info = monitor_info(monitor)) out.push_back(*info);
    }
    return out;
  };
  return call_on_loop(*main_, list).to_optional().value_or(std::vector<MonitorInfo>{});
}

}  // namespace veldra_desktop::runtime::gtk
