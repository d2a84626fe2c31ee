/*
 * Drives the creation, focus and closing of main windows, and the engines behind them, through a
 * test runtime. Each test calls start(), which opens main-1, and further windows come from
 * create_main_window(). Results are read from two sides: rt() shows what the framework was given,
 * while lock_state(app()) shows the entry kept for each main window. Saved geometry and engine
 * scripts meant for main-1 are written before start(), since that call already uses them. Some
 * scripts leave files in the bin folder, and the tests pump the loop until those files appear.
 */
#include "main_window/main_windows.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/data_files.hpp"
#include "core/state.hpp"
#include "documents/documents.hpp"
#include "documents/menu_commands.hpp"
#include "main_window/engine_process.hpp"
#include "main_window/engine_stops.hpp"
#include "support/shell_fixture.hpp"
#include "support/x11_tools.hpp"

using namespace veldra_desktop;
using veldra_test::read_file;
using veldra_test::ShellTest;
using veldra_test::write_file;
namespace fs = std::filesystem;

using MainWindows = ShellTest;

// The move is in physical pixels and the template position in logical ones. At scale 2.0, (200,
// 100) becomes (100, 50), and the cascade step of 26 on each axis gives (126, 76). Adding the step
// before dividing by the scale would give (113, 63) instead.
TEST_F(MainWindows, CascadesFromTheLastFocusedWindowInLogicalPixels) {
  ASSERT_TRUE(start());
  runtime::MonitorInfo hidpi{{0, 0}, {3840, 2160}, {0, 0}, {3840, 2100}, 2.0};
  rt().set_monitors({hidpi});
  rt().move("main-1", {200, 100});
  rt().focus("main-1");
  auto label = create_main_window(app(), root_ / "other", FOLDER_LIST_DEPTH);
  ASSERT_EQ(label, "main-2");
  auto st = rt().state("main-2");
  ASSERT_TRUE(st->tmpl.position);
  EXPECT_EQ(*st->tmpl.position, (runtime::LogicalPosition{126, 76}));
  EXPECT_EQ(st->title, "other");
}

// The saved record belongs to the first window alone. main-2 keeps the template size of 1280 x 820
// and takes only its position from main-1: (40, 30) plus 26 on each axis is (66, 56) at scale 1.
TEST_F(MainWindows, FirstWindowGetsTheSavedGeometryCascadedOnesDoNot) {
  write_json_file(data(".window-state.json"),
                  {{"main", {{"x", 40}, {"y", 30}, {"width", 1000}, {"height", 700}}}});
  ASSERT_TRUE(start());
  auto first = rt().state("main-1");
  EXPECT_EQ(first->position, (runtime::PhysicalPosition{40, 30}));
  EXPECT_EQ(first->size, (runtime::PhysicalSize{1000, 700}));
  rt().focus("main-1");
  ASSERT_TRUE(create_main_window(app(), root_ / "b", 0));
  EXPECT_EQ(rt().state("main-2")->size, (runtime::PhysicalSize{1280, 820}));
  EXPECT_EQ(rt().state("main-2")->position, (runtime::PhysicalPosition{66, 56}));
}

// One saved record and the geometry main-1 should end up with; what also serves as the test name
// suffix, so it must be unique and hold only characters that googletest accepts in names.
struct SavedMain {
  const char* what;
  nlohmann::json saved;
  runtime::PhysicalPosition position;
  runtime::PhysicalSize size;
};

// googletest finds this overload by argument lookup and prints the short case name instead of the
// whole struct.
void PrintTo(const SavedMain& c, std::ostream* out) {
  *out << c.what;
}

class FittedGeometry : public ShellTest, public ::testing::WithParamInterface<SavedMain> {};

