/*
 * Checks access_allowed against small hand-made grant tables. The helpers at the top build grants,
 * tables and callers; a test changes one aspect at a time and compares the answer with the one it
 * expects. The tests go from a full matrix of commands, pages and labels to URL patterns, label
 * globs, denials and a table without an app list. Each test builds its own tables, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/access_table.hpp"

namespace veldra_desktop::runtime {
namespace {

constexpr const char* ENGINE = "http://127.0.0.1:5173";

CommandGrant local_grant(std::string window = "main-*") {
  CommandGrant grant;
  grant.local = true;
  grant.window_patterns = {std::move(window)};
  return grant;
}

CommandGrant remote_grant(std::string url, std::string window = "main-*") {
  CommandGrant grant;
  grant.url_pattern = std::move(url);
  grant.window_patterns = {std::move(window)};
  return grant;
}

// One matching grant is enough: for "both", the first admits the local page and the second the
// engine page. The second accepts any port, so it is the comparison with the caller's engine
// origin that turns port 8080 away.
CommandAccessTable sample_table() {
  CommandAccessTable table;
  table.allowed["both"] = {local_grant(), remote_grant("http://127.0.0.1:*")};
  table.allowed["local_only"] = {local_grant()};
  return table;
}

// The engine origin is ENGINE unless the test overwrites it in the returned context.
CallerContext caller(std::string label, std::string url, bool local = false) {
  return CallerContext{std::move(label), std::move(url), local, ENGINE};
}

// name is the key that expected() compares, so a renamed page must be renamed there too.
struct Page {
  const char* name;
  std::string url;
  bool local;
};

// The pages after the engine page each differ from it in one part of the origin, be it port, host
// or scheme, and that is enough for a refusal.
const std::vector<Page>& pages() {
  static const std::vector<Page> list = {
      {"local page", "veldra://localhost/index.html", true},
      {"engine page", "http://127.0.0.1:5173/app/win.dc.html?lang=en&perf=1#top", false},
      {"other 127.0.0.1 port", "http://127.0.0.1:8080/app/win.dc.html", false},
      {"localhost", "http://localhost:5173/app/win.dc.html", false},
      {"https", "https://127.0.0.1:5173/app/win.dc.html", false},
      {"other host", "http://192.168.1.20:5173/app/win.dc.html", false},
  };
  return list;
}

// Expected answer of (command, page) for a main window; every other label gets nothing.
bool expected(const std::string& cmd, const std::string& page) {
  if (cmd == "both") return page == "local page" || page == "engine page";
  if (cmd == "local_only") return page == "local page";
  return false;
}

// Runs 3 commands on 6 pages in 5 labels, 90 combinations. "none" has no grant and is refused
// everywhere; "main" lacks the dash that "main-*" requires, and "Main-1" shows that case counts.
TEST(AccessCheck, MatrixOfCommandsPagesAndLabels) {
  CommandAccessTable table = sample_table();
  for (const char* cmd : {"both", "local_only", "none"}) {
    for (const Page& page : pages()) {
      for (const char* label : {"main-1", "main-27", "main", "settings", "Main-1"}) {
        bool main_window = std::string(label).starts_with("main-");
        bool want = main_window && expected(cmd, page.name);
        EXPECT_EQ(access_allowed(table, cmd, caller(label, page.url, page.local)), want)
            << cmd << " from " << page.name << " in " << label;
      }
    }
  }
}

// The first URL matches the grant's pattern throughout, so engine_origin alone decides. Scheme,
// host and port must all agree, and hosts are compared as names: localhost does not stand for
// 127.0.0.1. An origin that is empty or cannot be parsed admits no remote page.
TEST(AccessCheck, RemotePageNeedsTheEngineOriginOfItsWindow) {
  CommandAccessTable table = sample_table();
  std::string url = "http://127.0.0.1:5173/app/win.dc.html?x=1";
  CallerContext c = caller("main-1", url);

  c.engine_origin = "";
  EXPECT_FALSE(access_allowed(table, "both", c)) << "no engine announced yet";
  c.engine_origin = "http://127.0.0.1:5174";
  EXPECT_FALSE(access_allowed(table, "both", c)) << "another window's engine";
  c.engine_origin = "http://localhost:5173";
  EXPECT_FALSE(access_allowed(table, "both", c));
  c.engine_origin = "https://127.0.0.1:5173";
  EXPECT_FALSE(access_allowed(table, "both", c));
  c.engine_origin = "not a url";
  EXPECT_FALSE(access_allowed(table, "both", c));
  // A trailing slash does not make it a different origin.
  c.engine_origin = "http://127.0.0.1:5173/";
  EXPECT_TRUE(access_allowed(table, "both", c));

  // The default port may be written or left out on either side.
  c.url = "http://127.0.0.1/app";
  // The page leaves port 80 out and the engine writes it. The grant's ":*" has to accept a URL
  // without a port as well.
  c.engine_origin = "http://127.0.0.1:80";
  EXPECT_TRUE(access_allowed(table, "both", c));
}

TEST(AccessCheck, UrlPatternParts) {
  struct Case {
    std::string pattern;
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173/any/path?q=1#f", true},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173/any/path", true},
      {"http://127.0.0.1:5174", "http://127.0.0.1:5173/", false},
      {"http://127.0.0.1", "http://127.0.0.1:5173/", false},  // no port: the default one only
      {"http://127.0.0.1:*/app/*", "http://127.0.0.1:5173/app/win.dc.html?x", true},
      {"http://127.0.0.1:*/app/*", "http://127.0.0.1:5173/other/win.dc.html", false},
      {"http://127.0.0.1:*/*/win.dc.html", "http://127.0.0.1:5173/app/win.dc.html", true},
      {"http://127.0.0.1:*/*/win.dc.html", "http://127.0.0.1:5173/app/mac.dc.html", false},
      {"http://127.0.0.1:*/*?lang=en", "http://127.0.0.1:5173/app?lang=en", true},
      {"http://127.0.0.1:*/*?lang=en", "http://127.0.0.1:5173/app?lang=de", false},
      {"http://127.0.0.1:*/*#top", "http://127.0.0.1:5173/app#bottom", false},
      // '?' is one character of the decoded query, however many bytes it takes.
      {"http://127.0.0.1:*/*?q=?", "http://127.0.0.1:5173/app?q=%E4%B8%AD", true},
      {"http://127.0.0.1:*/*?q=?", "http://127.0.0.1:5173/app?q=ab", false},
      {"http://127.0.0.1:*", "http://127.0.0.1.evil.test:5173/", false},
      {"http://127.0.0.1:*", "http://127.0.0.1:5173/%zz", false},  // unparsable page URL
      {"http://127.0.0.1:*", "", false},
      {"127.0.0.1:*", "http://127.0.0.1:5173/", false},  // a pattern without scheme
  };
  for (const Case& c : cases) {
    CommandAccessTable table;
    table.allowed["cmd"] = {remote_grant(c.pattern)};
    CallerContext who = caller("main-1", c.url);
    EXPECT_EQ(access_allowed(table, "cmd", who), c.allowed) << c.pattern << " vs " << c.url;
  }
}

