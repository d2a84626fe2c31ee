// The document engine of a main window: launch, announcement, grants, status lines, stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/process.hpp"
#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;

inline constexpr std::size_t ENGINE_ANNOUNCE_LIMIT = 8192;
inline constexpr auto ENGINE_KILL_DELAY = std::chrono::milliseconds(1500);
// The longest a grant line waits for its engine to take it, with the state lock held; an
// engine that lets it pass gets no more grants.
inline constexpr auto ENGINE_GRANT_WRITE_BOUND = std::chrono::milliseconds(200);

inline constexpr const char* STATUS_UI_MISSING = "缺少 Veldra 界面文件，请重新安装。";
inline constexpr const char* STATUS_START_FAILED = "文档引擎未能启动：";
inline constexpr const char* STATUS_NO_ANNOUNCEMENT = "文档引擎启动失败，请检查本地日志。";
inline constexpr const char* STATUS_ENDED_EARLY = "文档引擎未能启动。请重新启动 Veldra。";
inline constexpr const char* STATUS_NAVIGATION_FAILED = "无法打开编辑器：";

// Starts the window's engine and watches its output; failures become status lines.
void launch_engine(App& app, const runtime::WindowPtr& window, std::filesystem::path folder,
                   uint32_t list_depth, std::optional<uint16_t> port);

// The editor URL and origin for an announcement, when it is one.
struct EngineTarget {
  std::string url;               // …/app/win.dc.html?native=1[&perf=…][&auth=…]
  std::string origin;            // http://127.0.0.1[:port]
  std::optional<uint16_t> port;  // none when the URL had no port of its own
};
std::optional<EngineTarget> engine_window_url(std::string_view announcement);

// The first "auth" pair of a form-encoded query, decoded.
std::optional<std::string> find_auth_param(std::string_view query);

void show_status_text(const runtime::WindowPtr& window, std::string_view text);

// "name path\n" for an absolute, valid UTF-8 path without line breaks.
std::optional<std::string> format_grant_line(std::string_view name,
                                             const std::filesystem::path& path);

// Writes a grant line to the engine of the window; true only when the whole line went out
// within ENGINE_GRANT_WRITE_BOUND.
bool send_engine_grant(App& app, const std::string& label, std::string_view name,
                       const std::filesystem::path& path);

// The engine of a destroyed window: counted in BACKGROUND_TASKS and stopped by an
// engine_kill_thread timer task after ENGINE_KILL_DELAY, or at once by
// stop_waiting_engines() when the application exits first.
void stop_engine_later(App& app, runtime::ChildPtr engine);

// The timer task: stops the engine and counts the stop as done.
void engine_kill_thread(runtime::ChildPtr engine);

// At exit: stops every engine still waiting for its delayed stop.
void stop_waiting_engines();

}  // namespace veldra_desktop