// For "gone", the saved size survives but the position does not: (1920 - 1280) / 2 = 320 and (1080
// - 820) / 2 = 130. Centring the restored 800 x 600 would have given (560, 240), so the expected
// numbers show that placement happens with the template size. For "huge", the size is cut to the
// screen and the position stays at the origin.
TEST_P(FittedGeometry, FirstWindowGetsTheSavedGeometryFittedToTheScreen) {
  write_json_file(data(".window-state.json"), {{"main", GetParam().saved}});
  ASSERT_TRUE(start());
  auto st = rt().state("main-1");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->position, GetParam().position);
  EXPECT_EQ(st->size, GetParam().size);
}

// On the one 1920 x 1080 screen; the framework centres the template's 1280 x 820.
INSTANTIATE_TEST_SUITE_P(
    OneScreen, FittedGeometry,
    ::testing::Values(SavedMain{"gone",
                                {{"x", 5000}, {"y", 4000}, {"width", 800}, {"height", 600}},
                                {320, 130},
                                {800, 600}},
                      SavedMain{"huge",
                                {{"x", 0}, {"y", 0}, {"width", 65535}, {"height", 65535}},
                                {0, 0},
                                {1920, 1080}}),
    [](const auto& info) { return std::string(info.param.what); });

// With the focused window's position unreadable there is nothing to cascade from, so the template
// carries no position at all. The saved 1000 x 700 must not step in as a substitute, because
// main-1 has already used it.
TEST_F(MainWindows, UnreadablePositionMeansDefaultPlacementAndNoRestore) {
  write_json_file(data(".window-state.json"),
                  {{"main", {{"x", 40}, {"y", 30}, {"width", 1000}, {"height", 700}}}});
  ASSERT_TRUE(start());
  rt().focus("main-1");
  rt().fail_geometry_reads("main-1", true);
  ASSERT_TRUE(create_main_window(app(), root_ / "b", 0));
  auto st = rt().state("main-2");
  EXPECT_FALSE(st->tmpl.position);
  EXPECT_EQ(st->size, (runtime::PhysicalSize{1280, 820}));
}

TEST_F(MainWindows, TornOffWindowSitsUnderTheCursorAndIsSolo) {
  write_json_file(data("engine.json"), {{"port", 52000}});
  write_json_file(data(".window-state.json"),
                  {{"main", {{"x", 40}, {"y", 30}, {"width", 1000}, {"height", 700}}}});
  install_ui();
  // Appends with >> because two engines, those of main-1 and of the torn-off window, write to the
  // same file and neither line may replace the other.
  install_engine_script("echo \"$@\" >> \"$(dirname \"$0\")/args.txt\"; exec sleep 30");
  ASSERT_TRUE(start());
  // The fourth argument is the cursor in logical pixels, and passing it is what makes the window a
  // torn-off one. The window is centred on it across: 1000 - 1280 / 2 = 360. Its top edge lies 19
  // above it: 500 - 19 = 481.
  auto label = create_main_window(app(), drafts_dir(app()), 0, runtime::LogicalPosition{1000, 500});
  ASSERT_TRUE(label);
  auto st = rt().state(*label);
  ASSERT_TRUE(st->tmpl.position);
  EXPECT_EQ(*st->tmpl.position, (runtime::LogicalPosition{360, 481}));
  // The solo flag has to be in an init script so that the page sees it while loading. It comes
  // second, after the script that sits at index 0.
  ASSERT_EQ(st->init_scripts.size(), 2u);
  EXPECT_EQ(st->init_scripts[1], "window.__VELDRA_NATIVE__.solo = true;");
  EXPECT_EQ(st->size, (runtime::PhysicalSize{1280, 820}));
  {
    // The braces give the state back before the loop is pumped below, so that work run there does
    // not have to wait for it.
    auto state = lock_state(app());
    EXPECT_TRUE(state->windows[*label].solo);
  }
  // main-1 (Drafts, depth 3) may ask for the recorded port; the torn-off window never does.
  ASSERT_TRUE(rt().pump_until([&] {
    return read_file(root_ / "bin" / "args.txt").find("--list-depth 0 ") != std::string::npos;
  }));
  std::string args = read_file(root_ / "bin" / "args.txt");
  // Depth and port are matched as one piece of text, because the file may also hold main-1's line
  // with a different port.
  EXPECT_NE(args.find("--list-depth 0 --port 0 "), std::string::npos) << args;
  // The recorded port must come through unchanged, even though the torn-off window shows the same
  // Drafts folder as main-1.
  EXPECT_EQ(read_json_file(data("engine.json")), nlohmann::json({{"port", 52000}}));
}

