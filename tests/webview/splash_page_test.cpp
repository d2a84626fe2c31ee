// The embedded splash page in the real web view, served from the compiled-in table on the
// local scheme: its language, its colour scheme and the status line the shell writes.
#include <gtest/gtest.h>

#include "app/app_main.hpp"
#include "config/app_config.hpp"
#include "core/app.hpp"
#include "main_window/engine_process.hpp"
#include "main_window/init_script.hpp"
#include "runtime/gtk/gtk_backend.hpp"
#include "support/gtk_harness.hpp"
#include "support/page_probe.hpp"
#include "support/temp_dir.hpp"

namespace veldra_test {
namespace {

using namespace veldra_desktop;
using namespace veldra_desktop::runtime;
using nlohmann::json;

const std::string CHINESE = "正在启动文档引擎…";
const std::string ENGLISH = "Starting the document engine…";
const std::string STATUS =
    "[document.documentElement.lang, document.getElementById('status').textContent]";

class SplashPage : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_) << "no display: run under xvfb-run";
    FrameworkContext context;
    context.assets = &assets_;
    rt_->set_context(context);
  }

  // The splash page in a window with these start-up scripts, once it has loaded.
  WindowPtr open(Runtime& rt, const std::string& label, std::vector<std::string> scripts) {
    WindowBuilder builder = test_window(label, "index.html");
    builder.init_scripts = std::move(scripts);
    return open_loaded(rt, std::move(builder), local_url("/index.html"));
  }

  AssetTable assets_ = splash_assets();
  std::unique_ptr<Runtime> rt_;
};

TEST_F(SplashPage, SpeaksEnglishOnlyWhenTheShellSaysSo) {
  struct Case {
    std::string what;
    std::vector<std::string> scripts;
    json shown;
  };
  const std::vector<Case> cases = {
      {"the start-up script, English",
       {start_script(native_record("main", {}, "en"))},
       {"en", ENGLISH}},
      {"the start-up script, Chinese",
       {start_script(native_record("main", {}, "zh"))},
       {"zh-CN", CHINESE}},
      {"another language", {"window.__VELDRA_NATIVE__ = {lang: 'fr'};"}, {"zh-CN", CHINESE}},
      {"English in capitals", {"window.__VELDRA_NATIVE__ = {lang: 'EN'};"}, {"zh-CN", CHINESE}},
      {"no language", {"window.__VELDRA_NATIVE__ = {kind: 'main'};"}, {"zh-CN", CHINESE}},
      {"no native record", {}, {"zh-CN", CHINESE}},
  };
  run_with_gtk(*rt_, [&](Runtime& rt) {
    // Side by side: closing the last window would end the loop.
    int n = 0;
    for (const Case& c : cases) {
      WindowPtr w = open(rt, "main-" + std::to_string(++n), c.scripts);
      ASSERT_TRUE(w) << c.what;
      EXPECT_EQ(eval_json(*w, STATUS), c.shown) << c.what;
    }
    // The local scheme counts as plain http to the start-up script: it ran in full.
    WindowPtr w = open(rt, "main-0", {start_script(native_record("main"))});
    ASSERT_TRUE(w);
    EXPECT_EQ(eval_json(*w,
                        "[location.protocol, typeof window.__veldraStore,"
                        " document.documentElement.hasAttribute('data-theme')]"),
              (json{"veldra:", "function", true}));
  });
}

