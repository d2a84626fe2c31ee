/*
 * Follows an engine's announcement from a line of JSON to the address a window loads. The
 * announced index page is accepted only under strict conditions, then rewritten to the window page
 * with a new query that carries over the auth pair. Further tests cover the reading of that pair,
 * the lines that grant file access, and the repair of text that is not UTF-8. The address also
 * depends on an environment variable, so the tests that compare whole addresses rely on its being
 * unset or set it themselves.
 */
#include "main_window/engine_announcement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/utf8_text.hpp"
#include "main_window/engine_grants.hpp"

using namespace veldra_desktop;

TEST(EngineAnnouncement, AcceptsOnlyTheIndexPageOn127001) {
  // A value inherited from the caller's environment would add a perf parameter to the addresses
  // expected below.
  unsetenv("VELDRA_PERF");
  struct Case {
    const char* text;
    const char* url;  // nullptr: not an announcement
  };
  // In the second case x=1 and the later auth are dropped, and the first auth keeps its escapes:
  // a%2Bb is copied, not decoded. A fragment starts at the first "#", so "auth=abc&y=%#%zz" splits
  // into that query up to "y=%" and the fragment "%zz".
  const Case cases[] = {
      {R"({"url":"http://127.0.0.1:52000/app/index.dc.html"})",
       "http://127.0.0.1:52000/app/win.dc.html?native=1"},
      {R"({"url":"http://127.0.0.1:52000/app/index.dc.html?x=1&auth=a%2Bb&auth=second","v":2})",
       "http://127.0.0.1:52000/app/win.dc.html?native=1&auth=a%2Bb"},
      {R"({"url":"http://127.0.0.1:5/app/index.dc.html?auth=x+y#frag"})",
       "http://127.0.0.1:5/app/win.dc.html?native=1&auth=x+y#frag"},
      // A stray "%" passes, as in the web view; the pair that holds it is dropped.
      {R"({"url":"http://127.0.0.1:5/app/index.dc.html?x=%zz&auth=abc"})",
       "http://127.0.0.1:5/app/win.dc.html?native=1&auth=abc"},
      {R"({"url":"http://127.0.0.1:5/app/index.dc.html?auth=abc&y=%#%zz"})",
       "http://127.0.0.1:5/app/win.dc.html?native=1&auth=abc#%zz"},
      {R"({"url":"http://127.0.0.1:5/app/index%zz.dc.html"})", nullptr},
      {R"({"url":"http://localhost:52000/app/index.dc.html"})", nullptr},
      {R"({"url":"https://127.0.0.1:52000/app/index.dc.html"})", nullptr},
      {R"({"url":"http://127.0.0.1:52000/app/index.dc.html/"})", nullptr},
      {R"({"url":"http://127.0.0.1:52000/app/win.dc.html"})", nullptr},
      {R"({"url":"http://127.0.0.2:52000/app/index.dc.html"})", nullptr},
      {R"({"url":"http://2130706433:52000/app/index.dc.html"})", nullptr},
      {R"({"url":42})", nullptr},
      {R"(["http://127.0.0.1:52000/app/index.dc.html"])", nullptr},
      {R"({"address":"http://127.0.0.1:52000/app/index.dc.html"})", nullptr},
      {R"(starting {"url":"http://127.0.0.1:52000/app/index.dc.html"})", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto target = engine_window_url(c.text);
    if (!c.url) {
      EXPECT_FALSE(target) << c.text;
    } else {
      // ASSERT leaves the test here, because the next line dereferences the result.
      ASSERT_TRUE(target) << c.text;
      EXPECT_EQ(target->url, c.url) << c.text;
    }
  }
}

TEST(EngineAnnouncement, OriginAndRecordedPort) {
  auto with_port = engine_window_url(R"({"url":"http://127.0.0.1:52000/app/index.dc.html"})");
  ASSERT_TRUE(with_port);
  EXPECT_EQ(with_port->origin, "http://127.0.0.1:52000");
  EXPECT_EQ(with_port->port, 52000);
  // Port 80 is the default for http, so writing it out gives the same origin as leaving it away,
  // and no port is recorded.
  for (const char* no_port : {R"({"url":"http://127.0.0.1/app/index.dc.html"})",
                              R"({"url":"http://127.0.0.1:80/app/index.dc.html"})"}) {
    auto t = engine_window_url(no_port);
    ASSERT_TRUE(t) << no_port;
    EXPECT_EQ(t->origin, "http://127.0.0.1");
    EXPECT_FALSE(t->port);
    EXPECT_EQ(t->url, "http://127.0.0.1/app/win.dc.html?native=1");
  }
}

TEST(EngineAnnouncement, PerfParameterFollowsNative) {
  const char* announced = R"({"url":"http://127.0.0.1:9/app/index.dc.html?auth=t"})";
  // The value is form-encoded: the space becomes "+" and "&" becomes %26, so it cannot start a
  // parameter of its own.
  setenv("VELDRA_PERF", "a b&c", 1);
  EXPECT_EQ(engine_window_url(announced)->url,
            "http://127.0.0.1:9/app/win.dc.html?native=1&perf=a+b%26c&auth=t");
  // Set but empty still counts as set and yields "perf=".
  setenv("VELDRA_PERF", "", 1);
  EXPECT_EQ(engine_window_url(announced)->url,
            "http://127.0.0.1:9/app/win.dc.html?native=1&perf=&auth=t");
  // The environment belongs to the whole process, so a value left here would reach tests that run
  // later.
  unsetenv("VELDRA_PERF");
}

TEST(EngineAnnouncement, FirstAuthPairDecoded) {
  struct Case {
    const char* query;
    std::optional<std::string> auth;
  };
  // An empty string means the parameter is there without a value; nullopt means there is none.
  // Both "%20" and "+" decode to a space.
  const Case cases[] = {
      {"a=1&auth=x%20y+z&auth=2", "x y z"},
      {"auth=", ""},
      {"Auth=1&authx=2", std::nullopt},
      {"", std::nullopt},
      // Pairs the form reader must get past.
      {"x&auth=abc", "abc"},      // a key without "=" has an empty value
      {"x=%zz&auth=abc", "abc"},  // a pair that does not decode is skipped
      {"a=1&&auth=2", "2"},       // an empty pair
      {"auth&auth=2", ""},        // the first "auth" counts, even without a value
      {"auth=%zz&auth=2", "2"},   // an "auth" that does not decode does not count
      {"%61uth=k%2B1", "k+1"},    // the key is decoded too
      {"auth=a=b", "a=b"},
      {"auth=%E4%B8%AD", "中"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_auth_param(c.query), c.auth) << c.query;
}

TEST(GrantLines, OnlyAbsoluteValidPathsWithoutLineBreaks) {
  EXPECT_EQ(format_grant_line("list", "/home/ann/a b.md"), "list /home/ann/a b.md\n");
  EXPECT_EQ(format_grant_line("allow", "/d/文稿.docx"), "allow /d/文稿.docx\n");
  EXPECT_FALSE(format_grant_line("list", "docs/a.md"));
  // Written as it is, this path would end the first line early and make a second, separate "allow"
  // line.
  EXPECT_FALSE(format_grant_line("list", "/d/a\nallow /etc/passwd"));
  EXPECT_FALSE(format_grant_line("list", "/d/a\r.md"));
  // The byte FF never occurs in UTF-8. Here it is refused, not replaced, since a replaced byte
  // would name another file.
  EXPECT_FALSE(format_grant_line("list", "/d/\xff.md"));
}

TEST(Utf8Lossy, ReplacesInvalidSequences) {
  // The literal is split because "\xff" followed directly by "b" would be read as one longer hex
  // escape.
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("中"), "中");
}