TEST_F(MainWindows, DraftsWindowAsksForTheRecordedPortOnlyWhenValid) {
  install_ui();
  // Written whole under its name, so the test never reads half a line.
  install_engine_script(
      "echo \"$@\" > \"$(dirname \"$0\")/args.$$\"; "
      "mv \"$(dirname \"$0\")/args.$$\" \"$(dirname \"$0\")/args.txt\"; exec sleep 30");
  struct Case {
    const char* record;
    const char* expected;
  };
  // Only a JSON integer that fits a port number is passed on. 70000 is above 65535, -1 is below
  // the range, and the string, the fraction, null, the array and the text that does not parse all
  // fall back to --port 0 without stopping the window from opening.
  const Case cases[] = {
      {"{\"port\": 52000}", "--port 52000 "},
      {"{\"port\": 70000}", "--port 0 "},
      {"{\"port\": -1}", "--port 0 "},
      {"{\"port\": \"52000\"}", "--port 0 "},
      {"{\"port\": 52000.5}", "--port 0 "},
      {"{\"port\": null}", "--port 0 "},
      {"[52000]", "--port 0 "},
      {"broken", "--port 0 "},
  };
  ASSERT_TRUE(start());
  // The engine of main-1 writes args.txt too. Waiting for it here keeps its late write from being
  // taken for the answer to the first case.
  ASSERT_TRUE(rt().pump_until([&] { return fs::exists(root_ / "bin" / "args.txt"); }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    write_file(data("engine.json"), c.record);
    // Removing the previous file makes the exists() check below wait for this case's engine and
    // not pass on old arguments.
    fs::remove(root_ / "bin" / "args.txt");
    // A trailing separator still names the Drafts folder.
    auto label = create_main_window(app(), drafts_dir(app()) / "", DRAFTS_LIST_DEPTH);
    ASSERT_TRUE(label);
    ASSERT_TRUE(rt().pump_until([&] { return fs::exists(root_ / "bin" / "args.txt"); }));
    std::string args = read_file(root_ / "bin" / "args.txt");
    EXPECT_NE(args.find(c.expected), std::string::npos) << args;
    EXPECT_NE(args.find("--list-depth 3 "), std::string::npos) << args;
  }
}

// A failed build uses up its number but leaves no entry: main-1 and "a" take 1 and 2, "b" fails as
// 3, and "c" becomes main-4. Labels are therefore not reused, and the map ends with three entries,
// not four.
TEST_F(MainWindows, LabelsKeepCountingWhenABuildFails) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(create_main_window(app(), root_ / "a", 0));
  rt().fail_builds("no window today");
  EXPECT_FALSE(create_main_window(app(), root_ / "b", 0));
  rt().fail_builds(std::nullopt);
  EXPECT_EQ(create_main_window(app(), root_ / "c", 0), "main-4");
  auto state = lock_state(app());
  EXPECT_EQ(state->windows.size(), 3u);
  // Uses count because indexing the map would insert the very label whose absence is checked.
  EXPECT_EQ(state->windows.count("main-3"), 0u);
}

