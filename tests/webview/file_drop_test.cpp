// File drops on the real window: another X client drags files in, and the window reports
// the paths instead of the page loading them.
#include <gtest/gtest.h>

#include "runtime/gtk/gtk_backend.hpp"
#include "runtime/gtk/gtk_runtime.hpp"
#include "support/gtk_harness.hpp"
#include "support/temp_dir.hpp"
#include "xdnd_source.hpp"

namespace veldra_test {
namespace {

using namespace veldra_desktop;
using namespace veldra_desktop::runtime;

std::string file_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out(uri);
  g_free(uri);
  return out;
}

class GtkFileDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_) << "no display: run under xvfb-run";
    // The page counts the drag events WebKit gives it.
    server_.page("/app",
                 "<title>app</title><script>window.dragEvents = 0;"
                 "for (const t of ['dragenter', 'dragover', 'drop'])"
                 "  addEventListener(t, () => { window.dragEvents += 1; });</script>");
    AppHooks hooks;
    hooks.on_window_event = [this](const WindowPtr&, const WindowEvent& e) {
      std::lock_guard lock(mutex_);
      if (e.kind == WindowEvent::Kind::FileDrop) drops_.push_back(e.paths);
    };
    rt_->set_hooks(hooks);
  }

  // Builds a window at (40, 40) and drops uri_list on it; whether the drop was taken.
  bool drop_on_new_window(Runtime& rt, bool file_drop, const std::string& uri_list) {
    WindowBuilder builder = test_window("main", server_.url("/app"));
    builder.tmpl.position = LogicalPosition{40, 40};
    builder.tmpl.file_drop = file_drop;
    auto w = rt.build_window(builder);
    if (!w || !wait_for_load(**w, server_.url("/app"))) return false;
    window_ = *w;
    return drop_again(uri_list);
  }

  // Drops uri_list on the window built before.
  bool drop_again(const std::string& uri_list) {
    auto& gtk_window = dynamic_cast<gtk::GtkWebWindow&>(*window_);
    unsigned long xid = 0;
    gtk_window.main_ptr()->run_and_wait(
        [&] { xid = x11_window_id(gtk_widget_get_window(GTK_WIDGET(gtk_window.gtk_window()))); });
    return xdnd_drop(xid, 140, 140, uri_list);
  }

  std::unique_ptr<Runtime> rt_;
  LocalServer server_;
  WindowPtr window_;
  std::mutex mutex_;
  std::vector<std::vector<std::filesystem::path>> drops_;
};

TEST_F(GtkFileDropTest, DroppedFilesReachTheApplicationNotThePage) {
  TempDir dir;
  const auto first = dir / "notes one.md";
  const auto second = dir / "ünïcode.md";
  write_file(first, "1");
  write_file(second, "2");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    EXPECT_TRUE(drop_on_new_window(rt, true,
                                   file_uri(first) + "\r\n" + file_uri(second) +
                                       "\r\nhttps://example.invalid/not-a-file\r\n"));
    ASSERT_TRUE(wait_for([&] {
      std::lock_guard lock(mutex_);
      return !drops_.empty();
    }));
    {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(drops_.size(), 1u);
      EXPECT_EQ(drops_[0], (std::vector<std::filesystem::path>{first, second}));
    }
    // WebKit never saw the drag: the page got no drag event and did not go to the file.
    // Any drag WebKit took was passed to the page before the drop reached us, so the
    // page's answer comes after it.
    EXPECT_EQ(eval_json(*window_, "window.dragEvents"), 0);
    EXPECT_EQ(window_->url().to_optional(), server_.url("/app"));
  });
}

TEST_F(GtkFileDropTest, WithoutFileDropsThePageHandlesThem) {
  TempDir dir;
  const auto file = dir / "page.html";
  write_file(file, "<title>dropped</title>");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    // WebKit's own handling opens the dropped file; it sometimes lets a quick first drop
    // pass, so the drop is repeated as a user would.
    const std::string uri_list = file_uri(file) + "\r\n";
    drop_on_new_window(rt, false, uri_list);
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened && window_; ++attempt) {
      if (attempt > 0) drop_again(uri_list);
      opened = wait_for([&] { return window_->url().to_optional() == file_uri(file); }, 3s);
    }
    EXPECT_TRUE(opened);
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(drops_.empty());
  });
}

}  // namespace
}  // namespace veldra_test
