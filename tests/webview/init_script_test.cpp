// The per-window start-up script in the real web view: seeding, the settings relay, the
// theme, the reserved shortcut, the context menu and the steps for auxiliary pages.
#include "main_window/init_script.hpp"

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "core/app.hpp"
#include "os/os.hpp"
#include "support/gtk_harness.hpp"
#include "support/page_probe.hpp"
#include "support/temp_dir.hpp"

namespace veldra_test {
namespace {

using namespace veldra_desktop;
using namespace veldra_desktop::runtime;
using nlohmann::json;
using Calls = std::vector<PageCall>;

std::string js(const std::string& text) {
  return json(text).dump();
}

const std::string DARK = R"({"theme":"dark"})";
const std::string LIGHT = R"({"theme":"light"})";

class PageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_) << "no display: run under xvfb-run";
    AppHooks hooks;
    hooks.on_invoke = log_.handler();
    rt_->set_hooks(hooks);
  }

  // A window whose start-up script carries native, once url has loaded.
  WindowPtr open(Runtime& rt, const std::string& label, const std::string& url,
                 const json& native) {
    WindowBuilder builder = test_window(label, url);
    builder.init_scripts = {start_script(native)};
    return open_loaded(rt, std::move(builder), url);
  }

  // Runs script in the page, waits for what it sent and returns that.
  Calls sent_by(Window& window, const std::string& script) {
    const json outcome = eval_async(window, script + "\nreturn null;");
    EXPECT_EQ(outcome, (json{{"ok", nullptr}})) << script;
    EXPECT_TRUE(settle(window));
    return log_.take();
  }

  std::unique_ptr<Runtime> rt_;
  CallLog log_;
  LocalServer a_;
  LocalServer b_;
};

TEST_F(PageScript, SeedsTheStoreOncePerOriginAndWindow) {
  const json store = {{"veldra-mac", R"({"dock":1})"}, {"veldra-settings", DARK}, {"zz", "seeded"}};
  for (LocalServer* s : {&a_, &b_}) s->page("/page", "<!doctype html><title>page</title>");
  const std::string read =
      "[localStorage.getItem('veldra-settings'), localStorage.getItem('veldra-mac'),"
      " localStorage.getItem('zz'), sessionStorage.getItem('veldra-native-seeded'),"
      " document.documentElement.getAttribute('data-theme')]";
  const json seeded = {DARK, R"({"dock":1})", "seeded", "1", "dark"};
  const json changed = {LIGHT, R"({"dock":1})", "mine", "1", "light"};
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open(rt, "main-1", a_.url("/page"), native_record("main", store));
    ASSERT_TRUE(w);
    EXPECT_EQ(eval_json(*w, read), seeded);

    // The page's own changes survive a reload: the snapshot is not written again.
    w->eval("localStorage.setItem('veldra-settings', " + js(LIGHT) +
            "); localStorage.setItem('zz', 'mine');");
    ASSERT_TRUE(reload(*w));
    EXPECT_EQ(eval_json(*w, read), changed);

    // Another origin has its own session and is seeded; back on the first, nothing is.
    ASSERT_TRUE(w->navigate(b_.url("/page")));
    ASSERT_TRUE(wait_for_load(*w, b_.url("/page")));
    EXPECT_EQ(eval_json(*w, read), seeded);
    ASSERT_TRUE(w->navigate(a_.url("/page")));
    ASSERT_TRUE(wait_for_load(*w, a_.url("/page")));
    EXPECT_EQ(eval_json(*w, read), changed);
    ASSERT_TRUE(settle(*w));

    // A second window has a session of its own: it seeds the first origin with its own
    // snapshot, which holds only one key. (The first window moves away, so that the write
    // does not reach it as a storage event.)
    ASSERT_TRUE(w->navigate(b_.url("/page")));
    ASSERT_TRUE(wait_for_load(*w, b_.url("/page")));
    const std::string sepia = R"({"theme":"sepia"})";
    WindowPtr second =
        open(rt, "main-2", a_.url("/page"), native_record("main", {{"veldra-settings", sepia}}));
    ASSERT_TRUE(second);
    EXPECT_EQ(eval_json(*second, read), (json{sepia, R"({"dock":1})", "mine", "1", "sepia"}));
    ASSERT_TRUE(settle(*second));
    ASSERT_TRUE(settle(*w));
  });
  // Seeding itself sends nothing: only the page's own write went out.
  EXPECT_EQ(log_.calls(), (Calls{settings_set_call("main-1", "veldra-settings", LIGHT)}));
}