// Closing main-1, which is not focused, leaves last_focused on main-2. Closing main-2 itself moves
// it to main-3, the one window left, and closing that one clears it. A label of a destroyed window
// must not remain there, since menu commands and cascading look it up.
TEST_F(MainWindows, DestroyKeepsLastFocusedOnALiveWindow) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(create_main_window(app(), root_ / "a", 0));
  ASSERT_TRUE(create_main_window(app(), root_ / "b", 0));
  rt().focus("main-2");
  rt().user_close("main-1");
  EXPECT_EQ(lock_state(app())->last_focused, "main-2");
  rt().user_close("main-2");
  auto remaining = lock_state(app())->last_focused;
  EXPECT_EQ(remaining, "main-3");
  rt().focus("main-3");
  rt().user_close("main-3");
  EXPECT_EQ(lock_state(app())->last_focused, std::nullopt);
  EXPECT_TRUE(lock_state(app())->windows.empty());
}

// "settings" is built straight through the runtime, so it has no entry in the state. Neither its
// focus nor its closing may touch last_focused, the window map or the count of background tasks.
TEST_F(MainWindows, FocusOfANonMainWindowChangesNothing) {
  ASSERT_TRUE(start());
  rt().focus("main-1");
  runtime::WindowBuilder aux;
  aux.tmpl.label = "settings";
  ASSERT_TRUE(rt().build_window(aux));
  rt().focus("settings");
  EXPECT_EQ(lock_state(app())->last_focused, "main-1");
  rt().user_close("settings");
  EXPECT_EQ(lock_state(app())->windows.size(), 1u);
  EXPECT_EQ(app().BACKGROUND_TASKS.load(), 0u);
}

TEST_F(MainWindows, DestroyedWindowStopsItsEngineLater) {
  auto& clock = use_manual_clock();
  install_ui();
  // The pid goes to a temporary name and is then renamed, so once pid.txt exists it holds the
  // complete number for std::stoi.
  install_engine_script(
      "echo $$ > \"$(dirname \"$0\")/pid.txt.new\"; mv \"$(dirname \"$0\")/pid.txt.new\" "
      "\"$(dirname \"$0\")/pid.txt\"; exec sleep 30");
  ASSERT_TRUE(start());
  ASSERT_TRUE(rt().pump_until([&] { return fs::exists(root_ / "bin" / "pid.txt"); }));
  pid_t pid = std::stoi(read_file(root_ / "bin" / "pid.txt"));
  rt().user_close("main-1");
  // The stop counts as a background task from the moment it is scheduled, not only once it runs.
  EXPECT_EQ(app().BACKGROUND_TASKS.load(), 1u);
  clock.advance(ENGINE_KILL_DELAY - std::chrono::milliseconds(1));
  // Signal 0 delivers nothing and only asks whether the process exists. One millisecond before
  // ENGINE_KILL_DELAY it must still be there.
  EXPECT_EQ(kill(pid, 0), 0) << "stopped too early";
  EXPECT_EQ(app().BACKGROUND_TASKS.load(), 1u);
  clock.advance(std::chrono::milliseconds(1));
  // The last millisecond makes the stop due, but its work may finish on another thread, hence the
  // wait in real time.
  EXPECT_TRUE(veldra_test::wait_until([this] { return app().BACKGROUND_TASKS.load() == 0; },
                                      std::chrono::seconds(5)));
  ASSERT_TRUE(veldra_test::wait_for_no_children(std::chrono::seconds(3)));
}

// DropPending discards timers that are not yet due, but a waiting engine stop must still take
// effect, or the child process would outlive the application. The counter is already 0 when
// shutdown() returns.
TEST_F(MainWindows, AStopStillWaitingWhenTheTimersEndStopsItsEngine) {
  install_ui();
  install_engine_script("exec sleep 30");
  ASSERT_TRUE(start());
  // The engine must be recorded in the entry before the window closes; a window closed without one
  // schedules no stop.
  ASSERT_TRUE(
      rt().pump_until([&] { return lock_state(app())->windows["main-1"].engine.has_value(); }));
  rt().user_close("main-1");
  EXPECT_EQ(app().BACKGROUND_TASKS.load(), 1u);
  rt().timers().shutdown(runtime::ShutdownMode::DropPending);
  EXPECT_EQ(app().BACKGROUND_TASKS.load(), 0u);
  ASSERT_TRUE(veldra_test::wait_for_no_children(std::chrono::seconds(3)));
}

