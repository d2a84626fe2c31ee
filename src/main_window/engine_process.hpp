// The document engine of a main window: its launch, its output and its status lines.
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

inline constexpr const char* STATUS_UI_MISSING = "缺少 Veldra 界面文件，请重新安装。";
inline constexpr const char* STATUS_START_FAILED = "文档引擎未能启动：";
inline constexpr const char* STATUS_NO_ANNOUNCEMENT = "文档引擎启动失败，请检查本地日志。";
inline constexpr const char* STATUS_ENDED_EARLY = "文档引擎未能启动。请重新启动 Veldra。";
inline constexpr const char* STATUS_NAVIGATION_FAILED = "无法打开编辑器：";

// Starts the window's engine and watches its output; failures become status lines.
void launch_engine(App& app, const runtime::WindowPtr& window, std::filesystem::path folder,
                   uint32_t list_depth, std::optional<uint16_t> port);

void show_status_text(App& app, const runtime::WindowPtr& window, std::string_view text);

}  // namespace veldra_desktop
