// The compiled-in access table and the check over it: which page in which window reaches which
// command. The expectations are written out here by hand, independent of the capability files.
#include "runtime/access_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/app_config.hpp"

namespace veldra_desktop {
namespace {

using runtime::CallerContext;
using runtime::CommandAccessTable;
using runtime::CommandGrant;

// The star stands for the port, so the pattern alone fits any server on 127.0.0.1. Telling port
// 52000 from 52001 is left to the comparison with the calling window's own engine origin, which
// AccessMatrix covers.
constexpr const char* ENGINE_PATTERN = "http://127.0.0.1:*";

// Who may call a command: engine pages and local content, local content only, or nobody.
enum class Reach { Engine, LocalOnly, Never };

// Shared by both tests, built once on first use and returned by reference, so an iterator from one
// call can be compared with end() from another. Commands with Reach::Never are listed so that
// AccessMatrix asks for them too. Two of those, recent-files and Shell_state, differ from granted
// names only by a hyphen and a capital letter, which checks that names are matched exactly.
const std::map<std::string, Reach>& expected_reach() {
  static const std::map<std::string, Reach> reach = {
      {"check_update", Reach::Engine},
      {"default_app", Reach::Engine},
      {"dock_tab", Reach::Engine},
      {"open_files", Reach::Engine},
      {"open_recent", Reach::Engine},
      {"open_with", Reach::Engine},
      {"recent_files", Reach::Engine},
      {"restart_app", Reach::Engine},
      {"save_dialog", Reach::Engine},
      {"settings_set", Reach::Engine},
      {"shell_state", Reach::Engine},
      {"snap_window", Reach::Engine},
      {"tab_drag", Reach::Engine},
      {"tear_off", Reach::Engine},
      {"plugin:window|close", Reach::Engine},
      {"plugin:window|minimize", Reach::Engine},
      {"plugin:window|start_dragging", Reach::Engine},
      {"plugin:window|toggle_maximize", Reach::Engine},
      {"plugin:window|is_maximized", Reach::Engine},
      {"plugin:window|internal_toggle_maximize", Reach::Engine},
      {"plugin:window|is_focused", Reach::LocalOnly},
      {"plugin:window|scale_factor", Reach::LocalOnly},
      {"plugin:app|version", Reach::LocalOnly},
      {"plugin:app|name", Reach::LocalOnly},
      {"aux_close", Reach::Never},
      {"open_window", Reach::Never},
      {"toggle_zoom", Reach::Never},
      {"plugin:window|set_title", Reach::Never},
      {"recent-files", Reach::Never},
      {"Shell_state", Reach::Never},
  };
  return reach;
}

// The part of a CommandGrant that the samples compare. Window and webview patterns are left out
// because the loop over the whole table checks them for each grant.
struct Grant {
  bool local;
  std::string url_pattern;
  bool operator==(const Grant&) const = default;
};

// Keeps the order and the duplicates, so comparing the result with a list pins both.
std::vector<Grant> contexts_of(const std::vector<CommandGrant>& grants) {
  std::vector<Grant> out;
  for (const auto& g : grants) out.push_back({g.local, g.url_pattern});
  return out;
}

// Gives gtest readable output when two grant lists differ. It is found through the namespace of
// Grant, so it has to stay beside that type.
std::ostream& operator<<(std::ostream& os, const Grant& g) {
  return os << (g.local ? "local" : "remote " + g.url_pattern);
}

TEST(AccessTable, ResolvedGrants) {
  const CommandAccessTable table = command_access_table();
  EXPECT_TRUE(table.app_list_declared);
  EXPECT_TRUE(table.denied.empty());

  // Comparing whole sets at the end catches a surplus command as well as a missing one, which a
  // lookup of each expected name would not.
  std::set<std::string> keys, remote;
  for (const auto& [cmd, grants] : table.allowed) {
    keys.insert(cmd);
    EXPECT_FALSE(grants.empty()) << cmd;
    for (const auto& g : grants) {
      EXPECT_EQ(g.window_patterns, std::vector<std::string>{"main-*"}) << cmd;
      EXPECT_TRUE(g.webview_patterns.empty()) << cmd;
      // A grant is for local content or for one URL pattern, never both or neither.
      EXPECT_NE(g.local, !g.url_pattern.empty()) << cmd;
      if (!g.local) {
        EXPECT_EQ(g.url_pattern, ENGINE_PATTERN) << cmd;
        remote.insert(cmd);
      }
    }
  }
  // An Engine command belongs in both sets. A LocalOnly one goes into granted alone, so a remote
  // grant for plugin:app|version would show up as a surplus entry in remote.
  std::set<std::string> granted, engine;
  for (const auto& [cmd, reach] : expected_reach()) {
    if (reach != Reach::Never) granted.insert(cmd);
    if (reach == Reach::Engine) engine.insert(cmd);
  }
  EXPECT_EQ(keys, granted);
  EXPECT_EQ(remote, engine);

  const Grant local{true, ""}, remote_engine{false, ENGINE_PATTERN};
  // The grants are compared in table order. Two of the window commands expect the local grant
  // twice, because grants for the same command stay side by side and are not merged.
  const std::map<std::string, std::vector<Grant>> samples = {
      {"settings_set", {local, remote_engine}},
      {"tear_off", {local, remote_engine}},
      {"plugin:window|close", {local, remote_engine}},
      {"plugin:window|is_maximized", {local, local, remote_engine}},
      {"plugin:window|internal_toggle_maximize", {local, local, remote_engine}},
      {"plugin:app|version", {local}},
      {"plugin:window|scale_factor", {local}},
  };
  for (const auto& [cmd, want] : samples) {
    auto it = table.allowed.find(cmd);
    // Has to be an ASSERT, since the next line reads through the iterator.
    ASSERT_NE(it, table.allowed.end()) << cmd;
    EXPECT_EQ(contexts_of(it->second), want) << cmd;
  }
  for (const char* absent : {"aux_close", "open_window", "toggle_zoom", "plugin:window|set_title"})
    EXPECT_EQ(table.allowed.count(absent), 0u) << absent;
}

// A calling page: kind of page, plus whether it sits on its own window's engine origin.
struct Page {
  const char* name;
  bool local;
  const char* url;
  // Origin known for the window's engine, empty while there is none.
  const char* engine_origin;
  bool engine_page;  // expected to pass the engine-page commands
};

// Most refused remote rows differ from the passing engine page in one point: port 52001, the name
// localhost, https, or an origin that is still empty. The path plays no part, as the row with a
// bare slash passes too. Splash pages have engine_page false and get their access from the local
// flag instead.
const Page PAGES[] = {
    {"splash before the engine", true, "veldra://localhost/index.html", "", false},
    {"splash after the engine", true, "veldra://localhost/index.html", "http://127.0.0.1:52000",
     false},
    {"engine page", false, "http://127.0.0.1:52000/app/win.dc.html?native=1&auth=x",
     "http://127.0.0.1:52000", true},
    {"engine page, other path", false, "http://127.0.0.1:52000/", "http://127.0.0.1:52000", true},
    {"engine page before its origin is known", false,
     "http://127.0.0.1:52000/app/win.dc.html?native=1&auth=x", "", false},
    {"another local server", false, "http://127.0.0.1:52001/app/win.dc.html",
     "http://127.0.0.1:52000", false},
    {"localhost host name", false, "http://localhost:52000/app/win.dc.html",
     "http://127.0.0.1:52000", false},
    {"https", false, "https://127.0.0.1:52000/app/win.dc.html", "http://127.0.0.1:52000", false},
    {"other host", false, "http://example.invalid/", "http://127.0.0.1:52000", false},
};

// States the rule a second time, apart from access_allowed, so the two can be compared. The window
// is decided first, so even the splash page gets nothing in settings. From the engine page in
// main-3, settings_set passes, while plugin:app|version fails because it is LocalOnly.
bool expected_access(Reach reach, const Page& page, const std::string& label) {
  if (label != "main-3") return false;  // only main windows are granted anything
  if (reach == Reach::Never) return false;
  if (page.local) return true;
  return page.engine_page && reach == Reach::Engine;
}

// Tries each command from each page in each window. The commands are taken from the table and from
// the expectation, so one that was granted but never listed stops the test by name instead of
// going untested.
TEST(AccessTable, AccessMatrix) {
  const CommandAccessTable table = command_access_table();
  std::set<std::string> commands;
  for (const auto& [cmd, grants] : table.allowed) commands.insert(cmd);
  for (const auto& [cmd, reach] : expected_reach()) commands.insert(cmd);

  for (const auto& cmd : commands) {
    auto found = expected_reach().find(cmd);
    ASSERT_NE(found, expected_reach().end()) << "granted but not expected: " << cmd;
    for (const Page& page : PAGES) {
      // Only main-3 fits main-*. The plain label main has no hyphen and so is refused like
      // settings.
      for (const char* label : {"main-3", "main", "settings"}) {
        CallerContext caller{label, page.url, page.local, page.engine_origin};
        EXPECT_EQ(runtime::access_allowed(table, cmd, caller),
                  expected_access(found->second, page, label))
            << cmd << " from " << page.name << " in window " << label;
      }
    }
  }
}

}  // namespace
}  // namespace veldra_desktop