TEST_F(PageScript, TheShellsOwnScriptCarriesItsRecordIntoThePage) {
  a_.page("/page", "<!doctype html><title>page</title>");
  // Characters that JSON escapes, and line separators that it does not.
  const std::string awkward =
      R"({"theme":"dark","n":"a\"b\\c\n)" + std::string("\u2028\u2029") + R"(</script>"})";
  ASSERT_TRUE(json::accept(awkward));
  const AppContext ctx = build_app_config(splash_assets());
  run_with_gtk(*rt_, [&](Runtime& rt) {
    App app{rt, ctx, {}, {}};
    {
      auto state = lock_state(app);
      state->web_storage["veldra-settings"] = awkward;
    }
    app.ENGLISH_UI = true;
    WindowBuilder builder = test_window("main-1", a_.url("/page"));
    builder.init_scripts = {build_init_script(app, "main")};
    const json expected = native_info(app, "main", {{"veldra-settings", awkward}});
    auto w = rt.build_window(builder);
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for_load(**w, a_.url("/page")));
    EXPECT_EQ(eval_json(**w, "window.__VELDRA_NATIVE__"), expected);
    EXPECT_EQ(expected["lang"], "en");
    EXPECT_EQ(eval_json(**w, "window.__VELDRA_SYS_LANG"), os::system_language().value_or(""));
    EXPECT_EQ(eval_json(**w,
                        "[localStorage.getItem('veldra-settings'),"
                        " document.documentElement.getAttribute('data-theme')]"),
              (json{awkward, "dark"}));
  });
}

TEST_F(PageScript, PushesEachLocalChangeOfASharedKeyOnce) {
  a_.page("/frame", "<!doctype html><title>frame</title>");
  a_.page("/page", "<!doctype html><title>page</title><iframe src=\"/frame\"></iframe>");
  const std::string mac = R"({"dock":2})";
  struct Case {
    std::string what;
    std::string script;
    Calls sent;
  };
  const std::vector<Case> cases = {
      {"a shared key",
       "localStorage.setItem('veldra-settings', " + js(DARK) + ");",
       {settings_set_call("main-1", "veldra-settings", DARK)}},
      {"the same value again", "localStorage.setItem('veldra-settings', " + js(DARK) + ");", {}},
      {"another key", "localStorage.setItem('zz', '{}');", {}},
      // Even with a local change waiting to go out: a session write is not a local one.
      {"a shared key in session storage",
       "localStorage['veldra-settings'] = " + js(LIGHT) +
           "; sessionStorage.setItem('veldra-settings', " + js(LIGHT) + ");",
       {}},
      {"a removal", "localStorage.removeItem('veldra-settings');", {}},
      {"a clear", "localStorage.clear();", {}},
      {"the second shared key",
       "localStorage.setItem('veldra-mac', " + js(mac) + ");",
       {settings_set_call("main-1", "veldra-mac", mac)}},
      {"a write past setItem, then the settings event",
       "localStorage['veldra-mac'] = '{}'; window.dispatchEvent(new Event('veldra-settings'));",
       {settings_set_call("main-1", "veldra-mac", "{}")}},
      // Another document of the origin writes: this page learns it from the storage event.
      {"a write by a frame of the same origin",
       "await new Promise(done => {"
       "  addEventListener('storage', done, {once: true});"
       "  frames[0].localStorage.setItem('veldra-settings', " +
           js(LIGHT) +
           ");"
           "});",
       {settings_set_call("main-1", "veldra-settings", LIGHT)}},
  };
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open(rt, "main-1", a_.url("/page"), native_record("main"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(start_fresh(*w));
    ASSERT_TRUE(
        wait_for([&] { return eval_json(*w, "frames[0].document.readyState") == "complete"; }));
    for (const Case& c : cases) EXPECT_EQ(sent_by(*w, c.script), c.sent) << c.what;
  });
}

