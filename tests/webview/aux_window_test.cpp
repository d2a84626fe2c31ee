// The settings window on the real web view with the stand-in engine. No page may ask for an
// auxiliary window, so the shell runs in this process and the test makes the request the
// menu would make.
#include <gtest/gtest.h>

#include "app/app_main.hpp"
#include "core/app.hpp"
#include "core/state.hpp"
#include "support/gtk_harness.hpp"
#include "support/temp_dir.hpp"
#include "windows/aux_requests.hpp"
#include "windows/aux_windows.hpp"

using namespace veldra_desktop;
using namespace veldra_test;

namespace {

// The section the page shows, and the one section not hidden.
nlohmann::json shown_section(runtime::Window& window) {
  return eval_json(window,
                   "(function () { var h = document.querySelector('#dc-root>.sc-host');"
                   "var open = document.querySelectorAll('section[data-section]:not([hidden])');"
                   "return h && open.length === 1 ? [h.getAttribute('data-tab'),"
                   " open[0].getAttribute('data-section')] : null; })()");
}

}  // namespace

TEST(AuxWindowOnTheEngine, SettingsOpenOnTheEnginesPageAtTheirTabAndASecondRequestRaisesThem) {
  TempDir home;
  use_data_home(home.path());
  auto rt = make_gtk_runtime();
  ASSERT_TRUE(rt) << "needs a display";
  auto* ctx = new AppContext(build_app_config(splash_assets()));
  auto app = std::unique_ptr<App>(new App{*rt, *ctx, {}, {}});
  install_app(*app);

  std::optional<std::string> origin;
  run_with_gtk(*rt, [&](runtime::Runtime& r) {
    ASSERT_TRUE(wait_for(
        [&] {
          auto state = lock_state(*app);
          auto it = state->windows.find("main-1");
          if (it != state->windows.end()) origin = it->second.origin;
          return origin.has_value();
        },
        30s))
        << "the Drafts window's engine never announced itself";

    open_aux_window(*app, "settings", "keys");
    runtime::WindowPtr settings;
    ASSERT_TRUE(wait_for([&] { return (settings = r.window("settings")) != nullptr; }));
    const std::string url = *origin + "/app/MacSettings.dc.html?native=1&tab=keys";
    ASSERT_TRUE(wait_for_load(*settings, url, 20s)) << *settings->url();
    ASSERT_TRUE(wait_for([&] {
      return shown_section(*settings) == nlohmann::json{"keys", "keys"};
    })) << shown_section(*settings);
    EXPECT_EQ(*settings->title(), "设置");

    // Another window in front; the second request brings the same window back on its tab.
    auto main = r.window("main-1");
    ASSERT_TRUE(main->set_focus());
    ASSERT_TRUE(wait_for([&] { return main->is_focused().to_optional() == true; }));
    open_aux_window(*app, "settings", "general");
    EXPECT_TRUE(wait_for([&] {
      return shown_section(*settings) == nlohmann::json{"general", "general"};
    })) << shown_section(*settings);
    EXPECT_TRUE(wait_for([&] { return settings->is_focused().to_optional() == true; }));
    EXPECT_EQ(r.windows().size(), 2u);
    EXPECT_EQ(*settings->url(), url) << "raised, not loaded again";
  });
  // As in the application, the runtime and the shell live as long as the process: the
  // stopped engine's last output may still reach the runtime's pool after the loop ended.
  (void)rt.release();
  (void)app.release();
}
