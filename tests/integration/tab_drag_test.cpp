// Dragging a tab between main windows on the in-memory runtime, with a scripted cursor and
// monitors: the carried window, the dock target and its hint, and drags that go wrong.
#include "windows/tab_drag.hpp"

#include <gtest/gtest.h>

#include "core/state.hpp"
#include "main_window/main_windows.hpp"
#include "support/shell_fixture.hpp"

using namespace veldra_desktop;
using nlohmann::json;
using runtime::MonitorInfo;
using runtime::PhysicalPosition;
using veldra_test::ENGINE_ORIGIN;
using veldra_test::ENGINE_PAGE;
using veldra_test::ShellTest;

namespace {

// Compared with the whole script a window was sent. The && makes the call a no-op in a page that
// has not defined the function.
constexpr const char* HINT_ON = "window.__veldraDockHint && window.__veldraDockHint(true)";
constexpr const char* HINT_OFF = "window.__veldraDockHint && window.__veldraDockHint(false)";

// Physical pixels: the monitor's position and size, its work area's position and size, then the
// scale. The two monitors meet at x 1920, so a cursor at x 2100 is on HIGH_DPI.
const MonitorInfo PRIMARY{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0};
const MonitorInfo HIGH_DPI{{1920, 0}, {3840, 2160}, {1920, 0}, {3840, 2100}, 2.0};

class TabDrag : public ShellTest {
 protected:
  // start() opens main-1, and the two windows created here take the next labels, which the tests
  // rely on. Each gets the engine origin because drag() sends its commands from ENGINE_PAGE.
  void SetUp() override {
    ASSERT_TRUE(start());
    rt().set_monitors({PRIMARY, HIGH_DPI});
    ASSERT_EQ(create_main_window(app(), root_ / "b", 0), "main-2");
    ASSERT_EQ(create_main_window(app(), root_ / "c", 0), "main-3");
    for (const char* label : {"main-1", "main-2", "main-3"})
      rt().window(label)->set_engine_origin(ENGINE_ORIGIN);
  }

  // Sends one tab_drag command and returns its value, the label of the dock target or null. It
  // expects the command to be accepted, so malformed arguments have to be sent with rt().invoke
  // directly.
  json drag(const std::string& label, json phase, json carry = false) {
    auto out = rt().invoke(label, "tab_drag", {{"phase", phase}, {"carry", carry}}, ENGINE_PAGE);
    auto result = out.get();
    EXPECT_TRUE(result.ok) << result.error;
    return result.value;
  }
  void cursor(double x, double y) { rt().set_cursor(PhysicalPosition{int32_t(x), int32_t(y)}); }
  // Returns every hint the window has received so far, in order. Nothing clears the list, so the
  // expected lists grow in the course of a test.
  std::vector<std::string> hints(const std::string& label) {
    std::vector<std::string> out;
    for (const auto& e : rt().evals(label))
      if (e.starts_with("window.__veldraDockHint")) out.push_back(e);
    return out;
  }
  PhysicalPosition position(const std::string& label) { return rt().state(label)->position; }
  // Returns a copy of the drag record, which is empty while no drag is under way.
  std::optional<DragState> record() { return lock_state(app())->drag; }
};

using Hints = std::vector<std::string>;

}  // namespace

TEST_F(TabDrag, CarriedWindowFollowsTheCursorAndTheHintFollowsTheTarget) {
  rt().move("main-1", {0, 0});
  rt().move("main-2", {2000, 100});  // on the monitor of scale 2: its strip is 104 high
  rt().move("main-3", {100, 900});
  ASSERT_EQ(*rt().window("main-2")->scale_factor(), 2.0);

  // The window keeps its offset from the cursor: started at (50, 30) with the window at (0, 0), a
  // cursor at (2100, 150) puts it at (2050, 120). There it covers the cursor itself, yet main-2 is
  // found, because a carried window does not hide the target below it.
  cursor(50, 30);
  EXPECT_EQ(drag("main-1", "start", true), nullptr);
  ASSERT_TRUE(record());
  EXPECT_EQ(record()->window_start, (PhysicalPosition{0, 0}));

  // The record decides whether the window goes along, not the argument of each move.
  cursor(2100, 150);
  EXPECT_EQ(drag("main-1", "move", false), "main-2");
  EXPECT_EQ(position("main-1"), (PhysicalPosition{2050, 120}));
  EXPECT_EQ(hints("main-2"), Hints{HINT_ON});
  EXPECT_EQ(drag("main-1", "move"), "main-2");
  EXPECT_EQ(hints("main-2"), Hints{HINT_ON}) << "the same target is not lit again";

  cursor(2100, 204);  // the strip's bottom edge
  EXPECT_EQ(drag("main-1", "move"), nullptr);
  EXPECT_EQ(position("main-1"), (PhysicalPosition{2050, 174}));
  EXPECT_EQ(hints("main-2"), (Hints{HINT_ON, HINT_OFF}));
  // The strip covers y 100 to 203, its bottom edge being exclusive: 100 + 104 = 204 is already
  // outside.
  cursor(2100, 203);
  EXPECT_EQ(drag("main-1", "move"), "main-2");

  // Straight from one strip to another: a single move switches main-2 off and main-3 on.
  cursor(500, 910);
  EXPECT_EQ(drag("main-1", "move"), "main-3");
  EXPECT_EQ(hints("main-2"), (Hints{HINT_ON, HINT_OFF, HINT_ON, HINT_OFF}));
  EXPECT_EQ(hints("main-3"), Hints{HINT_ON});
  EXPECT_EQ(record()->target, "main-3");

  EXPECT_EQ(drag("main-1", "end"), "main-3");
  EXPECT_EQ(hints("main-3"), (Hints{HINT_ON, HINT_OFF}));
  EXPECT_FALSE(record());
}

