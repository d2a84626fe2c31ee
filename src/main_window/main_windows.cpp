/*
 * Opens main windows up to a limit and decides where each one appears. create_main_window reserves
 * a place and a label under the state lock, builds the window with the lock released, enters it in
 * the state and only then launches its engine. The position comes from the drop point, from an
 * offset to the last focused window, or from the stored geometry. A guard object gives the
 * reserved place back when a step in between fails.
 */
#include "main_window/main_windows.hpp"

#include <cmath>

#include "core/app.hpp"
#include "core/data_files.hpp"
#include "core/paths.hpp"
#include "core/utf8_text.hpp"
#include "main_window/engine_process.hpp"
#include "main_window/init_script.hpp"
#include "main_window/splash_status.hpp"
#include "runtime/geometry_store.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

// Both "main-1" and "main-7" become "main", so numbered windows share one name; "about" comes back
// unchanged.
std::string map_window_state_label(const std::string& label) {
  return label.starts_with("main-") ? "main" : label;
}

std::string folder_title(const fs::path& folder) {
  // "/a/b/" has an empty file name in the standard library; take the last real component.
  fs::path last;
  for (const auto& part : folder)
    if (!part.empty() && part != "." && part != "/") last = part;
  // A path ending in ".." names no folder by itself, so it gets the fallback title too.
  if (last.empty() || last == "..") return "Veldra";
  return utf8_lossy(last.native());
}

std::optional<uint16_t> recorded_engine_port(App& app) {
  auto record = read_json_file(app_data_path(app, "engine.json"));
  if (!record.is_object()) return std::nullopt;
  auto port = record.find("port");
  if (port == record.end() || !port->is_number_integer()) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so negative ones take the signed path
  // below. The range is checked before narrowing, since 65537 would otherwise turn into port 1.
  if (port->is_number_unsigned()) {
    auto p = port->get<uint64_t>();
    if (p < 65536) return static_cast<uint16_t>(p);
    return std::nullopt;
  }
  auto p = port->get<int64_t>();
  if (p >= 0 && p < 65536) return static_cast<uint16_t>(p);
  return std::nullopt;
}

namespace {

// A torn-off window fitted into the work area of the monitor under the drop point, as a
// restored geometry is fitted, in the logical pixels the drop point is given in.
void fit_to_drop_monitor(runtime::WindowTemplate& tmpl, runtime::LogicalPosition at,
                         const runtime::MonitorInfo& monitor) {
  // A scale of zero or less counts as 1, which keeps the divisions below finite.
  const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  // At scale 2 a work area 3840 pixels wide becomes 1920 logical pixels.
  auto logical = [&](double v) { return static_cast<int32_t>(std::lround(v / scale)); };
  auto extent = [](double v) { return static_cast<uint32_t>(std::max(1.0, std::round(v))); };
  runtime::MonitorInfo area = monitor;
  area.work_position = {logical(monitor.work_position.x), logical(monitor.work_position.y)};
  area.work_size = {static_cast<uint32_t>(logical(monitor.work_size.width)),
                    static_cast<uint32_t>(logical(monitor.work_size.height))};
  const runtime::SavedGeometry wanted{
      {static_cast<int32_t>(std::lround(at.x)), static_cast<int32_t>(std::lround(at.y))},
      {extent(tmpl.width), extent(tmpl.height)}};
  // The drop monitor is the only one offered, in the same logical pixels as the wanted geometry.
  auto fit = runtime::fit_to_monitors(wanted, {area}, area, true, true);
  // Without a fitted position the drop position stays, but the size is taken from the fit in
  // either case.
  tmpl.position = fit.position
                      ? runtime::LogicalPosition{double(fit.position->x), double(fit.position->y)}
                      : at;
  tmpl.width = fit.size.width;
  tmpl.height = fit.size.height;
}

// Holds a place among the main windows while one is built; the place is let go when the
// window is entered or could not be made.
class OpeningWindow {
 public:
  explicit OpeningWindow(App& app) : app_(app) {}
  OpeningWindow(const OpeningWindow&) = delete;
  OpeningWindow& operator=(const OpeningWindow&) = delete;
  ~OpeningWindow() {
    // Takes the state lock itself, so the guard is created and destroyed outside the locked blocks
    // of create_main_window.
    if (held_) lock_state(app_)->main_windows_opening -= 1;
  }
  // Under the state lock, in the step that enters the window.
  void entered(VeldraData& state) {
    // Done under the same lock as the new entry, so the sum checked against the limit does not
    // change: 10 open and 1 opening become 11 open and 0 opening.
    state.main_windows_opening -= 1;
    held_ = false;
  }