TEST_F(PageScript, ARelayedValueIsStoredAndAppliedButNotSentBack) {
  a_.page("/page", R"(<!doctype html><title>page</title><script>
    window.relays = 0;
    addEventListener('veldra-settings', () => { window.relays += 1; });
  </script>)");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open(rt, "main-1", a_.url("/page"), native_record("main"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(start_fresh(*w));
    EXPECT_EQ(eval_json(*w, "document.documentElement.getAttribute('data-theme')"), "light");
    const std::string relay = "window.__veldraStore('veldra-settings', " + js(DARK) + ");";
    EXPECT_EQ(sent_by(*w, relay), Calls{});
    EXPECT_EQ(eval_json(*w,
                        "[localStorage.getItem('veldra-settings'),"
                        " document.documentElement.getAttribute('data-theme'), relays]"),
              (json{DARK, "dark", 1}));
    // The page writing what it was told is no change either.
    EXPECT_EQ(sent_by(*w, "localStorage.setItem('veldra-settings', " + js(DARK) + ");"), Calls{});
    // The other key leaves the theme alone.
    EXPECT_EQ(sent_by(*w, "window.__veldraStore('veldra-mac', '{\"m\":1}');"), Calls{});
    EXPECT_EQ(eval_json(*w,
                        "[localStorage.getItem('veldra-mac'),"
                        " document.documentElement.getAttribute('data-theme')]"),
              (json{R"({"m":1})", "dark"}));
    // A relay flushes a local change that was never sent, and only that one.
    EXPECT_EQ(sent_by(*w,
                      "localStorage['veldra-mac'] = '{\"m\":2}';"
                      "window.__veldraStore('veldra-settings', " +
                          js(LIGHT) + ");"),
              (Calls{settings_set_call("main-1", "veldra-mac", R"({"m":2})")}));
    EXPECT_EQ(eval_json(*w, "document.documentElement.getAttribute('data-theme')"), "light");
  });
}

TEST_F(PageScript, ThemeComesFromTheSettingsAndAutoFollowsTheSystem) {
  a_.page("/page", "<!doctype html><title>page</title>");
  struct Case {
    std::string settings;
    std::string theme;
  };
  // Each case follows a different theme, so a value kept from before shows.
  const std::vector<Case> cases = {
      {DARK, "dark"},
      {"{not json", "light"},
      {R"({"theme":"sepia"})", "sepia"},
      {"null", "light"},
      {DARK, "dark"},
      {R"({"theme":""})", "light"},
      {DARK, "dark"},
      {R"({"lang":"en"})", "light"},
      {DARK, "dark"},
      {R"("dark")", "light"},
  };
  const std::string theme = "document.documentElement.getAttribute('data-theme')";
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open(rt, "main-1", a_.url("/page"), native_record("main"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(start_fresh(*w));
    EXPECT_EQ(eval_json(*w, theme), "light");
    for (const Case& c : cases) {
      w->eval("window.__veldraStore('veldra-settings', " + js(c.settings) + ")");
      EXPECT_TRUE(wait_for([&] { return eval_json(*w, theme) == c.theme; }, 2s))
          << c.settings << " gave " << eval_json(*w, theme);
    }

    // "auto" follows the colour scheme while the page stays open.
    rt.set_theme(Theme::Light);
    w->eval("window.__veldraStore('veldra-settings', '{\"theme\":\"auto\"}'); window.sameDoc = 1;");
    EXPECT_TRUE(wait_for([&] { return eval_json(*w, theme) == "light"; }));
    rt.set_theme(Theme::Dark);
    EXPECT_TRUE(wait_for([&] { return eval_json(*w, theme) == "dark"; }));
    rt.set_theme(Theme::Light);
    EXPECT_TRUE(wait_for([&] { return eval_json(*w, theme) == "light"; }));
    EXPECT_EQ(eval_json(*w, "window.sameDoc"), 1);
    rt.set_theme(std::nullopt);
  });
}

// The page's own keydown listeners, added after the start-up script ran.
const std::string KEY_PAGE = R"(<!doctype html><title>keys</title><body><script>
  window.seen = [];
  addEventListener('keydown', () => seen.push('window-capture'), true);
  document.addEventListener('keydown', () => seen.push('document'));
  document.body.addEventListener('keydown', () => seen.push('body'));
  addEventListener('keydown', () => seen.push('window'));
