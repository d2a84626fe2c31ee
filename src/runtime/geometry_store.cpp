#include "runtime/geometry_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "runtime/atomic_file.hpp"
#include "runtime/json_text.hpp"

namespace veldra_desktop::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Far above any real file; a bigger one is not ours and reads as empty.
constexpr std::uintmax_t MAX_FILE_SIZE = 1 << 20;
// X11 sizes and coordinates are 16-bit; anything beyond cannot be a window we saved.
constexpr std::int64_t MAX_EXTENT = 65535;

std::optional<std::int64_t> integer_member(const json& entry, const char* name) {
  auto it = entry.find(name);
  if (it == entry.end()) return std::nullopt;
  // Tested first because is_number_integer is true for unsigned values as well. Without the range
  // check, 18446744073709551615 would turn into -1 on conversion.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// All four members must be integers in range, or the entry is dropped whole. Coordinates may be
// negative, as on a monitor left of the main one, while a width or height of 0 is refused. The
// range checks also make the narrowing casts below lossless.
std::optional<SavedGeometry> parse_entry(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto x = integer_member(entry, "x");
  auto y = integer_member(entry, "y");
  auto width = integer_member(entry, "width");
  auto height = integer_member(entry, "height");
  if (!x || !y || !width || !height) return std::nullopt;
  for (auto coordinate : {*x, *y}) {
    if (coordinate < -MAX_EXTENT || coordinate > MAX_EXTENT) return std::nullopt;
  }
  for (auto extent : {*width, *height}) {
    if (extent < 1 || extent > MAX_EXTENT) return std::nullopt;
  }
  SavedGeometry geometry;
  geometry.position = {static_cast<int32_t>(*x), static_cast<int32_t>(*y)};
  geometry.size = {static_cast<uint32_t>(*width), static_cast<uint32_t>(*height)};
  return geometry;
}

// Goes through parse_entry so that what is saved meets the same limits as what is read back.
bool acceptable(const SavedGeometry& geometry) {
  json entry = {{"x", geometry.position.x},
                {"y", geometry.position.y},
                {"width", geometry.size.width},
                {"height", geometry.size.height}};
  return parse_entry(entry).has_value();
}

// A file that is absent, too large or not a JSON object gives an empty map. One bad entry costs
// only itself; the others are still loaded.
std::map<std::string, SavedGeometry> read_file(const fs::path& file) {
  std::map<std::string, SavedGeometry> entries;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return entries;
  auto size = fs::file_size(file, ec);
  if (ec || size > MAX_FILE_SIZE) return entries;
  std::ifstream in(file, std::ios::binary);
  if (!in) return entries;
  std::ostringstream text;
  text << in.rdbuf();
  json root = parse_json(text.str());
  if (root.is_discarded() || !root.is_object()) return entries;
  for (const auto& [key, value] : root.items()) {
    if (auto geometry = parse_entry(value)) entries.emplace(key, *geometry);
  }
  return entries;
}

bool write_file(const fs::path& file, const std::map<std::string, SavedGeometry>& entries) {
  json root = json::object();
  for (const auto& [key, geometry] : entries) {
    root[key] = {{"x", geometry.position.x},
                 {"y", geometry.position.y},
                 {"width", geometry.size.width},
                 {"height", geometry.size.height}};
  }
  const std::string text = root.dump(2) + "\n";

  return write_file_atomically(file, text);
}

// Minimised and maximised windows do not show the geometry to come back to.
std::optional<SavedGeometry> read_geometry(Window& window) {
  auto minimized = window.is_minimized();
  // An unknown state counts like a minimised one: no geometry is better than a wrong one.
  if (!minimized || *minimized) return std::nullopt;
  auto maximized = window.is_maximized();
  if (!maximized || *maximized) return std::nullopt;
  auto position = window.outer_position();
  auto size = window.outer_size();
  if (!position || !size) return std::nullopt;
  SavedGeometry geometry{*position, *size};
  if (!acceptable(geometry)) return std::nullopt;
  return geometry;
}

// Length shared by two spans, 0 when they are apart. Spans 1800 to 2800 and 0 to 1920 share 120.
// The sums are made in 64 bits, so a position plus its length cannot wrap.
int64_t overlap(int32_t a, uint32_t a_len, int32_t b, uint32_t b_len) {
  const int64_t lo = std::max<int64_t>(a, b);
  const int64_t hi = std::min<int64_t>(int64_t{a} + a_len, int64_t{b} + b_len);
  return std::max<int64_t>(0, hi - lo);
}

int64_t work_overlap(const SavedGeometry& saved, const MonitorInfo& monitor) {
  return overlap(saved.position.x, saved.size.width, monitor.work_position.x,
                 monitor.work_size.width) *
         overlap(saved.position.y, saved.size.height, monitor.work_position.y,
                 monitor.work_size.height);
}

PhysicalSize at_most(PhysicalSize size, PhysicalSize limit) {
  return {std::min(size.width, limit.width), std::min(size.height, limit.height)};
}

// The start of a span of len moved into [lo, lo + room); len is at most room.
int32_t within(int32_t start, uint32_t len, int32_t lo, uint32_t room) {
  const int64_t last = int64_t{lo} + room - len;
  return static_cast<int32_t>(std::clamp<int64_t>(start, lo, last));
}

}  // namespace

