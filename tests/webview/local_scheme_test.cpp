// The local scheme in the real web view: embedded files, missing ones, web storage on the
// local origin, and the application theme as pages see it.
#include <gtest/gtest.h>

#include "runtime/gtk/gtk_runtime.hpp"
#include "support/gtk_harness.hpp"

namespace veldra_test {
namespace {

using namespace veldra_desktop;
using namespace veldra_desktop::runtime;
using nlohmann::json;

// Loads pages from a small in-memory asset table into real windows and checks what their scripts
// see. SetUp gives the runtime the table and an invoke hook before any window exists. Each test
// then passes a body to run_with_gtk that builds a window, waits for its load and evaluates script
// in it. The hook answers with the caller's URL and counts calls marked local, so a test can
// compare both sides of one bridge call.
class GtkLocalSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_) << "no display: run under xvfb-run";
    assets_.add("/index.html", "<!doctype html><title>splash</title><p id=p>local page</p>");
    assets_.add("/data.json", R"({"answer": 42})");
    assets_.add("/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    FrameworkContext context;
    context.assets = &assets_.table();
    rt_->set_context(context);
    AppHooks hooks;
    hooks.on_invoke = [this](Invoke& call) {
      local_calls_ += call.local ? 1 : 0;
      call.reply->resolve(call.url);
      return true;
    };
    rt_->set_hooks(hooks);
  }

  std::unique_ptr<Runtime> rt_;
  TestAssets assets_;
  std::atomic<int> local_calls_{0};
};

TEST_F(GtkLocalSchemeTest, ServesEmbeddedFilesAndRefusesOthers) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto w = rt.build_window(test_window("splash", "index.html"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for_load(**w, local_url("/index.html")));
    EXPECT_EQ(eval_json(**w, "document.getElementById('p').textContent"), "local page");

    const std::string fetch = R"(
      const r = await fetch(PATH);
      return {status: r.status, type: r.headers.get('content-type'), body: await r.text()};)";
    // Swaps the four letters PATH for the path as a JSON string, quotes included: /data.json turns
    // the line into fetch("/data.json"). The copy keeps the template whole for the next call.
    auto get = [&](const std::string& path) {
      std::string script = fetch;
      script.replace(script.find("PATH"), 4, json(path).dump());
      return eval_async(**w, script);
    };
    EXPECT_EQ(get("/data.json"), (json{{"ok",
                                        {{"status", 200},
                                         {"type", content_type_for("/data.json")},
                                         {"body", R"({"answer": 42})"}}}}));
    // No leading slash here: the page resolves the name against /index.html, which gives
    // /logo.svg.
    EXPECT_EQ(get("logo.svg")["ok"]["type"], content_type_for("/logo.svg"));
    // A miss is still an answered request: the fetch resolves, so the status sits under ok like
    // the others.
    EXPECT_EQ(get("/missing.txt")["ok"]["status"], 404);
    // The table has no entry with a query, so a 200 means the lookup leaves the query out.
    EXPECT_EQ(get("/index.html?query=1")["ok"]["status"], 200);

    // The page is the application's own content to the bridge.
    EXPECT_EQ(eval_async(**w, "return await __VELDRA_BRIDGE__.invoke('where', {});"),
              (json{{"ok", local_url("/index.html")}}));
  });
  // A failed ASSERT in the body leaves only the lambda, so this check runs even then.
  EXPECT_EQ(local_calls_.load(), 1);
}

TEST_F(GtkLocalSchemeTest, OnlyTheLocalHostIsServed) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    // The table does hold /index.html, so the host alone makes the difference.
    auto w = rt.build_window(test_window("splash", "veldra://otherhost/index.html"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for_load(**w, "veldra://otherhost/index.html"));
    EXPECT_EQ(eval_json(**w, "document.body.textContent"), "not found");
  });
}

TEST_F(GtkLocalSchemeTest, WebStorageWorksOnTheLocalOrigin) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto w = rt.build_window(test_window("splash", "index.html"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for_load(**w, local_url("/index.html")));
    EXPECT_EQ(eval_async(**w, R"(
      localStorage.setItem('veldra-settings', '{"theme":"dark"}');
      sessionStorage.setItem('s', 'v');
      return [window.isSecureContext, localStorage.getItem('veldra-settings'),
              sessionStorage.getItem('s')];)"),
              (json{{"ok", {true, R"({"theme":"dark"})", "v"}}}));
    // Kept across a reload of the page.
    ASSERT_TRUE((*w)->navigate(local_url("/index.html?again")));
    // The query makes this URL differ from the first one, so the two loads can be told apart.
    ASSERT_TRUE(wait_for_load(**w, local_url("/index.html?again")));
    EXPECT_EQ(
        eval_json(**w, "[localStorage.getItem('veldra-settings'), sessionStorage.getItem('s')]"),
        (json{R"({"theme":"dark"})", "v"}));
  });
}

TEST_F(GtkLocalSchemeTest, ThemeReachesPrefersColorScheme) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto w = rt.build_window(test_window("splash", "index.html"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for_load(**w, local_url("/index.html")));
    const std::string dark = "matchMedia('(prefers-color-scheme: dark)').matches";
    // The desktop's own preference varies, so it is recorded first and compared again once the
    // override is gone.
    const json system = eval_json(**w, dark);
    ASSERT_TRUE(system.is_boolean());
    rt.set_theme(Theme::Dark);
    EXPECT_TRUE(wait_for([&] { return eval_json(**w, dark) == true; }));
    rt.set_theme(Theme::Light);
    EXPECT_TRUE(wait_for([&] { return eval_json(**w, dark) == false; }));
    rt.set_theme(std::nullopt);
    EXPECT_TRUE(wait_for([&] { return eval_json(**w, dark) == system; }));
    // A window opened under the dark theme starts dark.
    rt.set_theme(Theme::Dark);
    auto second = rt.build_window(test_window("second", "index.html"));
    ASSERT_TRUE(second);
    ASSERT_TRUE(wait_for_load(**second, local_url("/index.html")));
    // Checked once, without polling, so a page that began light and turned dark later could fail
    // here.
    EXPECT_EQ(eval_json(**second, dark), true);
  });
}

}  // namespace
}  // namespace veldra_test