</script></body>)";

// Dispatches a keydown with init on target; {seen, allowed: default not prevented}.
std::string press(const std::string& target, const std::string& init) {
  return "seen = []; var allowed = " + target +
         ".dispatchEvent(new KeyboardEvent('keydown', Object.assign({bubbles: true, "
         "cancelable: true}, " +
         init + "))); ({seen: seen, allowed: allowed})";
}

TEST_F(PageScript, MainWindowsReserveMetaO) {
  a_.page("/keys", KEY_PAGE);
  struct Case {
    std::string what;
    std::string init;
    bool reserved;
  };
  const std::vector<Case> cases = {
      {"Meta+O", "{key: 'o', metaKey: true}", true},
      {"Meta+O, key in capitals", "{key: 'O', metaKey: true}", true},
      {"Ctrl+O", "{key: 'o', ctrlKey: true}", false},
      {"Meta+Shift+O", "{key: 'O', metaKey: true, shiftKey: true}", false},
      {"Meta+Alt+O", "{key: 'o', metaKey: true, altKey: true}", false},
      {"Meta+Ctrl+O", "{key: 'o', metaKey: true, ctrlKey: true}", false},
      {"O", "{key: 'o'}", false},
      {"Meta+P", "{key: 'p', metaKey: true}", false},
  };
  const json from_body = {"window-capture", "body", "document", "window"};
  const json from_window = {"window-capture", "window"};
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open(rt, "main-1", a_.url("/keys"), native_record("main"));
    ASSERT_TRUE(w);
    for (const Case& c : cases) {
      // The default action is left alone either way.
      EXPECT_EQ(eval_json(*w, press("document.body", c.init)),
                (json{{"seen", c.reserved ? json::array() : from_body}, {"allowed", true}}))
          << c.what;
      EXPECT_EQ(eval_json(*w, press("window", c.init)),
                (json{{"seen", c.reserved ? json::array() : from_window}, {"allowed", true}}))
          << c.what;
    }
    // Escape closes nothing here, and none of the auxiliary steps ran.
    EXPECT_EQ(sent_by(*w, press("document.body", "{key: 'Escape'}") + ";"), Calls{});
    EXPECT_EQ(eval_json(*w,
                        "[typeof window.__veldraTab, document.querySelectorAll('html > "
                        "style').length, document.documentElement.className]"),
              (json{"undefined", 0, ""}));
  });
}

TEST_F(PageScript, TheSystemMenuIsKeptOnlyInTextFields) {
  a_.page("/page", R"(<!doctype html><title>menu</title><body>
    <input id="text"><input id="box" type="checkbox"><textarea id="area"></textarea>
    <div id="plain">text</div><div id="editable" contenteditable="true">edit</div>
    <label id="label">label <span id="inner">inner</span></label></body>)");
  struct Case {
    std::string target;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"text", true},      {"box", true},    {"area", true},   {"plain", false},
      {"editable", false}, {"label", false}, {"inner", false},
  };
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open(rt, "main-1", a_.url("/page"), native_record("main"));
    ASSERT_TRUE(w);
    for (const Case& c : cases) {
      EXPECT_EQ(eval_json(*w, "document.getElementById(" + js(c.target) +
                                  ").dispatchEvent(new MouseEvent('contextmenu', "
                                  "{bubbles: true, cancelable: true}))"),
                c.kept)
          << c.target;
    }
    EXPECT_EQ(eval_json(*w,
                        "document.body.dispatchEvent(new MouseEvent('contextmenu', "
                        "{bubbles: true, cancelable: true}))"),
              false);
  });
}

TEST_F(PageScript, StopsOnPagesThatAreNeitherLocalNorHttp) {
  TempDir dir;
  write_file(dir / "page.html", "<!doctype html><title>file</title>");
  const std::string url = "file://" + (dir / "page.html").string();
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open(rt, "main-1", url, native_record("main"));
    ASSERT_TRUE(w);
    // The two assignments ran; nothing of the script itself did.
    EXPECT_EQ(eval_json(*w,
                        "[window.__VELDRA_NATIVE__.kind, window.__VELDRA_SYS_LANG,"
                        " typeof window.__veldraStore,"
                        " document.documentElement.hasAttribute('data-theme')]"),
              (json{"main", "", "undefined", false}));
  });
}

