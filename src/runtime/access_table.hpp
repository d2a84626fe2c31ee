// The resolved capability model: command name to the grants that admit it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace veldra_desktop::runtime {

struct CommandGrant {
  bool local = false;       // the application's own content
  std::string url_pattern;  // remote pages: a URL pattern such as "http://127.0.0.1:*"
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
};

struct CommandAccessTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  bool app_list_declared = true;
};

// The page making a call, as the check sees it.
struct CallerContext {
  std::string label;          // calling window
  std::string url;            // the page's current URL
  bool local = false;         // on the local scheme
  std::string engine_origin;  // the origin the window's engine announced ("" when none)
};

// Whether the table admits cmd from the caller.
bool access_allowed(const CommandAccessTable& table, std::string_view cmd,
                    const CallerContext& caller);

}  // namespace veldra_desktop::runtime