GeometryFit fit_to_monitors(const SavedGeometry& saved, const std::vector<MonitorInfo>& monitors,
                            const std::optional<MonitorInfo>& current, bool with_position,
                            bool inside) {
  auto present = [](const MonitorInfo& m) {
    return m.work_size.width > 0 && m.work_size.height > 0;
  };
  const MonitorInfo* first = nullptr;
  const MonitorInfo* best = nullptr;
  int64_t best_area = 0;
  for (const MonitorInfo& m : monitors) {
    if (!present(m)) continue;
    if (!first) first = &m;
    // The rectangle the window would have there, its size cut to that work area.
    const SavedGeometry there{saved.position, at_most(saved.size, m.work_size)};
    if (int64_t area = work_overlap(there, m); area > best_area) {
      best = &m;
      best_area = area;
    }
  }
  if (!first) {
    return {with_position ? std::optional(saved.position) : std::nullopt, saved.size};
  }
  const MonitorInfo& landing = current && present(*current) ? *current : *first;
  if (with_position && inside) {
    // Even a window that would meet no work area is moved onto the one it lands on.
    const MonitorInfo& m = best ? *best : landing;
    const PhysicalSize size = at_most(saved.size, m.work_size);
    return {PhysicalPosition{
                within(saved.position.x, size.width, m.work_position.x, m.work_size.width),
                within(saved.position.y, size.height, m.work_position.y, m.work_size.height)},
            size};
  }
  if (with_position && best) return {saved.position, at_most(saved.size, best->work_size)};
  return {std::nullopt, at_most(saved.size, landing.work_size)};
}

GeometryStore::GeometryStore(GeometrySettings settings, MonitorSource monitors)
    : settings_(std::move(settings)), monitors_(std::move(monitors)) {}

// Windows whose labels map to the same key share one saved geometry. The denylist is checked
// before and after mapping, so it may name either a label or a key.
std::optional<std::string> GeometryStore::key_for(const std::string& label) const {
  if (settings_.denylist.count(label)) return std::nullopt;
  std::string key = settings_.map_label ? settings_.map_label(label) : label;
  if (settings_.denylist.count(key)) return std::nullopt;
  return key;
}

// The caller holds mutex_. An absent or unreadable file also counts as loaded and is not read
// again.
void GeometryStore::load_locked() {
  if (loaded_) return;
  cache_ = read_file(settings_.file);
  loaded_ = true;
}

void GeometryStore::save(Window& window) {
  // A maximised window, for example, ends here; moves remembered earlier stay pending for a later
  // write.
  if (!remember(window)) return;
  std::lock_guard lock(mutex_);
  write_locked();
}