// An auxiliary page as the engine serves it: its mount function appears 100 ms late.
const std::string AUX_PAGE = R"(<!doctype html><title>aux</title>
<style>
  body { background: red; }
  #dc-root>.sc-host>div:first-child { width: 50px; border-radius: 12px; }
</style>
<body><div id="dc-root"><div class="sc-host" data-sc-name="MacSettings"><div>
  <div id="head">header</div><div id="content">content <button data-close id="close">x</button></div>
</div></div></div>
<script>
  window.mounts = [];
  window.seen = [];
  window.unhandled = 0;
  addEventListener('unhandledrejection', () => { unhandled += 1; });
  addEventListener('keydown', () => seen.push('window'));
  // A page timer set when the function appears fires after the poll's next turn (due at
  // most one interval later); one set at the first mount, after any turn a poll left
  // running would take.
  window.pollTurnPassed = false;
  window.mountsAfterPoll = null;
  setTimeout(function () {
    setTimeout(function () { pollTurnPassed = true; }, 21);
    window.__dcSetProps = function (name, props) {
      mounts.push({name: name, props: props, late: pollTurnPassed});
      if (mounts.length === 1) {
        setTimeout(function () { mountsAfterPoll = mounts.length; }, 100);
      }
    };
  }, 100);
</script></body>)";

// What a mount carried, with functions as their type.
const std::string MOUNTS =
    "mounts.map(m => ({name: m.name, keys: Object.keys(m.props),"
    " tab: m.props.tab === undefined ? null : m.props.tab,"
    " key: m.props.key === undefined ? null : m.props.key,"
    " onClose: typeof m.props.onClose}))";

json mount(const std::string& name, const json& tab, const json& key) {
  json keys = {"onClose"};
  if (!tab.is_null()) keys.push_back("tab");
  if (!key.is_null()) keys.push_back("key");
  return {{"name", name}, {"keys", keys}, {"tab", tab}, {"key", key}, {"onClose", "function"}};
}

TEST_F(PageScript, AuxiliaryPagesMountOnceTheirPageIsReady) {
  struct Case {
    std::string path;
    std::string name;
    json tab;
  };
  const std::vector<Case> cases = {
      {"/app/MacSettings.dc.html?tab=general", "MacSettings", "general"},
      {"/app/Gestures%20Help.dc.html", "Gestures Help", nullptr},
      {"/app/About.dc.html?tab=", "About", nullptr},
  };
  for (const char* path : {"/app/MacSettings.dc.html", "/app/Gestures%20Help.dc.html",
                           "/app/Gestures Help.dc.html", "/app/About.dc.html"}) {
    a_.page(path, AUX_PAGE);
  }
  run_with_gtk(*rt_, [&](Runtime& rt) {
    // Side by side: closing the last window would end the loop.
    for (const Case& c : cases) {
      WindowPtr w = open(rt, "settings-" + c.name, a_.url(c.path), native_record("settings"));
      ASSERT_TRUE(w) << c.path;
      ASSERT_TRUE(wait_for([&] { return eval_json(*w, "mounts.length") == 1; })) << c.path;
      EXPECT_EQ(eval_json(*w, MOUNTS), (json{mount(c.name, c.tab, nullptr)})) << c.path;
      // At the poll's first turn after the function appeared, not at some later time.
      EXPECT_EQ(eval_json(*w, "mounts[0].late"), false) << c.path;
    }
  });
}

