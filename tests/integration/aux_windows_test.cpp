// The about, settings and gestures windows on the in-memory runtime: where they open,
// how a second request raises them, and requests that wait for an engine to announce itself.
#include "windows/aux_windows.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/dispatcher.hpp"
#include "core/data_files.hpp"
#include "core/state.hpp"
#include "documents/documents.hpp"
#include "main_window/main_windows.hpp"
#include "support/shell_fixture.hpp"
#include "windows/aux_requests.hpp"

using namespace veldra_desktop;
using runtime::MockLogEntry;
using veldra_test::ShellTest;

namespace {

// Announces itself once the test writes a line into the pipe "go" beside it.
constexpr const char* WAITING_ENGINE =
    "read go < \"$(dirname \"$0\")/go\"\n"
    "echo '{\"url\":\"http://127.0.0.1:52000/app/index.dc.html\"}' >&2\n"
    "exec cat > /dev/null";
// Announces at once with one JSON line on stderr, then becomes cat, which stays alive until its
// input is closed.
constexpr const char* ANNOUNCING_ENGINE =
    "echo '{\"url\":\"http://127.0.0.1:52000/app/index.dc.html\"}' >&2\n"
    "exec cat > /dev/null";

// Adds to the shell fixture the means to give a window an engine page without running an engine,
// and to hold real engine scripts back until a test lets them announce.
class AuxWindows : public ShellTest {
 protected:
  void set_origin(const std::string& label, const std::string& origin) {
    lock_state(app())->windows[label].origin = origin;
  }
  // Counts creations in the runtime's log rather than open windows, so closing and reopening a
  // window would not pass for raising it.
  int created(const std::string& label) {
    int n = 0;
    for (const auto& e : rt().log()) n += e.kind == MockLogEntry::Kind::Created && e.label == label;
    return n;
  }
  // Returns a copy and gives up the state's lock at once, so a test can go on pumping events.
  std::optional<PendingAux> pending() { return lock_state(app())->pending_aux; }
  // Lets the waiting engines go, once one of them reads the pipe.
  bool release_engine() {
    return rt().pump_until([&] {
      // Opening a pipe for writing without blocking fails as long as nobody reads it. Each failure
      // goes back to pumping, where a blocking open would stall the event loop.
      int fd = ::open((root_ / "bin" / "go").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) return false;
      // The newline matters: it completes the line that the script's read is waiting for.
      bool ok = ::write(fd, "go\n", 3) == 3;
      ::close(fd);
      return ok;
    });
  }
};

}  // namespace

TEST_F(AuxWindows, OpensOnTheLastFocusedEnginesPageAndASecondRequestRaisesIt) {
  ASSERT_TRUE(start());
  ASSERT_EQ(create_main_window(app(), root_ / "b", 0), "main-2");
  set_origin("main-1", "http://127.0.0.1:52000");
  set_origin("main-2", "http://127.0.0.1:52001");
  rt().focus("main-2");
  rt().focus("main-1");  // it announced first, but main-2 ...
  rt().focus("main-2");  // ... was focused last

  open_aux_window(app(), "settings", "keys");
  auto s = rt().state("settings");
  ASSERT_TRUE(s);
  // The port is that of main-2, focused last, and the tab is appended to the page's query.
  EXPECT_EQ(s->url, "http://127.0.0.1:52001/app/MacSettings.dc.html?native=1&tab=keys");
  EXPECT_EQ(s->title, "设置");
  const auto& t = s->tmpl;
  EXPECT_EQ(std::make_pair(t.width, t.height), std::make_pair(660.0, 520.0));
  EXPECT_FALSE(t.resizable);
  EXPECT_FALSE(t.minimizable);
  EXPECT_FALSE(t.maximizable);
  EXPECT_TRUE(t.transparent);
  EXPECT_TRUE(t.center);
  EXPECT_TRUE(t.decorations);
  EXPECT_TRUE(t.accept_first_mouse);
  EXPECT_EQ(t.effects, std::vector<std::string>{"popover"});
  EXPECT_EQ(t.effects_state, "active");
  ASSERT_EQ(s->init_scripts.size(), 1u);
  EXPECT_NE(s->init_scripts[0].find("\"kind\":\"settings\""), std::string::npos);
  {
    auto state = lock_state(app());
    // Auxiliary windows are known to the runtime but get no entry among the main windows.
    EXPECT_EQ(state->windows.count("settings"), 0u);
    EXPECT_EQ(state->last_focused, "main-2") << "an auxiliary window's focus is not a main's";
  }

  // Raised, not opened again; a usable tab reaches the page first.
  ASSERT_TRUE(rt().window("settings")->minimize());
  // With the window minimized and the focus elsewhere, both have to change for the raise to show.
  // It also makes main-1 the last focused main window, which is why the about page below comes
  // from port 52000.
  rt().focus("main-1");
  open_aux_window(app(), "settings", "general");
  EXPECT_EQ(created("settings"), 1);
  // The script tests for the function first, so it does nothing on a page that has not defined it
  // yet.
  EXPECT_EQ(rt().evals("settings"),
            std::vector<std::string>{"window.__veldraTab && window.__veldraTab(\"general\")"});
  EXPECT_FALSE(rt().state("settings")->minimized);
  EXPECT_TRUE(rt().state("settings")->focused);
  // A hyphen, a letter outside ASCII and an empty string all make a tab unusable. The request
  // still goes through, merely without the switch.
  for (const char* tab : {"a-b", "ä", ""}) open_aux_window(app(), "settings", tab);
  open_aux_window(app(), "settings");
  EXPECT_EQ(rt().evals("settings").size(), 1u) << "no section switch without a usable tab";
  EXPECT_EQ(created("settings"), 1);

  // English titles, the table's sizes; kinds are compared exactly.
  app().ENGLISH_UI = true;
  // On a window not yet open, an unusable tab is likewise dropped: the address below has no tab in
  // it.
  open_aux_window(app(), "about", "a-b");
  EXPECT_EQ(rt().state("about")->url, "http://127.0.0.1:52000/app/MacAbout.dc.html?native=1");
  EXPECT_EQ(rt().state("about")->title, "About Veldra");
  EXPECT_EQ(rt().state("about")->tmpl.width, 300);
  for (const char* kind : {"About", "settings ", "main-3", ""}) open_aux_window(app(), kind);
  // The two main windows, settings and about; none of the four wrong kinds opened anything.
  EXPECT_EQ(rt().windows().size(), 4u);
  EXPECT_FALSE(pending());
}

