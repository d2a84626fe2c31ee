// Windows of the GTK backend: built from a template, driven from other threads, events.
#include <gtest/gtest.h>

#include "runtime/gtk/gtk_backend.hpp"
#include "runtime/gtk/gtk_runtime.hpp"
#include "support/gtk_harness.hpp"

namespace veldra_test {
namespace {

using namespace veldra_desktop;
using namespace veldra_desktop::runtime;

// Reads a widget property on the main thread.
template <class T>
T on_main(Window& window, std::function<T(GtkWindow*)> read) {
  auto& gtk_window = dynamic_cast<gtk::GtkWebWindow&>(window);
  T out{};
  gtk_window.main_ptr()->run_and_wait([&] { out = read(gtk_window.gtk_window()); });
  return out;
}

class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_) << "no display: run under xvfb-run";
    server_.page("/page", "<title>served</title><p>hello</p>");
  }
  std::unique_ptr<Runtime> rt_;
  LocalServer server_;
};

TEST_F(GtkWindowTest, TemplateIsCopiedToTheWindow) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowBuilder builder = test_window("fixed", server_.url("/page"));
    builder.tmpl.title = "A fixed window";
    builder.tmpl.width = 640;
    builder.tmpl.height = 480;
    builder.tmpl.min_width = 500;
    builder.tmpl.min_height = 400;
    builder.tmpl.decorations = false;
    builder.tmpl.position = LogicalPosition{120, 80};
    auto t0 = std::chrono::steady_clock::now();
    auto T = [&]{ fprintf(stderr, "T %lld\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()-t0).count()); };
    auto built = rt.build_window(builder); T();
    ASSERT_TRUE(built) << built.error();
    WindowPtr w = *built;
    EXPECT_EQ(w->label(), "fixed");
    EXPECT_EQ(w->title().to_optional(), "A fixed window");
    ASSERT_TRUE(wait_for([&] { return w->outer_size().to_optional() == PhysicalSize{640, 480}; }))
        << w->outer_size()->width << "x" << w->outer_size()->height;
    EXPECT_EQ(w->outer_position().to_optional(), (PhysicalPosition{120, 80}));
    EXPECT_FALSE(on_main<bool>(*w, [](GtkWindow* g) { return gtk_window_get_decorated(g); }));
    EXPECT_EQ(w->is_visible().to_optional(), true);
    EXPECT_EQ(w->scale_factor().to_optional(), 1.0);

    // The minimum size holds against a smaller request.
    ASSERT_TRUE(w->set_size(PhysicalSize{200, 150}));
    ASSERT_TRUE(wait_for([&] { return w->outer_size().to_optional() == PhysicalSize{500, 400}; }))
        << w->outer_size()->width << "x" << w->outer_size()->height;

    T(); EXPECT_TRUE(wait_for_load(*w, server_.url("/page"))); T();
    auto text = gtk_eval_with_result(*w, "document.querySelector('p').textContent");
    EXPECT_TRUE(text) << text.error();
    EXPECT_EQ(eval_json(*w, "document.querySelector('p').textContent"), "hello"); T();
  });
}

}  // namespace
}  // namespace veldra_test
