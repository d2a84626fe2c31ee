// Operating-system functions the shell needs; linux.cpp holds the Linux forms.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veldra_desktop::os {

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share); none when neither resolves
// to an absolute path.
std::optional<std::filesystem::path> user_data_dir();

// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache); none when neither resolves to an
// absolute path.
std::optional<std::filesystem::path> user_cache_dir();

// The temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_dir();

// The user's documents folder (XDG documents, else ~/Documents).
std::filesystem::path documents_dir();

// The first of the user's preferred interface languages as a tag such as "zh-CN"; none when
// nothing is set ("C" and "POSIX" count as none).
std::optional<std::string> system_language();

// The tag form of one locale or LANGUAGE entry: "zh_CN.UTF-8@x" -> "zh-CN"; none for empty,
// "C" or "POSIX".
std::optional<std::string> locale_tag(const std::string& value);

// Whether a path is absolute in this platform's sense.
bool is_absolute_path(const std::string& text);

}  // namespace veldra_desktop::os
