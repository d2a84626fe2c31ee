// The document types the application opens, by file-name extension.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace veldra_desktop {

inline constexpr std::array<std::string_view, 44> SUPPORTED_EXTENSIONS = {
    "docx", "xlsx", "pptx", "md",   "markdown", "txt",  "mm",   "xmind", "pdf",  "doc", "dot",
    "wps",  "wpt",  "docm", "dotx", "dotm",     "odt",  "ott",  "rtf",   "html", "htm", "xls",
    "xlt",  "et",   "ett",  "xlsm", "xltx",     "xltm", "ods",  "ots",   "csv",  "tsv", "ppt",
    "pot",  "pps",  "dps",  "dpt",  "pptm",     "potx", "potm", "ppsx",  "ppsm", "odp", "otp"};

// The extension after the last dot of the file name, ASCII-lower-cased, is supported.
bool is_supported_document(const std::filesystem::path& path);

}  // namespace veldra_desktop
