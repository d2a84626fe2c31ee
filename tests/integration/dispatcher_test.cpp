/*
 * Sends commands to a running shell as a page would and checks what comes back and what changed in
 * the shell. Most tests go through the fixture's call(), which passes the command, its arguments
 * and the address of the calling page to the mock runtime, where commands not granted to that page
 * are refused. Two tests go round that check, because toggle_zoom and aux_close are refused to the
 * engine page: one calls the function itself, the other hands an invocation straight to
 * dispatch_command. State is read back through lock_state or the runtime's window state.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include "core/data_files.hpp"
#include "core/state.hpp"
#include "support/shell_fixture.hpp"
#include "windows/window_commands.hpp"

using namespace veldra_desktop;
using veldra_test::ENGINE_ORIGIN;
using veldra_test::ENGINE_PAGE;
using veldra_test::ShellTest;
using veldra_test::write_file;

namespace {

class Dispatcher : public ShellTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start());
    // Calls from ENGINE_PAGE count as coming from this window's own engine only once its origin is
    // set, so this must come before the first call.
    rt().window("main-1")->set_engine_origin(ENGINE_ORIGIN);
  }
  runtime::InvokeOutcome call(const std::string& cmd,
                              nlohmann::json args = nlohmann::json::object(),
                              const std::string& url = ENGINE_PAGE,
                              const std::string& label = "main-1") {
    // The future is polled between turns of the main loop. Blocking on it at once would stall any
    // command that needs the main thread to finish.
    auto f = rt().invoke(label, cmd, std::move(args), url);
    // Async commands answer from the pool; the main thread keeps pumping meanwhile.
    EXPECT_TRUE(rt().pump_until(
        [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return f.get();
  }
};

}  // namespace

TEST_F(Dispatcher, ArgumentErrorsStopTheCallBeforeItsBody) {
  struct Case {
    const char* cmd;
    nlohmann::json args;
    const char* names;  // the argument the error must name
  };
  // One wrong argument is enough to fail a call, even beside good ones: with key 1 and json "{}"
  // the error names key. Where several are missing, as with null for settings_set, the error names
  // the first, key and not json.
  const Case cases[] = {
      {"settings_set", {{"key", "veldra-settings"}}, "json"},
      {"settings_set", {{"key", 1}, {"json", "{}"}}, "key"},
      {"snap_window", {{"x", "0"}, {"y", 0}, {"w", 1}, {"h", 1}}, "x"},
      {"tab_drag", {{"phase", "start"}, {"carry", "yes"}}, "carry"},
      {"tear_off", nlohmann::json::object(), "path"},
      {"save_dialog", {{"name", "a"}, {"ext", "md"}, {"dir", 5}}, "dir"},
      // Arguments that are no object hold none of the keys.
      {"settings_set", nullptr, "key"},
      {"open_recent", nlohmann::json::array({"/a.md"}), "path"},
      {"tear_off", "a.md", "path"},
      {"open_with", {{"path", "a.pdf"}}, "with"},
      {"open_with", {{"path", nullptr}, {"with", "apps"}}, "path"},
      {"default_app", {{"action", true}}, "action"},
  };
  for (const auto& c : cases) {
    auto out = call(c.cmd, c.args);
    EXPECT_FALSE(out.ok) << c.cmd;
    EXPECT_NE(out.error.find(c.names), std::string::npos) << c.cmd << ": " << out.error;
    EXPECT_NE(out.error.find(c.cmd), std::string::npos) << out.error;
  }
  // The settings_set cases above include one with a valid key and one with a valid json; neither
  // left anything in the store.
  EXPECT_TRUE(lock_state(app())->web_storage.empty());
}

TEST_F(Dispatcher, AStateReportOfNullResetsThePageState) {
  ASSERT_TRUE(call("shell_state", {{"title", "Notes"}, {"docs", 0}}).ok);
  EXPECT_EQ(rt().state("main-1")->title, "Notes");
  // Null is a valid report here, unlike in the commands above that look up keys in their
  // arguments.
  auto reset = call("shell_state", nullptr);
  ASSERT_TRUE(reset.ok) << reset.error;
  EXPECT_TRUE(reset.value.is_null());
  EXPECT_TRUE(lock_state(app())->windows["main-1"].page_state.is_null());
  // Without a report the title is the plain program name, not the "Drafts" that a fresh window
  // shows.
  EXPECT_EQ(rt().state("main-1")->title, "Veldra");
}

TEST_F(Dispatcher, NamesAreMatchedExactly) {
  for (const char* name : {"Shell_state", "recent-files", "recent_files ", "shell"}) {
    auto out = call(name, nlohmann::json::object(), "veldra://localhost/index.html");
    EXPECT_FALSE(out.ok) << name;
  }
}

TEST_F(Dispatcher, RecentFilesListsExistingFilesInSlashForm) {
  write_file(root_ / "docs" / "a.md", "x");
  {
    auto state = lock_state(app());
    state->recent = {root_ / "docs" / "a.md", root_ / "docs" / "gone.md"};
  }
  auto out = call("recent_files");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value, nlohmann::json::array({(root_ / "docs" / "a.md").string()}));
  // The missing file is left out of the answer only; the list itself keeps both entries.
  EXPECT_EQ(lock_state(app())->recent.size(), 2u);
}

TEST_F(Dispatcher, ToggleZoomIsRefusedRestartIsRequested) {
  // No capability grants toggle_zoom; restart_app is one of the engine page's commands.
  auto refused = call("toggle_zoom");
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(rt().state("main-1")->maximized);

  auto restart = call("restart_app");
  ASSERT_TRUE(restart.ok) << restart.error;
  EXPECT_TRUE(restart.value.is_null());
  // The request is looked for after a turn of the main loop, not directly after the reply.
  rt().pump();
  EXPECT_TRUE(rt().restart_requested());
}

TEST_F(Dispatcher, RefusedCommandsNeverReachTheShell) {
  const char* refused[] = {"open_window", "toggle_zoom", "aux_close", "plugin:window|set_title",
                           "plugin:app|version"};
  for (const char* cmd : refused) {
    // The arguments would suit open_window and set_title, so a call that got through could have an
    // effect. The "not allowed" text tells a refusal from an argument error.
    auto out = call(cmd, {{"which", "about"}, {"title", "x"}});
    EXPECT_FALSE(out.ok) << cmd;
    EXPECT_NE(out.error.find("not allowed"), std::string::npos) << cmd << ": " << out.error;
  }
  EXPECT_EQ(rt().state("main-1")->title, "Drafts");
  // Another local server on 127.0.0.1 is not this window's engine.
  auto other = call("settings_set", {{"key", "veldra-settings"}, {"json", "{}"}},
                    "http://127.0.0.1:52001/app/win.dc.html");
  EXPECT_FALSE(other.ok);
  EXPECT_TRUE(lock_state(app())->web_storage.empty());
  // The engine's own page may store settings.
  auto own = call("settings_set", {{"key", "veldra-settings"}, {"json", "{}"}});
  EXPECT_TRUE(own.ok) << own.error;
  EXPECT_EQ(lock_state(app())->web_storage.size(), 1u);
}

TEST_F(Dispatcher, WindowCommandsOfTheEnginePage) {
  auto max = call("plugin:window|toggle_maximize");
  ASSERT_TRUE(max.ok) << max.error;
  EXPECT_TRUE(rt().state("main-1")->maximized);
  auto is_max = call("plugin:window|is_maximized");
  EXPECT_EQ(is_max.value, true);
  auto version =
      call("plugin:app|version", nlohmann::json::object(), "veldra://localhost/index.html");
  ASSERT_TRUE(version.ok) << version.error;
  EXPECT_EQ(version.value, "0.1.8");
}

TEST_F(Dispatcher, ToggleZoomMaximisesAndRestores) {
  auto w = rt().window("main-1");
  toggle_zoom(w);
  EXPECT_TRUE(rt().state("main-1")->maximized);
  toggle_zoom(w);
  EXPECT_FALSE(rt().state("main-1")->maximized);
}

// Both calls succeed with null, but only "settings" closes: for a main window the command does
// nothing and reports no error.
TEST_F(Dispatcher, AuxCloseClosesOnlyAuxiliaryWindows) {
  runtime::WindowBuilder aux;
  aux.tmpl.label = "settings";
  auto w = rt().build_window(aux);
  ASSERT_TRUE(w);
  runtime::Invoke direct;
  direct.cmd = "aux_close";
  direct.args = nlohmann::json::object();
  for (const char* label : {"main-1", "settings"}) {
    direct.window = rt().window(label);
    auto promise = std::make_shared<std::promise<bool>>();
    // Either kind of reply fulfils the promise, so the get() below returns after an error too,
    // with false. Each promise takes one value, hence a new one for each label.
    struct R : runtime::Reply {
      std::shared_ptr<std::promise<bool>> p;
      void send_value(const nlohmann::json& v) override { p->set_value(v.is_null()); }
      void send_error(const std::string&) override { p->set_value(false); }
    };
    auto reply = std::make_shared<R>();
    reply->p = promise;
    direct.reply = reply;
    ASSERT_TRUE(dispatch_command(app(), direct));
    EXPECT_TRUE(promise->get_future().get()) << label;
  }
  EXPECT_FALSE(rt().state("main-1")->closed);
  EXPECT_TRUE(rt().state("settings")->closed);
}
