// snap_window on the in-memory runtime: the work area of the window's own monitor, a
// maximised window restored first, and arguments of the wrong kind.
#include <gtest/gtest.h>

#include "support/shell_fixture.hpp"

using namespace veldra_desktop;
using nlohmann::json;
using runtime::MockLogEntry;
using runtime::MonitorInfo;
using runtime::PhysicalPosition;
using runtime::PhysicalSize;
using veldra_test::ENGINE_ORIGIN;
using veldra_test::ENGINE_PAGE;
using veldra_test::ShellTest;

namespace {

// Screen position and size, then work area position and size, then scale. The work area is 40
// pixels lower than the screen here and 24 lower on the left monitor, so using the wrong one shows
// in the height.
const MonitorInfo PRIMARY{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0};
// Left of the primary monitor, so its coordinates are negative and a missing offset would be
// noticed.
const MonitorInfo LEFT{{-1280, 0}, {1280, 1024}, {-1280, 0}, {1280, 1000}, 1.0};

class Snapping : public ShellTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start());
    rt().set_monitors({PRIMARY, LEFT});
    rt().window("main-1")->set_engine_origin(ENGINE_ORIGIN);
  }
  // Waits on the reply without pumping the loop, unlike the save dialog tests; that works as long
  // as the command answers without needing the loop.
  runtime::InvokeOutcome snap(json args) {
    return rt().invoke("main-1", "snap_window", std::move(args), ENGINE_PAGE).get();
  }
  std::pair<PhysicalPosition, PhysicalSize> placed() {
    auto s = rt().state("main-1");
    return {s->position, s->size};
  }
  // The kinds of main-1's window calls since the given log length.
  std::vector<MockLogEntry::Kind> calls_since(size_t from) {
    std::vector<MockLogEntry::Kind> out;
    auto log = rt().log();
    for (size_t i = from; i < log.size(); ++i)
      if (log[i].label == "main-1") out.push_back(log[i].kind);
    return out;
  }
};

}  // namespace

TEST_F(Snapping, LeftHalfOfTheWorkAreaAfterRestoringAMaximisedWindow) {
  ASSERT_TRUE(rt().window("main-1")->maximize());
  const size_t mark = rt().log().size();
  auto out = snap({{"x", 0}, {"y", 0}, {"w", 0.5}, {"h", 1}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.value.is_null());
  // Half of 1920 is 960; the full height is that of the work area, 1040, not the screen's 1080.
  EXPECT_EQ(placed(), std::make_pair(PhysicalPosition{0, 0}, PhysicalSize{960, 1040}));
  EXPECT_FALSE(rt().state("main-1")->maximized);
  // The order counts: the window is restored before it is moved and resized. The exact list also
  // rules out further calls.
  EXPECT_EQ(calls_since(mark), (std::vector<MockLogEntry::Kind>{MockLogEntry::Kind::Unmaximized,
                                                                MockLogEntry::Kind::Moved,
                                                                MockLogEntry::Kind::Resized}));
}

TEST_F(Snapping, TheWindowsOwnMonitorDecides) {
  // Puts the window on the left monitor, so a full snap must give 1280 by 1000 from -1280 instead
  // of the primary's area.
  rt().move("main-1", {-1200, 100});
  ASSERT_TRUE(snap({{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}).ok);
  EXPECT_EQ(placed(), std::make_pair(PhysicalPosition{-1280, 0}, PhysicalSize{1280, 1000}));
  // Huge fractions are clamped, not carried into the pixels.
  ASSERT_TRUE(snap({{"x", 1e308}, {"y", -1e308}, {"w", 1e308}, {"h", 0.5}}).ok);
  // The huge x is clamped to 1, the right edge: -1280 + 1280 = 0. No width remains there, so the
  // least of 1 pixel is used. The negative y becomes 0, and half of 1000 is 500.
  EXPECT_EQ(placed(), std::make_pair(PhysicalPosition{0, 0}, PhysicalSize{1, 500}));
}

TEST_F(Snapping, WrongArgumentsAndNoMonitorMoveNothing) {
  rt().move("main-1", {10, 20});
  const auto before = placed();
  // A number as text, a missing h, a boolean, a null and an array in place of the object. Each
  // fails the whole call; no default is filled in.
  const json bad[] = {
      {{"x", "0"}, {"y", 0}, {"w", 1}, {"h", 1}},
      {{"x", 0}, {"y", 0}, {"w", 1}},
      {{"x", 0}, {"y", true}, {"w", 1}, {"h", 1}},
      {{"x", 0}, {"y", 0}, {"w", nullptr}, {"h", 1}},
      json::array({0, 0, 1, 1}),
  };
  for (const auto& args : bad) {
    auto out = snap(args);
    EXPECT_FALSE(out.ok) << args.dump();
    EXPECT_NE(out.error.find("snap_window"), std::string::npos) << out.error;
  }
  EXPECT_EQ(placed(), before);

  // Valid arguments without a monitor are no error: the call succeeds with null and leaves the
  // window where it was.
  rt().set_monitors({});
  auto out = snap({{"x", 0}, {"y", 0}, {"w", 0.5}, {"h", 1}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.value.is_null());
  EXPECT_EQ(placed(), before);
}
