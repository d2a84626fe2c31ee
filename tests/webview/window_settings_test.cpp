// Window settings of the GTK backend beyond the main windows' template (fixed, centred,
// transparent, without minimise and maximise), and the application theme.
#include <gtest/gtest.h>

#include "runtime/gtk/gtk_backend.hpp"
#include "runtime/gtk/gtk_runtime.hpp"
#include "support/gtk_harness.hpp"
#include "support/x11_tools.hpp"

namespace veldra_test {
namespace {

using namespace veldra_desktop;
using namespace veldra_desktop::runtime;

// Opens windows with unusual templates and compares three views of them: the runtime's own calls,
// GTK getters, and the hints that X11 tools read back. Test bodies run off the GTK thread, so they
// touch GTK directly only inside run_and_wait. on_main wraps that for getters: it blocks until the
// read has run, so the read can fill a local by reference; T must be default-constructible. The
// theme test takes the same route to attach and remove a signal handler that counts changes.
template <class T>
T on_main(Window& window, std::function<T(GtkWindow*)> read) {
  auto& gtk_window = dynamic_cast<gtk::GtkWebWindow&>(window);
  T out{};
  gtk_window.main_ptr()->run_and_wait([&] { out = read(gtk_window.gtk_window()); });
  return out;
}

// The functions word of the window's _MOTIF_WM_HINTS, or "none" when it has none set.
std::string motif_functions(const std::string& title) {
  auto id = run_command("xdotool search --name '^" + title + "$' 2>/dev/null | head -1").out;
  auto hints = run_command("xprop -id " + id + " _MOTIF_WM_HINTS").out;
  const auto eq = hints.find("= ");
  if (eq == std::string::npos) return "none";
  // A line ending in "= 0x3, 0x24, 0x1" splits into 0x3, 0x24 and 0x1 with the blanks dropped; 0x3
  // has bit 0 set, so the result is the text 0x24.
  std::vector<std::string> words;
  std::istringstream in(hints.substr(eq + 2));
  for (std::string w; std::getline(in, w, ',');)
    words.push_back(w.substr(w.find_first_not_of(' ')));
  // flags first: bit 0 says the functions word counts.
  if (words.size() < 2 || (std::stoul(words[0], nullptr, 16) & 1) == 0) return "none";
  return words[1];
}

class GtkWindowSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_) << "no display: run under xvfb-run";
    server_.page("/page", "<title>served</title><p>hello</p>");
  }
  std::unique_ptr<Runtime> rt_;
  LocalServer server_;
};

TEST_F(GtkWindowSettings, AFixedCentredTransparentWindowOffersOnlyMoveAndClose) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowBuilder builder = test_window("settings", server_.url("/page"));
    builder.tmpl.title = "fixed-window";
    builder.tmpl.width = 660;
    builder.tmpl.height = 520;
    builder.tmpl.resizable = false;
    builder.tmpl.minimizable = false;
    builder.tmpl.maximizable = false;
    builder.tmpl.transparent = true;
    builder.tmpl.center = true;
    builder.tmpl.position = LogicalPosition{0, 0};  // centring wins
    auto built = rt.build_window(builder);
    ASSERT_TRUE(built) << built.error();
    WindowPtr w = *built;
    auto monitor = w->current_monitor();
    ASSERT_TRUE(monitor);
    // The monitor's own origin is added, so this also holds for a monitor that does not start at
    // 0,0. At 1280x800 from 0,0 it gives 310,140. The signed casts let a monitor smaller than the
    // window give a negative offset.
    const PhysicalPosition centre{
        monitor->position.x + (static_cast<int32_t>(monitor->size.width) - 660) / 2,
        monitor->position.y + (static_cast<int32_t>(monitor->size.height) - 520) / 2};
    EXPECT_TRUE(wait_for([&] { return w->outer_position().to_optional() == centre; }))
        << w->outer_position()->x << "," << w->outer_position()->y;
    EXPECT_FALSE(on_main<bool>(*w, [](GtkWindow* g) { return gtk_window_get_resizable(g); }));
    EXPECT_TRUE(on_main<bool>(*w, [](GtkWindow* g) { return gtk_window_get_decorated(g); }));
    EXPECT_TRUE(on_main<bool>(
        *w, [](GtkWindow* g) { return gtk_widget_get_app_paintable(GTK_WIDGET(g)); }));
    // A screen without an alpha visual returns null, and then there is nothing to compare.
    EXPECT_TRUE(on_main<bool>(*w, [](GtkWindow* g) {
      GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(g)));
      return !rgba || gtk_widget_get_visual(GTK_WIDGET(g)) == rgba;
    }));
    // The window manager is told: move and close (functions 0x24), nothing else; a window
    // with the defaults keeps all it offers.
    WindowBuilder other = test_window("main-1", server_.url("/page"));
    other.tmpl.title = "plain-window";
    ASSERT_TRUE(rt.build_window(other));
    // 0x24 is 0x04 for move plus 0x20 for close; the bits for resize, minimise and maximise are
    // clear.
    EXPECT_EQ(motif_functions("fixed-window"), "0x24");
    EXPECT_EQ(motif_functions("plain-window"), "none");
  });
}

TEST_F(GtkWindowSettings, TheSameThemeAgainRestylesNothing) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    ASSERT_TRUE(rt.build_window(test_window("main-1", server_.url("/page"))));
    rt.set_theme(Theme::Light);
    // Every change of the setting makes GTK restyle each window and view.
    auto changes = std::make_shared<std::atomic<int>>(0);
    gulong handler = 0;
    auto& main = *dynamic_cast<gtk::GtkRuntime&>(rt).main_ptr();
    main.run_and_wait([&] {
      // GObject sends notify for a plain property even when the same value is set again, so a
      // set_theme that wrote the setting each time would raise the count.
      handler = g_signal_connect_data(gtk_settings_get_default(),
                                      "notify::gtk-application-prefer-dark-theme",
                                      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                                        static_cast<std::atomic<int>*>(data)->fetch_add(1);
                                      }),
                                      changes.get(), nullptr, GConnectFlags(0));
    });
    // Each number is the running total, not the step's own count: the second Dark stays at 1, and
    // dropping the theme after Light stays at 2.
    const std::pair<std::optional<Theme>, int> steps[] = {
        {Theme::Light, 0}, {Theme::Dark, 1},  {Theme::Dark, 1},
        {Theme::Light, 2}, {std::nullopt, 2},  // the system's choice here is light
    };
    for (const auto& [theme, expected] : steps) {
      rt.set_theme(theme);
      EXPECT_EQ(changes->load(), expected);
    }
    // The settings object outlives this body, so the handler must go before the counter it points
    // to.
    main.run_and_wait([&] { g_signal_handler_disconnect(gtk_settings_get_default(), handler); });
  });
}

}  // namespace
}  // namespace veldra_test