bool GeometryStore::remember(Window& window) {
  auto key = key_for(window.label());
  if (!key) return false;
  // The window is asked before the lock is taken, so mutex_ is not held during window calls.
  auto geometry = read_geometry(window);
  if (!geometry) return false;
  std::lock_guard lock(mutex_);
  load_locked();
  auto [it, inserted] = cache_.try_emplace(*key, *geometry);
  if (!inserted) {
    // Unchanged geometry does not make the file stale, but true is still returned so that save can
    // write out earlier changes.
    if (it->second == *geometry) return true;
    it->second = *geometry;
  }
  file_stale_ = true;
  return true;
}

void GeometryStore::write_locked() {
  // Written under the mutex so an older snapshot never lands after a newer one.
  if (file_stale_) file_stale_ = !write_file(settings_.file, cache_);
}

Status GeometryStore::restore(Window& window, unsigned flags) {
  const std::string& label = window.label();
  auto key = key_for(label);
  if (!key) return fail("the window `" + label + "` is excluded from geometry saving");
  std::optional<SavedGeometry> geometry;
  {
    std::lock_guard lock(mutex_);
    load_locked();
    auto it = cache_.find(*key);
    if (it != cache_.end()) geometry = it->second;
  }
  if (!geometry) return fail("no saved geometry for `" + *key + "`");
  // The caller's flags can only narrow what the settings allow. If nothing is left, that is a
  // success without any change.
  flags &= settings_.flags;
  if (!flags) return {};
  // A geometry saved on a monitor that is gone, or larger than any screen, must not put
  // the window out of sight or make it enormous.
  const std::vector<MonitorInfo> monitors = monitors_ ? monitors_() : std::vector<MonitorInfo>{};
  const std::optional<MonitorInfo> current =
      monitors.empty() ? std::nullopt : window.current_monitor();
  const GeometryFit fit =
      fit_to_monitors(*geometry, monitors, current, (flags & GEOMETRY_POSITION) != 0);
  Status result;
  if (fit.position) {
    // A failed move does not prevent the resize below. When both fail, the error of the move is
    // returned.
    if (Status moved = window.set_position(*fit.position); !moved) result = moved;
  }
  if (flags & GEOMETRY_SIZE) {
    if (Status sized = window.set_size(fit.size); !sized && result) result = sized;
  }
  return result;
}

void GeometryStore::on_created(Window& window) {
  auto key = key_for(window.label());
  // Skipping goes by the mapped key, not by the label.
  if (!key || settings_.skip_initial_restore.count(*key)) return;
  (void)restore(window, GEOMETRY_SIZE | GEOMETRY_POSITION);
}

void GeometryStore::on_window_event(Window& window, const WindowEvent& event) {
  switch (event.kind) {
    // A drag sends dozens of moves a second: keep them in memory, write when the window goes.
    case WindowEvent::Kind::Moved:
    case WindowEvent::Kind::Resized:
      (void)remember(window);
      break;
    case WindowEvent::Kind::CloseRequested:
      save(window);
      break;
    case WindowEvent::Kind::Destroyed: {
      // Only writes what was remembered before; the window itself is no longer asked.
      std::lock_guard lock(mutex_);
      write_locked();
      break;
    }
    default:
      break;
  }
}

// Gathers all windows first and writes once at the end.
void GeometryStore::on_exit(const std::vector<WindowPtr>& windows) {
  for (const WindowPtr& window : windows) {
    if (window) (void)remember(*window);
  }
  std::lock_guard lock(mutex_);
  write_locked();
}

std::optional<SavedGeometry> GeometryStore::saved(const std::string& label) {
  auto key = key_for(label);
  if (!key) return std::nullopt;
  std::lock_guard lock(mutex_);
  load_locked();
  auto it = cache_.find(*key);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

}  // namespace veldra_desktop::runtime