TEST_F(SplashPage, ShowsOneLogoForTheColourScheme) {
  // What the page shows, measured: each logo's display and size, the page's colours.
  const std::string look = R"((() => {
    const shown = (img) => {
      const r = img.getBoundingClientRect(), s = getComputedStyle(img);
      return {display: s.display, width: r.width, height: r.height, loaded: img.complete &&
              img.naturalWidth > 0, centred: Math.abs(r.left + r.width / 2 - innerWidth / 2) < 1};
    };
    const body = getComputedStyle(document.body);
    return {light: shown(document.querySelector('img.logo.light')),
            dark: shown(document.querySelector('img.logo.dark')),
            background: body.backgroundColor, text: body.color,
            status: getComputedStyle(document.getElementById('status')).color};
  })())";
  const json hidden = {{"display", "none"}, {"width", 0}, {"height", 0}};
  const json visible = {
      {"display", "block"}, {"width", 88}, {"height", 88}, {"centred", true}, {"loaded", true}};
  auto pick = [](json img) {
    // A hidden image need not have loaded or be centred.
    if (img["display"] == "none") {
      img.erase("loaded");
      img.erase("centred");
    }
    return img;
  };
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open(rt, "main-1", {start_script(native_record("main"))});
    ASSERT_TRUE(w);
    const std::string dark = "matchMedia('(prefers-color-scheme: dark)').matches";
    for (Theme theme : {Theme::Dark, Theme::Light, Theme::Dark}) {
      const bool is_dark = theme == Theme::Dark;
      rt.set_theme(theme);
      ASSERT_TRUE(wait_for([&] { return eval_json(*w, dark) == is_dark; }));
      json seen;
      // The logo may still be loading when the scheme changes.
      wait_for([&] {
        seen = eval_json(*w, look);
        return seen.is_object() && seen[is_dark ? "dark" : "light"]["loaded"] == true;
      });
      ASSERT_TRUE(seen.is_object());
      EXPECT_EQ(pick(seen["dark"]), is_dark ? visible : hidden) << seen;
      EXPECT_EQ(pick(seen["light"]), is_dark ? hidden : visible) << seen;
      EXPECT_EQ(seen["background"], is_dark ? "rgb(0, 0, 0)" : "rgb(255, 255, 255)");
      EXPECT_EQ(seen["text"], is_dark ? "rgb(245, 245, 247)" : "rgb(29, 29, 31)");
      EXPECT_EQ(seen["status"], is_dark ? "rgb(152, 152, 157)" : "rgb(119, 119, 119)");
    }
    rt.set_theme(std::nullopt);
  });
}

TEST_F(SplashPage, AStatusTextFromTheShellReplacesTheLine) {
  const std::string failure = "文档引擎无法启动：\"veldra\" <missing>\n请重新安装。";
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open(rt, "main-1", {start_script(native_record("main", {}, "en"))});
    ASSERT_TRUE(w);
    ASSERT_EQ(eval_json(*w, STATUS), (json{"en", ENGLISH}));
    // Written the way the shell writes it: one line of script, the text as JSON.
    w->eval("document.getElementById('status').textContent = " + json(failure).dump() + ";");
    EXPECT_TRUE(wait_for([&] {
      return eval_json(*w,
                       "[document.getElementById('status').textContent,"
                       " document.getElementById('status').childNodes.length]") == json{failure, 1};
    }));
    EXPECT_EQ(eval_json(*w, "document.querySelectorAll('main > *').length"), 4);
  });
}

TEST_F(SplashPage, AStatusWrittenBeforeThePageHasLoadedStillReachesIt) {
  // The shell's own handlers on the real view; its start-up is left out, so no engine runs.
  TempDir dir;
  use_data_home(dir / "data");
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  const AppContext ctx = build_app_config(splash_assets());
  App app{*rt_, ctx, {}, {}};
  install_app(app);
  AppHooks hooks = rt_->hooks();
  hooks.setup = nullptr;
  rt_->set_hooks(hooks);
  struct Case {
    const char* what;
    std::vector<std::string> texts;  // written right after the window is built, in order
  };
  const Case cases[] = {
      {"one failure", {STATUS_UI_MISSING}},
      {"the latest of several", {"文档引擎启动失败，请检查本地日志。", STATUS_ENDED_EARLY}},
  };
  const std::string shown = "document.getElementById('status').textContent";
  run_with_gtk(*rt_, [&](Runtime& rt) {
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      WindowPtr w;
      // As the shell does when an engine cannot start: in one go on the main thread, before
      // the page has begun to load.
      dynamic_cast<gtk::GtkRuntime&>(rt).main_ptr()->run_and_wait([&] {
        WindowBuilder builder;
        builder.tmpl = ctx.config.window_templates.front();
        builder.tmpl.label = "main-" + std::to_string(++n);
        builder.init_scripts.push_back(build_init_script(app, "main"));
        auto built = rt.build_window(builder);
        if (!built) return;
        w = *built;
        for (const std::string& text : c.texts) show_status_text(app, w, text);
      });
      ASSERT_TRUE(w);
      ASSERT_TRUE(wait_for_load(*w, local_url("/index.html")));
      json seen;
      EXPECT_TRUE(wait_for([&] {
        seen = eval_json(*w, shown);
        return seen == c.texts.back();
      })) << seen;
    }
  });
}

}  // namespace
}  // namespace veldra_test
