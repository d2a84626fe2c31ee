// Documents: the road every document takes into a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/area_links.hpp"
#include "core/paths.hpp"
#include "documents/document_types.hpp"
#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;

inline constexpr uint32_t FOLDER_LIST_DEPTH = 0;
// How long a page that reported with documents open gets before its queue is pushed anyway.
inline constexpr auto OPEN_FLUSH_DELAY = std::chrono::seconds(3);

// Command-line arguments kept at start-up: supported and an existing file.
bool startup_document_filter(const std::filesystem::path& path);

// Opens one document in the window of its folder or in a new one, after granting the
// window's engine access to it. Unsupported paths and non-files are ignored.
void open_document(App& app, const std::filesystem::path& path);

// Opens the first recent entry whose slash form matches text with A-Z folded; false when
// there is none or it is no longer a file (the entry stays listed).
bool open_recent_path(App& app, const std::string& text);

// Hands a path to a main window's page, or queues it until the page is ready; dropped for
// windows without an entry.
void deliver_open(App& app, const runtime::WindowPtr& window, const std::filesystem::path& path);

// Marks the window's page ready and delivers its queue, oldest first.
void flush_pending_opens(App& app, const runtime::WindowPtr& window);

// Timer task, OPEN_FLUSH_DELAY after the window's first report: flushes its queue.
void delayed_flush_thread(App& app, runtime::WindowPtr window);

// A main window's page reported: its document joins the recent list, the view menu follows
// the focused window, and its queue is delivered now or OPEN_FLUSH_DELAY after its first
// report.
void documents_on_page_report(App& app, const runtime::WindowPtr& window, const PageReport& report);

}  // namespace veldra_desktop
