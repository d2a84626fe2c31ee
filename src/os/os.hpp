// Operating-system functions the shell needs; linux.cpp holds the Linux forms.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace veldra_desktop::os {

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share); none when neither resolves
// to an absolute path.
std::optional<std::filesystem::path> user_data_dir();

// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache); none when neither resolves to an
// absolute path.
std::optional<std::filesystem::path> user_cache_dir();

// The temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_dir();

// The first of the user's preferred interface languages as a tag such as "zh-CN"; none when
// nothing is set ("C" and "POSIX" count as none).
std::optional<std::string> system_language();

// The tag form of one locale or LANGUAGE entry: "zh_CN.UTF-8@x" -> "zh-CN"; none for empty,
// "C" or "POSIX".
std::optional<std::string> locale_tag(const std::string& value);

// The running executable's absolute path, links resolved; none when it cannot be read.
std::optional<std::filesystem::path> running_executable();

// The program that opens documents with this extension by default: the desktop's default
// application for their content type, its executable found in PATH, links resolved. None
// when there is no default or its program cannot be found.
std::optional<std::filesystem::path> default_program(std::string_view extension);

// A program that shows the desktop's default-application settings, and its arguments.
struct SettingsCommand {
  std::string program;
  std::vector<std::string> args;
};

// The known settings programs, those of the desktops named in current_desktop (the
// colon-separated XDG_CURRENT_DESKTOP) first.
std::vector<SettingsCommand> default_apps_settings_commands(std::string_view current_desktop);

// Starts the first of those programs that can be started, without waiting for it; the
// system's error text when none can.
Status open_default_apps_settings();

// The desktop's title-bar double-click preference as its settings program reads it out
// ("Maximize", "Minimize", "None", ...), spaces around it trimmed; empty where there is none.
std::string double_click_action();

}  // namespace veldra_desktop::os