TEST_F(TabDrag, AWindowThatStaysTakesNoTabOfItsOwnAndTheEndLooksAgain) {
  rt().move("main-1", {0, 0});
  rt().move("main-2", {1300, 0});
  rt().move("main-3", {0, 1000});
  cursor(10, 10);
  EXPECT_EQ(drag("main-1", "start", false), nullptr);
  // Without carry no start position is kept, and that is how later moves know to leave the window
  // where it is.
  EXPECT_FALSE(record()->window_start);
  EXPECT_EQ(drag("main-1", "move"), nullptr) << "over its own tab strip";

  cursor(1400, 10);
  EXPECT_EQ(drag("main-1", "move"), "main-2");
  EXPECT_EQ(position("main-1"), (PhysicalPosition{0, 0}));
  // The source now covers the cursor: a tab dropped on its own window goes nowhere.
  rt().move("main-1", {1000, 0});
  EXPECT_EQ(drag("main-1", "move"), nullptr);
  EXPECT_EQ(hints("main-2"), (Hints{HINT_ON, HINT_OFF}));
  // Unreadable, the source's own rectangle is not looked at.
  rt().fail_geometry_reads("main-1", true);
  EXPECT_EQ(drag("main-1", "move"), "main-2");
  rt().fail_geometry_reads("main-1", false);
  EXPECT_EQ(drag("main-1", "move"), nullptr);

  // The end answers from the cursor of that moment, not from the last move.
  rt().move("main-1", {0, 0});
  EXPECT_EQ(drag("main-1", "stop"), "main-2");
  // The last pair comes from the two moves around the failed read. The end found main-2 by itself
  // but did not light it.
  EXPECT_EQ(hints("main-2"), (Hints{HINT_ON, HINT_OFF, HINT_ON, HINT_OFF}));
}

TEST_F(TabDrag, HiddenMinimisedAndUnreadableWindowsAreNoTargetsAndTheLastFocusedWins) {
  rt().move("main-1", {0, 500});
  rt().move("main-2", {1000, 0});
  rt().move("main-3", {1100, 0});
  // main-2 and main-3 overlap here, so focus order alone decides between them.
  cursor(1500, 20);  // over both strips
  drag("main-1", "start");
  rt().focus("main-3");
  EXPECT_EQ(drag("main-1", "move"), "main-3");
  rt().focus("main-2");
  EXPECT_EQ(drag("main-1", "move"), "main-2");

  auto main2 = rt().window("main-2");
  struct Case {
    const char* what;
    std::function<void()> apply, undo;
  };
  const Case cases[] = {
      {"minimised", [&] { (void)main2->minimize(); }, [&] { (void)main2->unminimize(); }},
      {"hidden", [&] { rt().set_visible("main-2", false); },
       [&] { rt().set_visible("main-2", true); }},
      {"unreadable", [&] { rt().fail_geometry_reads("main-2", true); },
       [&] { rt().fail_geometry_reads("main-2", false); }},
  };
  // Undoing each case must bring main-2 back as the target, which also shows that its place in the
  // focus order was not lost.
  for (const auto& c : cases) {
    c.apply();
    EXPECT_EQ(drag("main-1", "move"), "main-3") << c.what;
    c.undo();
    EXPECT_EQ(drag("main-1", "move"), "main-2") << c.what;
  }

  // Inside both windows, but on their strips' bottom edge.
  cursor(1500, 52);
  // Both windows start at y 0 on scale 1, where a strip is 52 high and ends at y 51.
  EXPECT_EQ(drag("main-1", "move"), nullptr);
  // An auxiliary window is never a target, even alone under the cursor.
  runtime::WindowBuilder aux;
  aux.tmpl.label = "settings";
  aux.tmpl.position = runtime::LogicalPosition{1400, 0};
  ASSERT_TRUE(rt().build_window(aux));
  // The main windows go far below the cursor, which leaves only the settings window under it.
  rt().move("main-2", {0, 1080});
  rt().move("main-3", {0, 1080});
  cursor(1500, 20);
  EXPECT_EQ(drag("main-1", "move"), nullptr);
}

