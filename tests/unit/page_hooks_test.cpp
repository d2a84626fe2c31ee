/*
 * Checks the script text that calls a function of the page, and the test helper that reads such
 * text back. Most cases go there and back, which compares the arguments as JSON values and not as
 * escaped text.
 */
#include "core/page_hooks.hpp"

#include <gtest/gtest.h>

#include "support/hook_calls.hpp"

using namespace veldra_desktop;
using veldra_test::HookCall;
using veldra_test::parse_hook_call;
using json = nlohmann::json;

TEST(PageHooks, GuardedCallWithEachArgumentAsJson) {
  // The name is tested before the call, so a page that has not defined the hook skips it without
  // an error. This case alone pins the exact text.
  EXPECT_EQ(page_hook_call("__veldraOpen", {"/a.md"}),
            "window.__veldraOpen && window.__veldraOpen(\"/a.md\")");
  struct Case {
    std::string hook;
    std::initializer_list<json> args;
    json expected;
  };
  const Case cases[] = {
      {"__veldraOpen", {"/home/a \"q\"\\\n.md"}, json::array({"/home/a \"q\"\\\n.md"})},
      {"__veldraStore",
       {"veldra-settings", "{\"theme\":\"dark\"}"},
       json::array({"veldra-settings", "{\"theme\":\"dark\"}"})},
      {"__veldraMenu", {}, json::array()},
      {"__veldraX", {1, nullptr, json{{"a", true}}}, json::array({1, nullptr, {{"a", true}}})},
      // Text that is not UTF-8 reaches the page with replacement characters.
      {"__veldraOpen", {"/d/bad\xff.md"}, json::array({"/d/bad\xEF\xBF\xBD.md"})},
  };
  for (const auto& c : cases) {
    // Quotes, backslashes and line breaks must survive both directions, or the parsed arguments
    // would differ from the expected ones.
    const std::string call = page_hook_call(c.hook, c.args);
    EXPECT_EQ(parse_hook_call(call), (HookCall{c.hook, c.expected})) << call;
  }
  // Anything else is no hook call.
  for (const char* other : {"__veldraOpen(\"/a.md\")", "window.__a && window.__b()",
                            "document.getElementById('status').textContent = \"x\";"})
    EXPECT_EQ(parse_hook_call(other), std::nullopt) << other;
}