// A close request is not yet a destruction. While the page refuses, both the user's close and
// close_window() leave the window, its entry and its engine in place, so cleanup has to hang on
// the actual destruction.
TEST_F(MainWindows, AWindowItsPageKeepsOpenKeepsItsEntryAndEngine) {
  install_ui();
  install_engine_script("exec sleep 30");
  ASSERT_TRUE(start());
  ASSERT_TRUE(
      rt().pump_until([&] { return lock_state(app())->windows["main-1"].engine.has_value(); }));
  rt().set_page_keeps_open("main-1", true);
  rt().user_close("main-1");
  close_window(rt().window("main-1"));
  rt().pump();
  EXPECT_TRUE(rt().window("main-1"));
  EXPECT_TRUE(lock_state(app())->windows.contains("main-1"));
  EXPECT_EQ(app().BACKGROUND_TASKS.load(), 0u);
  rt().set_page_keeps_open("main-1", false);
  close_window(rt().window("main-1"));
  rt().pump();
  EXPECT_FALSE(rt().window("main-1"));
  EXPECT_FALSE(lock_state(app())->windows.contains("main-1"));
}

TEST_F(MainWindows, DestroyingAWindowWithoutEngineStartsNoStop) {
  ASSERT_TRUE(start());  // no interface folder: no engine
  rt().user_close("main-1");
  EXPECT_EQ(app().BACKGROUND_TASKS.load(), 0u);
}

// Counts windows that exist, not labels handed out. Both ways of opening one, create_main_window()
// and the tear_off command, must respect the same limit.
TEST_F(MainWindows, MainWindowsStopAtTheBoundAndTearOffPastItIsRefused) {
  ASSERT_TRUE(start());  // no interface folder: the windows start no engines
  const fs::path drafts = drafts_dir(app());
  write_file(drafts / "a.md", "x");
  rt().window("main-1")->set_engine_origin(veldra_test::ENGINE_ORIGIN);
  rt().set_monitors({{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}});
  rt().set_cursor(runtime::PhysicalPosition{600, 400});
  // Sends the command as main-1's page would and returns its value: true when a window opened,
  // false when it was refused or could not be built. The loop is pumped because the reply may
  // depend on work done there.
  auto tear_off = [&] {
    auto f = rt().invoke("main-1", "tear_off", {{"path", "a.md"}}, veldra_test::ENGINE_PAGE);
    EXPECT_TRUE(rt().pump_until(
        [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return f.get().value;
  };
  // Windows that could not be built hold no place.
  rt().fail_builds("no window today");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(create_main_window(app(), root_ / "x", 0));
  EXPECT_EQ(tear_off(), false);
  rt().fail_builds(std::nullopt);

  // Starts at 1 because main-1 already holds a place. The assertion inside the loop ends the test
  // at one window too many, so a missing limit cannot make it run on forever.
  std::size_t made = 1;
  while (create_main_window(app(), root_ / ("w" + std::to_string(made)), 0)) {
    ++made;
    ASSERT_LE(made, MAX_MAIN_WINDOWS);
  }
  EXPECT_EQ(made, MAX_MAIN_WINDOWS);
  EXPECT_EQ(tear_off(), false);
  EXPECT_EQ(rt().windows().size(), MAX_MAIN_WINDOWS);
  EXPECT_EQ(lock_state(app())->windows.size(), MAX_MAIN_WINDOWS);

  // A window closed makes room for one more.
  rt().user_close("main-9");
  EXPECT_EQ(tear_off(), true);
  EXPECT_EQ(lock_state(app())->windows.size(), MAX_MAIN_WINDOWS);
  // The torn-off window took the freed place, so the next request is refused again.
  EXPECT_FALSE(create_main_window(app(), root_ / "y", 0));
}
