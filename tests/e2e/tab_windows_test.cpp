// The real binary under X with the stand-in engine, the pointer moved by xdotool: snapping,
// the dock hint following the pointer across a tab strip, docking a tab into another window
// and tearing one off into a window of its own under the pointer.
#include <gtest/gtest.h>

#include "support/shell_program.hpp"

using namespace veldra_test;
namespace fs = std::filesystem;

namespace {

// Every call the pages make that must fail: outside paths, a target that is no main
// window, an argument of the wrong kind.
constexpr const char* REFUSED = "false,false,false,false,error,error";

class TabWindows : public ShellProgramTest {
 protected:
  void SetUp() override {
    ShellProgramTest::SetUp();
    if (IsSkipped()) return;
    use_ui(fs::path(VELDRA_SOURCE_DIR) / "tests" / "e2e" / "fixtures" / "window_ui");
    write_file(dir_ / "docs" / "elsewhere" / "x.md", "# x.md");
  }

  // Moves the pointer and keeps it there: the xdotool doing it stays connected, because the
  // X server starts afresh, pointer centred, whenever its last client goes.
  void pointer(int x, int y) {
    auto keeper =
        std::make_unique<Program>("/usr/bin/xdotool",
                                  std::vector<std::string>{"mousemove", std::to_string(x),
                                                           std::to_string(y), "sleep", "3600"},
                                  std::map<std::string, std::string>{});
    const std::string expected = "x:" + std::to_string(x) + " y:" + std::to_string(y) + " ";
    ASSERT_TRUE(wait_until(
        [&] { return run_command("xdotool getmouselocation").out.starts_with(expected); },
        std::chrono::seconds(10)))
        << run_command("xdotool getmouselocation").out;
    pointer_keeper_ = std::move(keeper);
  }

  // Waits for a window of the program whose title matches.
  bool shows(pid_t pid, const std::string& pattern) {
    return wait_for_window(pattern, pid, std::chrono::seconds(20)).has_value();
  }
  // The same, and that window's title.
  std::string title_of(pid_t pid, const std::string& pattern,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto id = wait_for_window(pattern, pid, timeout);
    return id ? window_name(*id) : "(no window like " + pattern + ")";
  }

  std::unique_ptr<Program> pointer_keeper_;
};

}  // namespace

TEST_F(TabWindows, SnappedWindowsAndATabDockedWhereThePointerLeavesIt) {
  pointer(400, 500);  // inside the source window once it has snapped
  auto app = launch({doc("source", "a.md"), doc("target", "b.md")});
  auto source = wait_for_window("^source snapped=null", app->pid(), std::chrono::seconds(40));
  ASSERT_TRUE(source) << "the source page never snapped";
  auto target = wait_for_window("^target ", app->pid(), std::chrono::seconds(20));
  ASSERT_TRUE(target);
  // Left half of the 1920 x 1080 work area of Xvfb.
  ASSERT_TRUE(wait_until(
      [&] {
        auto g = window_geometry(*source);
        return g && g->x == 0 && g->y == 0 && g->width == 960 && g->height == 1080;
      },
      std::chrono::seconds(10)))
      << window_geometry(*source).value_or(Geometry{}).x;
  ASSERT_TRUE(wait_until(
      [&] {
        auto g = window_geometry(*target);
        return g && g->x == 960 && g->y == 0 && g->width == 960;
      },
      std::chrono::seconds(10)));
  ASSERT_TRUE(wait_until([&] { return window_name(*source).find(" moves=-") != std::string::npos; },
                         std::chrono::seconds(20)))
      << window_name(*source);
  EXPECT_NE(window_name(*source).find(std::string("refused=") + REFUSED), std::string::npos)
      << window_name(*source);

  // The target's window loses the focus, so that coming forward shows.
  ASSERT_EQ(run_command("xdotool windowfocus --sync " + *source).status, 0);
  ASSERT_TRUE(shows(app->pid(), "^target .*focus=0$")) << window_name(*target);

  pointer(1400, 20);  // the target's tab strip
  ASSERT_TRUE(shows(app->pid(), "^target hints=1 ")) << window_name(*target);
  pointer(1400, 500);  // inside the target, below its strip
  ASSERT_TRUE(shows(app->pid(), "^target hints=10 ")) << window_name(*target);
  pointer(1400, 20);  // back on the strip: the source ends the drag there and docks
  auto docked =
      wait_for_window("^target hints=1010 opened=b.md,a.md", app->pid(), std::chrono::seconds(20));
  ASSERT_TRUE(docked) << window_name(*target);
  EXPECT_TRUE(wait_until(
      [&] {
        return window_name(*target) ==
               "target hints=1010 opened=b.md,a.md grant=list "
               "read=#_a.md focus=1";
      },
      std::chrono::seconds(10)))
      << window_name(*target);
  EXPECT_NE(window_name(*source).find("moves=-T-T docked=true"), std::string::npos)
      << window_name(*source);
  EXPECT_EQ(visible_windows(app->pid()).size(), 2u);
  EXPECT_EQ(app->terminate(std::chrono::seconds(10)), 0);
}

TEST_F(TabWindows, ATornOffTabOpensUnderThePointerWithItsDocumentAndGrant) {
  struct Case {
    const char* scale;
    int pointer_x, pointer_y;
    int x, y;  // where the torn-off window's top-left corner lands, in device pixels
  };
  // The window's top edge lies 19 logical pixels above the pointer, its middle under it, as
  // far as the 1920 x 1080 screen lets it: it is moved (and cut) to lie wholly on it. At
  // scale 2 the 1280 x 820 logical window is cut to the screen's 960 x 540.
  const Case cases[] = {{"1", 1000, 200, 1000 - 640, 200 - 19},
                        {"1", 1600, 650, 1920 - 1280, 1080 - 820},
                        {"2", 1600, 600, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("scale ") + c.scale);
    pointer(c.pointer_x, c.pointer_y);
    fs::remove_all(dir_ / "data");
    auto app = launch({doc(std::string("tearer") + c.scale, "t.md")}, {{"GDK_SCALE", c.scale}});
    auto solo = wait_for_window("^solo opened=t.md", app->pid(), std::chrono::seconds(40));
    ASSERT_TRUE(solo) << "no torn-off window: " << title_of(app->pid(), "^tearer");
    EXPECT_TRUE(
        wait_until([&] { return window_name(*solo) == "solo opened=t.md grant=list read=#_t.md"; },
                   std::chrono::seconds(10)))
        << window_name(*solo);
    auto g = window_geometry(*solo);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->x, c.x);
    EXPECT_EQ(g->y, c.y);
    EXPECT_LE(g->x + g->width, 1920);
    EXPECT_LE(g->y + g->height, 1080);
    EXPECT_TRUE(shows(app->pid(), "^tearer refused=.* tore=[a-z]"))
        << title_of(app->pid(), "^tearer");
    EXPECT_EQ(title_of(app->pid(), "^tearer refused="),
              std::string("tearer refused=") + REFUSED + " tore=true");
    // The tearer and the torn-off window; the refused calls made none.
    EXPECT_EQ(visible_windows(app->pid()).size(), 2u);
    EXPECT_EQ(app->terminate(std::chrono::seconds(10)), 0);
  }
}
