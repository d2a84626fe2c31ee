/*
 * These tests run the built-in window and app commands through the mock runtime, as a page in a
 * window would call them. The fixture starts the runtime and opens "main-1"; each call is sent
 * under a window's label and gives back a success flag, a value and an error text. The tests then
 * compare that outcome with the window state the mock recorded. The last one checks the list of
 * command names against what the runtime really accepts.
 */
#include "runtime/framework_commands.hpp"

#include <gtest/gtest.h>

#include <set>

#include "runtime/bridge.hpp"
#include "runtime/mock/mock_runtime.hpp"

namespace veldra_desktop::runtime {
namespace {

using nlohmann::json;

class FrameworkCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rt.start());
    build("main-1");
  }

  // A failed assertion here returns only from this helper, not from the test that called it.
  void build(const std::string& label) {
    WindowBuilder builder;
    builder.tmpl.label = label;
    ASSERT_TRUE(rt.build_window(builder));
  }

  InvokeOutcome call(const std::string& cmd, json args = json::object(),
                     const std::string& label = "main-1") {
    // The runtime answers through a future, and waiting for it here lets tests look at the window
    // state right after the call.
    return rt.invoke(label, cmd, std::move(args)).get();
  }

  MockRuntime rt;
};

TEST_F(FrameworkCommandsTest, BothMaximizeTogglesFlipTheState) {
  for (const char* cmd :
       {"plugin:window|toggle_maximize", "plugin:window|internal_toggle_maximize"}) {
    // Each command is called twice and leaves the window as it was, so the second one in the list
    // also starts from a window that is not maximized.
    EXPECT_TRUE(call(cmd).ok);
    EXPECT_TRUE(rt.state("main-1")->maximized) << cmd;
    EXPECT_EQ(call("plugin:window|is_maximized").value, true);
    EXPECT_TRUE(call(cmd).ok);
    EXPECT_FALSE(rt.state("main-1")->maximized) << cmd;
    EXPECT_EQ(call("plugin:window|is_maximized").value, false);
  }
}

TEST_F(FrameworkCommandsTest, CommandsActOnTheCallingWindowOnly) {
  build("main-2");  // now focused
  EXPECT_EQ(call("plugin:window|is_focused").value, false);
  EXPECT_EQ(call("plugin:window|is_focused", json::object(), "main-2").value, true);

  EXPECT_TRUE(call("plugin:window|minimize").ok);
  EXPECT_TRUE(call("plugin:window|start_dragging").ok);
  EXPECT_TRUE(call("plugin:window|set_title", {{"title", "Report.docx"}}).ok);
  EXPECT_TRUE(rt.state("main-1")->minimized);
  EXPECT_EQ(rt.state("main-1")->title, "Report.docx");
  EXPECT_FALSE(rt.state("main-2")->minimized);
  EXPECT_EQ(rt.state("main-2")->title, "Veldra desktop");
  bool dragged = false;
  for (const auto& e : rt.log()) {
    // Each dragging entry overwrites the flag, so it tells whether the latest drag came from
    // "main-1".
    if (e.kind == MockLogEntry::Kind::Dragging) dragged = e.label == "main-1";
  }
  EXPECT_TRUE(dragged);

  // The caller must still get its answer although the command closes the window it came from.
  // Afterwards the lookup gives null, but the mock keeps the state for inspection.
  InvokeOutcome closed = call("plugin:window|close");
  EXPECT_TRUE(closed.ok) << closed.error;
  EXPECT_TRUE(rt.state("main-1")->closed);
  EXPECT_EQ(rt.window("main-1"), nullptr);
  EXPECT_NE(rt.window("main-2"), nullptr);
}

TEST_F(FrameworkCommandsTest, ScaleFactorAndItsFailure) {
  MonitorInfo hidpi{{0, 0}, {3840, 2160}, {0, 0}, {3840, 2160}, 2.0};
  rt.set_monitors({hidpi});
  EXPECT_EQ(call("plugin:window|scale_factor").value, 2.0);

  rt.fail_geometry_reads("main-1", true);
  InvokeOutcome failed = call("plugin:window|scale_factor");
  EXPECT_FALSE(failed.ok);
  // The command has to pass on the window's own error text unchanged.
  EXPECT_EQ(failed.error, rt.window("main-1")->scale_factor().error());
}

TEST_F(FrameworkCommandsTest, SetTitleNeedsAStringTitle) {
  // A missing title, a number, null and a wrong key must all fail with a message that mentions
  // "title", and the window's title must not change.
  for (const json& args :
       {json::object(), json{{"title", 3}}, json{{"title", nullptr}}, json{{"name", "x"}}}) {
    InvokeOutcome out = call("plugin:window|set_title", args);
    EXPECT_FALSE(out.ok) << args.dump();
    EXPECT_NE(out.error.find("title"), std::string::npos) << out.error;
  }
  EXPECT_EQ(rt.state("main-1")->title, "Veldra desktop");
}

TEST_F(FrameworkCommandsTest, AppQueriesComeFromTheContext) {
  FrameworkContext context;
  context.app_name = "Veldra";
  context.app_version = "0.1.8";
  rt.set_context(context);
  EXPECT_EQ(call("plugin:app|version").value, "0.1.8");
  EXPECT_EQ(call("plugin:app|name").value, "Veldra");
}

TEST_F(FrameworkCommandsTest, CatalogueMatchesWhatRuns) {
  std::vector<std::string> names = framework_commands();
  // A set drops duplicates, so equal sizes mean that each name is listed once.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const char* expected :
       {"plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging",
        "plugin:window|toggle_maximize", "plugin:window|internal_toggle_maximize",
        "plugin:window|is_maximized", "plugin:window|is_focused", "plugin:window|scale_factor",
        "plugin:window|set_title", "plugin:app|version", "plugin:app|name"}) {
    EXPECT_TRUE(is_framework_command(expected)) << expected;
  }
  for (const std::string& name : names) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // Closing "main-1" would take away the window that the remaining calls are made from.
    if (name == "plugin:window|close") continue;
    // Only the "not found" answer counts as a failure here, which shows that each listed name has
    // a handler. The title is there for set_title.
    EXPECT_NE(call(name, {{"title", "t"}}).error, not_found_text(name)) << name;
  }
  // Names must match exactly: a trailing space or a missing prefix makes it another command.
  for (const char* other : {"plugin:window|set_size", "plugin:window|close ", "close", ""}) {
    EXPECT_FALSE(is_framework_command(other)) << other;
  }
}

}  // namespace
}  // namespace veldra_desktop::runtime