TEST_F(PageScript, AuxiliaryPagesRemountStyleAndClose) {
  a_.page("/app/MacSettings.dc.html", AUX_PAGE);
  a_.page("/main", "<!doctype html><title>main</title>");
  const std::string url = a_.url("/app/MacSettings.dc.html?tab=general");
  // As the capability model has it for auxiliary windows: every call is refused.
  log_.refuse(true);
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open(rt, "settings", url, native_record("settings"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for([&] { return eval_json(*w, "mounts.length") == 1; }));
    // No further mount from the poll once it has found the function.
    ASSERT_TRUE(wait_for([&] { return !eval_json(*w, "mountsAfterPoll").is_null(); }));
    EXPECT_EQ(eval_json(*w, "mountsAfterPoll"), 1);

    // A tab change and a relayed setting mount again with a fresh key, keeping the tab.
    w->eval("window.__veldraTab('x')");
    ASSERT_TRUE(wait_for([&] { return eval_json(*w, "mounts.length") == 2; }));
    w->eval("window.__veldraStore('veldra-settings', " + js(DARK) + ")");
    ASSERT_TRUE(wait_for([&] { return eval_json(*w, "mounts.length") == 3; }));
    EXPECT_EQ(eval_json(*w, MOUNTS),
              (json{mount("MacSettings", "general", nullptr), mount("MacSettings", "x", "r1"),
                    mount("MacSettings", "x", "r2")}));
    EXPECT_EQ(eval_json(*w, "mounts[0].props !== mounts[1].props"), true);

    // The glass style sits in the root element and overrides the page's own rules.
    EXPECT_EQ(
        eval_json(*w, R"((() => {
      const styles = document.querySelectorAll('html > style');
      const style = styles[styles.length - 1];
      const panel = document.querySelector('#dc-root>.sc-host>div:first-child');
      const close = document.getElementById('close');
      return [styles.length, style.textContent.includes('rgba(255,255,255,.46)'),
              getComputedStyle(document.body).backgroundColor,
              getComputedStyle(panel).borderRadius, panel.offsetWidth === innerWidth,
              getComputedStyle(panel).display, getComputedStyle(panel).flexDirection,
              getComputedStyle(document.getElementById('content')).flexGrow,
              getComputedStyle(close).position, getComputedStyle(close, '::after').opacity];
    })())"),
        (json{1, true, "rgba(0, 0, 0, 0)", "0px", true, "flex", "column", "1", "relative", "0"}));

    // Escape and the page's close property ask to close; a handled Escape does not.
    EXPECT_EQ(sent_by(*w, press("document.body", "{key: 'Escape'}") + ";"),
              (Calls{{"aux_close", json::object(), "settings"}}));
    EXPECT_EQ(sent_by(*w,
                      "document.body.addEventListener('keydown', e => e.preventDefault(),"
                      " {once: true});" +
                          press("document.body", "{key: 'Escape'}") + ";"),
              Calls{});
    EXPECT_EQ(sent_by(*w, press("document.body", "{key: 'Enter'}") + ";"), Calls{});
    EXPECT_EQ(sent_by(*w, "mounts[2].props.onClose();"),
              (Calls{{"aux_close", json::object(), "settings"}}));
    // The refusals were swallowed.
    EXPECT_EQ(eval_json(*w, "unhandled"), 0);
    // Meta+O is reserved in main windows only.
    EXPECT_EQ(eval_json(*w, press("document.body", "{key: 'o', metaKey: true}") + ".seen"),
              (json{"window"}));

    // The header strip starts a window drag on a first primary click only.
    for (const auto& [init, target, prevented] :
         std::vector<std::tuple<std::string, std::string, bool>>{
             {"{button: 0, detail: 1}", "head", true},
             {"{button: 0, detail: 2}", "head", false},
             {"{button: 2, detail: 1}", "head", false},
             {"{button: 0, detail: 1}", "content", false}}) {
      EXPECT_EQ(eval_json(*w, "!document.getElementById('" + target +
                                  "').dispatchEvent(new MouseEvent('mousedown', Object.assign("
                                  "{bubbles: true, cancelable: true}, " +
                                  init + ")))"),
                prevented)
          << init << " on " << target;
    }

    // The dimmed look follows the window's focus.
    const std::string dim = "document.documentElement.classList.contains('w-dim')";
    ASSERT_TRUE(w->set_focus());
    EXPECT_TRUE(wait_for([&] { return eval_json(*w, dim) == false; }));
    WindowPtr other = open(rt, "main-1", a_.url("/main"), native_record("main"));
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->set_focus());
    EXPECT_TRUE(wait_for([&] { return eval_json(*w, dim) == true; }));
    ASSERT_TRUE(w->set_focus());
    EXPECT_TRUE(wait_for([&] { return eval_json(*w, dim) == false; }));
  });
}

}  // namespace
}  // namespace veldra_test