TEST_F(TabDrag, OnlyTheWindowThatStartedADragMovesItButAnyWindowEndsIt) {
  rt().move("main-1", {0, 500});
  rt().move("main-2", {1000, 0});
  rt().move("main-3", {0, 1080});
  cursor(100, 600);
  drag("main-1", "start", true);
  cursor(1500, 20);
  EXPECT_EQ(drag("main-1", "move"), "main-2");

  EXPECT_EQ(drag("main-3", "move"), nullptr);
  EXPECT_EQ(position("main-3"), (PhysicalPosition{0, 1080}));
  EXPECT_EQ(record()->label, "main-1");
  EXPECT_EQ(record()->target, "main-2");
  // Another window's end clears the drag and leaves the target lit.
  EXPECT_EQ(drag("main-3", "end"), nullptr);
  EXPECT_FALSE(record());
  EXPECT_EQ(hints("main-2"), Hints{HINT_ON});
  // Carried from (0, 500) by a cursor going from (100, 600) to (1500, 20), main-1 stands at (1400,
  // -80). With the record gone, a further move must leave it there.
  const PhysicalPosition moved = position("main-1");
  EXPECT_EQ(drag("main-1", "move"), nullptr);
  EXPECT_EQ(position("main-1"), moved);

  // A second start replaces the drag without switching the old target off.
  cursor(100, 600);
  drag("main-1", "start");
  cursor(1500, 20);
  // Back to its old place: this drag does not carry the window, and at (1400, -80) its own
  // rectangle would cover the cursor and rule out main-2.
  rt().move("main-1", {0, 500});
  EXPECT_EQ(drag("main-1", "move"), "main-2");
  drag("main-3", "start");
  EXPECT_EQ(record()->label, "main-3");
  EXPECT_FALSE(record()->target);
  // Lit once in each of main-1's drags. A new record starts without a target, so the second drag
  // lights main-2 again although it was never switched off.
  EXPECT_EQ(hints("main-2"), (Hints{HINT_ON, HINT_ON}));
}

TEST_F(TabDrag, AnUnreadableCursorMovesNothingAndFindsNothing) {
  rt().move("main-1", {0, 500});
  rt().move("main-2", {1000, 0});
  rt().set_cursor(std::nullopt);
  drag("main-1", "start", true);
  // A cursor that cannot be read at the start counts as (0, 0). The first readable one then shifts
  // the window by its full coordinates: (0, 500) plus (1500, 20) gives (1500, 520).
  EXPECT_EQ(record()->cursor_start, (ScreenPoint{0, 0}));
  cursor(1500, 20);
  EXPECT_EQ(drag("main-1", "move"), "main-2");
  EXPECT_EQ(position("main-1"), (PhysicalPosition{1500, 520}));
  rt().set_cursor(std::nullopt);
  EXPECT_EQ(drag("main-1", "move"), nullptr);
  EXPECT_EQ(position("main-1"), (PhysicalPosition{1500, 520}));
  // Losing the cursor also loses the target, so the hint goes off while the window stays put.
  EXPECT_EQ(hints("main-2"), (Hints{HINT_ON, HINT_OFF}));
  EXPECT_EQ(drag("main-1", "end"), nullptr);
  EXPECT_FALSE(record());
}

TEST_F(TabDrag, EveryOtherPhaseEndsTheDragAndWrongKindsChangeNothing) {
  rt().move("main-1", {0, 500});
  // Phases are matched exactly, so a different case or a stray space makes "start" or "move" an
  // end. The drag is started anew in each pass because the pass before cleared it.
  for (const char* phase : {"end", "", "Start", "MOVE", "move ", " start", "drop"}) {
    drag("main-1", "start");
    ASSERT_TRUE(record());
    EXPECT_EQ(drag("main-1", phase), nullptr) << phase;
    EXPECT_FALSE(record()) << "'" << phase << "'";
  }

  // One start serves all the cases below: a refused command must leave the record standing, even
  // where its phase is "end".
  drag("main-1", "start");
  const json bad[] = {
      {{"phase", 5}, {"carry", false}},
      {{"phase", nullptr}, {"carry", false}},
      {{"phase", {"move"}}, {"carry", false}},
      {{"phase", "end"}, {"carry", "yes"}},
      {{"phase", "end"}, {"carry", 1}},
      {{"phase", "end"}},
      {{"carry", false}},
      json::array({"end", false}),
  };
  for (const auto& args : bad) {
    // Bypasses drag(), which expects success. The error has to name the command.
    auto out = rt().invoke("main-1", "tab_drag", args, ENGINE_PAGE).get();
    EXPECT_FALSE(out.ok) << args.dump();
    EXPECT_NE(out.error.find("tab_drag"), std::string::npos) << out.error;
    EXPECT_TRUE(record()) << args.dump();
  }
}
