// Documents: the supported extensions, the Drafts folder, path rules, and the road every
// document takes into a window.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;

inline constexpr std::array<std::string_view, 44> SUPPORTED_EXTENSIONS = {
    "docx", "xlsx", "pptx", "md",   "markdown", "txt",  "mm",   "xmind", "pdf",  "doc", "dot",
    "wps",  "wpt",  "docm", "dotx", "dotm",     "odt",  "ott",  "rtf",   "html", "htm", "xls",
    "xlt",  "et",   "ett",  "xlsm", "xltx",     "xltm", "ods",  "ots",   "csv",  "tsv", "ppt",
    "pot",  "pps",  "dps",  "dpt",  "pptm",     "potx", "potm", "ppsx",  "ppsm", "odp", "otp"};

inline constexpr std::size_t MAX_RECENT = 10;
inline constexpr uint32_t DRAFTS_LIST_DEPTH = 3;
inline constexpr uint32_t FOLDER_LIST_DEPTH = 0;
// How long a page that reported with documents open gets before its queue is pushed anyway.
inline constexpr auto OPEN_FLUSH_DELAY = std::chrono::seconds(3);

// The extension after the last dot of the file name, ASCII-lower-cased, is supported.
bool is_supported_document(const std::filesystem::path& path);

// An existing entry that is not a folder, links followed; unreadable counts as not a file.
bool is_file(const std::filesystem::path& path);

// Paths compared component by component; repeated and trailing separators do not count.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);
// The folder's components are the first components of the path (the folder itself counts).
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Removes the extended-length prefix of Windows paths ("\\?\", "\\?\UNC\"); other text is
// returned unchanged.
std::string strip_verbatim(const std::string& text);

// The path's text with forward slashes, as pages receive paths.
std::string slash_path(const std::filesystem::path& path);

// The Drafts folder in the data folder, created on every call, canonical when possible.
std::filesystem::path drafts_dir(const App& app);

// Command-line arguments kept at start-up: supported and an existing file.
bool startup_document_filter(const std::filesystem::path& path);

// Opens one document in the window of its folder or in a new one, after granting the
// window's engine access to it. Unsupported paths and non-files are ignored.
void open_document(App& app, const std::filesystem::path& path);

// Hands a path to a main window's page, or queues it until the page is ready; dropped for
// windows without an entry.
void deliver_open(App& app, const runtime::WindowPtr& window, const std::filesystem::path& path);

// Marks the window's page ready and delivers its queue, oldest first.
void flush_pending_opens(App& app, const runtime::WindowPtr& window);

// Thread body: flushes the window's queue after OPEN_FLUSH_DELAY.
void delayed_flush_thread(App& app, runtime::WindowPtr window);

}  // namespace veldra_desktop