 private:
  App& app_;
  bool held_ = true;
};

}  // namespace

std::optional<std::string> create_main_window(App& app, fs::path folder, uint32_t list_depth,
                                              std::optional<runtime::LogicalPosition> drop_point,
                                              std::optional<runtime::MonitorInfo> drop_monitor) {
  std::string label;
  std::optional<std::string> last_focused;
  {
    auto state = lock_state(app);
    // Windows still being built count as well: with 63 open and 1 opening, the next request is
    // refused.
    if (state->windows.size() + state->main_windows_opening >= MAX_MAIN_WINDOWS)
      return std::nullopt;
    state->main_windows_opening += 1;
    // The counter is not taken back when a later step fails, so labels may have gaps but a failed
    // label is not handed out again.
    state->main_counter += 1;
    label = "main-" + std::to_string(state->main_counter);
    last_focused = state->last_focused;
  }
  OpeningWindow opening(app);
  if (app.ctx.config.window_templates.empty()) return std::nullopt;

  runtime::WindowBuilder builder;
  builder.tmpl = app.ctx.config.window_templates.front();
  builder.tmpl.label = label;
  if (!app.rt.validate(builder)) return std::nullopt;
  builder.tmpl.title = folder_title(folder);
  builder.init_scripts.push_back(build_init_script(app, "main"));

  bool cascade_source = false;
  bool solo = false;
  runtime::WindowPtr previous = last_focused ? app.rt.window(*last_focused) : nullptr;
  if (previous && !drop_point) {
    // Set even when the position or scale cannot be read; the template's own position then stands
    // and no stored geometry is restored.
    cascade_source = true;
    auto pos = previous->outer_position();
    auto scale = previous->scale_factor();
    if (pos && scale && *scale > 0) {
      // The outer position is divided by the scale before the offset is added: x = 200 at scale 2
      // gives 100 + 26 = 126.
      builder.tmpl.position = runtime::LogicalPosition{pos->x / *scale + CASCADE_OFFSET,
                                                       pos->y / *scale + CASCADE_OFFSET};
    }
  } else if (drop_point) {
    // Centres the window on the drop point and puts its top edge 19 above it: width 1000 dropped
    // at (600, 300) gives (100, 281).
    const runtime::LogicalPosition at{drop_point->x - 0.5 * builder.tmpl.width,
                                      drop_point->y - TEAR_OFF_GRIP};
    builder.tmpl.position = at;
    if (drop_monitor) fit_to_drop_monitor(builder.tmpl, at, *drop_monitor);
    // Must follow the script from build_init_script, which creates the object this one sets a
    // property on.
    builder.init_scripts.push_back(SOLO_SCRIPT);
    solo = true;
  }

  auto built = app.rt.build_window(std::move(builder));
  if (!built) return std::nullopt;
  runtime::WindowPtr window = *built;

  if (!cascade_source && !drop_point) {
    if (auto* geometry = app.rt.geometry())
      (void)geometry->restore(*window, runtime::GEOMETRY_SIZE | runtime::GEOMETRY_POSITION);
  }

  {
    auto state = lock_state(app);
    WindowEntry entry;
    entry.root = folder;
    // Null marks a window whose page has not reported yet; shell_state reads it to detect the
    // first report.
    entry.page_state = nullptr;
    entry.solo = solo;
    state->windows[label] = std::move(entry);
    opening.entered(*state);
  }

  std::optional<uint16_t> port;
  // Has to come before the launch, which moves folder away. A torn-off window gets no recorded
  // port, even on the drafts folder.
  if (!solo && paths_equal(folder, drafts_dir(app))) port = recorded_engine_port(app);

  launch_engine(app, window, std::move(folder), list_depth, port);
  return label;
}

}  // namespace veldra_desktop