TEST_F(AuxWindows, ARequestWaitsForTheFirstEngineToAnnounceAndTheLaterOneWins) {
  install_ui();
  install_engine_script(WAITING_ENGINE);
  // The pipe has to exist before the start, since the engine script opens it as its first act.
  ASSERT_EQ(mkfifo((root_ / "bin" / "go").c_str(), 0600), 0);
  ASSERT_TRUE(start());
  // There is room for one waiting request, so the next call replaces this one. "about" is
  // therefore still closed at the end, not merely late.
  open_aux_window(app(), "about");
  open_aux_window(app(), "gestures", "swipe2");
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->kind, "gestures");
  EXPECT_EQ(pending()->tab, "swipe2");
  EXPECT_EQ(lock_state(app())->windows.size(), 1u) << "a main window exists: none is added";

  ASSERT_TRUE(release_engine());
  ASSERT_TRUE(rt().pump_until([&] { return rt().state("gestures").has_value(); }));
  EXPECT_EQ(rt().state("gestures")->url,
            "http://127.0.0.1:52000/app/MacGestures.dc.html?native=1&tab=swipe2");
  EXPECT_FALSE(rt().state("about"));
  EXPECT_FALSE(pending());
}

TEST_F(AuxWindows, WithNoMainWindowOneRequestOpensADraftsWindowFirst) {
  ASSERT_TRUE(start());  // no interface files yet: main-1 gets no engine
  // Opened through the runtime alone, so that closing main-1 leaves a window on screen but no main
  // window in the state.
  runtime::WindowBuilder other;
  other.tmpl.label = "about";
  ASSERT_TRUE(rt().build_window(other));
  rt().user_close("main-1");
  ASSERT_TRUE(lock_state(app())->windows.empty());

  // Installed only now, so that the window opened by the request gets an engine where main-1 had
  // none.
  install_ui();
  install_engine_script(ANNOUNCING_ENGINE);
  open_aux_window(app(), "settings", "keys");
  {
    auto state = lock_state(app());
    ASSERT_EQ(state->windows.count("main-2"), 1u);
    // The new window is rooted in the drafts folder, not in the folder main-1 had.
    EXPECT_EQ(state->windows["main-2"].root, drafts_dir(app()));
  }
  ASSERT_TRUE(rt().pump_until([&] { return rt().state("settings").has_value(); }));
  EXPECT_EQ(rt().state("settings")->url,
            "http://127.0.0.1:52000/app/MacSettings.dc.html?native=1&tab=keys");
  // The request added one main window and no more, and the settings window is not counted among
  // them.
  EXPECT_EQ(lock_state(app())->windows.size(), 1u);
}

TEST_F(AuxWindows, TheOpenWindowCommandChecksItsArgumentsAndOpens) {
  ASSERT_TRUE(start());
  set_origin("main-1", "http://127.0.0.1:52000");
  struct Case {
    nlohmann::json args;
    bool ok;
  };
  // The kind is required and must be a string. The tab may be left out, and null counts as leaving
  // it out, but a number is an error.
  const Case cases[] = {
      {{{"tab", "keys"}}, false},
      {{{"which", 1}}, false},
      {{{"which", "settings"}, {"tab", 5}}, false},
      {{{"which", "settings"}, {"tab", nullptr}}, true},
      {{{"which", "gestures"}}, true},
  };
  for (const auto& c : cases) {
    runtime::Invoke call;
    call.cmd = "open_window";
    call.args = c.args;
    call.window = rt().window("main-1");
    // Turns the answer into one bool: true only for a null value, which is the command's success.
    // A promise can be set once, so a second answer would throw.
    struct R : runtime::Reply {
      std::promise<bool> ok;
      void send_value(const nlohmann::json& v) override { ok.set_value(v.is_null()); }
      void send_error(const std::string&) override { ok.set_value(false); }
    };
    auto reply = std::make_shared<R>();
    auto answered = reply->ok.get_future();
    call.reply = reply;
    // True means that the command was recognised; refused arguments show only in the reply.
    ASSERT_TRUE(dispatch_command(app(), call));
    // Polls without waiting while events are pumped, because blocking on the future would stop the
    // loop that may have to produce the answer.
    ASSERT_TRUE(rt().pump_until(
        [&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(answered.get(), c.ok) << c.args.dump();
  }
  // Opened by the case with the null tab, hence no tab in the address.
  EXPECT_EQ(rt().state("settings")->url, "http://127.0.0.1:52000/app/MacSettings.dc.html?native=1");
  EXPECT_TRUE(rt().state("gestures"));
}