TEST(AccessCheck, WindowAndWebviewGlobs) {
  struct Case {
    std::string pattern;
    std::string label;
    bool allowed;
  };
  // '*' stands for any run of characters, even an empty one, and '?' for exactly one. The pattern
  // must cover the whole label: "m*n*1" fits "main-1" as m, "ai", n, "-", 1, but "main-2" has no
  // final 1.
  const std::vector<Case> cases = {
      {"main-*", "main-", true},
      {"main-*", "main-1-2", true},
      {"main-*", "xmain-1", false},
      {"main-?", "main-1", true},
      {"main-?", "main-12", false},
      {"main-?", "main-", false},
      {"*", "", true},
      {"*", "settings", true},
      {"*-*-*", "a-b-c", true},
      {"*-*-*", "a-b", false},
      {"settings", "settings", true},
      {"settings", "settings2", false},
      {"*main*", "my-main-window", true},
      {"m*n*1", "main-1", true},
      {"m*n*1", "main-2", false},
  };
  for (const Case& c : cases) {
    // The same glob is tried once as a window pattern and once as a webview pattern, with the
    // other list left empty. Both must give the same answer, so either list alone can admit a
    // caller, and both are matched against its label.
    CommandAccessTable by_window;
    by_window.allowed["cmd"] = {local_grant(c.pattern)};
    CommandAccessTable by_webview;
    CommandGrant webview_grant;
    webview_grant.local = true;
    webview_grant.webview_patterns = {c.pattern};
    by_webview.allowed["cmd"] = {webview_grant};
    CallerContext who = caller(c.label, "veldra://localhost/index.html", true);
    EXPECT_EQ(access_allowed(by_window, "cmd", who), c.allowed) << c.pattern << " / " << c.label;
    EXPECT_EQ(access_allowed(by_webview, "cmd", who), c.allowed) << c.pattern << " / " << c.label;
  }
}

// The grant and the page are both local, so the empty pattern lists are the only reason for the
// refusal: no pattern means no window, not every window.
TEST(AccessCheck, GrantWithoutPatternsAdmitsNoWindow) {
  CommandAccessTable table;
  CommandGrant grant;
  grant.local = true;
  table.allowed["cmd"] = {grant};
  EXPECT_FALSE(access_allowed(table, "cmd", caller("main-1", "veldra://localhost/", true)));
}

TEST(AccessCheck, DeniedWinsAndNamesAreExact) {
  CommandAccessTable table = sample_table();
  // The entry names "settings", yet "both" is then refused to main-1 as well: a denied command is
  // refused whichever window its entry names.
  table.denied["both"] = {local_grant("settings")};
  CallerContext local = caller("main-1", "veldra://localhost/index.html", true);
  EXPECT_FALSE(access_allowed(table, "both", local));
  EXPECT_TRUE(access_allowed(table, "local_only", local));
  // These differ from "local_only" by separator, case, a trailing space or a prefix, or are empty;
  // none may borrow its grant.
  for (const char* near : {"local-only", "Local_only", "local_only ", "", "plugin:local_only"}) {
    EXPECT_FALSE(access_allowed(table, near, local)) << near;
  }
}

TEST(AccessCheck, WithoutTheAppListOnlyFrameworkCommandsAreChecked) {
  CommandAccessTable table = sample_table();
  table.app_list_declared = false;
  // Neither local nor in a main window, so no grant in the table covers this caller.
  CallerContext stranger = caller("settings", "https://example.test/", false);
  EXPECT_TRUE(access_allowed(table, "anything", stranger));
  EXPECT_FALSE(access_allowed(table, "plugin:window|close", stranger));
  // A grant for local pages in "main-*" windows does not help the stranger, but it does admit the
  // local caller in main-1 below.
  table.allowed["plugin:window|close"] = {local_grant()};
  EXPECT_FALSE(access_allowed(table, "plugin:window|close", stranger));
  EXPECT_TRUE(access_allowed(table, "plugin:window|close",
                             caller("main-1", "veldra://localhost/index.html", true)));
}

}  // namespace
}  // namespace veldra_desktop::runtime
