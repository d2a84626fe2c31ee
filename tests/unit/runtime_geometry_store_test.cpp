/*
 * Checks GeometryStore against a fake window and a JSON state file in a fresh temporary folder. A
 * test puts geometry in through save, window events, on_exit or a hand-written file, and takes it
 * out through restore, on_created or saved. Where survival on disk matters, a second store is
 * built on the same path, so its answers cannot come from the first one's memory. The fake records
 * the moves and resizes asked of it and can refuse them, which separates a request that was not
 * made from one that failed. Files are written before the store that should see them is built.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "runtime/geometry_store.hpp"

namespace veldra_desktop::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A window that only has geometry; every geometry call runs on_call first.
class FakeWindow final : public Window {
 public:
  // The default geometry, 800 x 600 at (10, 20), is relied on by tests that save an unconfigured
  // window and compare the file with those numbers. The handoff does nothing with what it is
  // given, so no event loop is needed.
  explicit FakeWindow(std::string label, PhysicalPosition position = {10, 20},
                      PhysicalSize size = {800, 600})
      : Window(std::move(label), "key", std::make_shared<LoopHandoff>([](auto) {})),
        position(position),
        size(size) {}

  bool do_alive() override { return true; }
  Result<PhysicalPosition> do_outer_position() override {
    // The hook runs before the failure check, so a call that is about to fail still triggers it.
    called();
    if (fail_position) return fail("position unreadable");
    return position;
  }
  Result<PhysicalSize> do_outer_size() override {
    called();
    if (fail_size) return fail("size unreadable");
    return size;
  }
  Result<bool> do_is_minimized() override {
    called();
    if (fail_state) return fail("state unreadable");
    return minimized;
  }
  Result<bool> do_is_maximized() override {
    called();
    if (fail_state) return fail("state unreadable");
    return maximized;
  }
  Status do_set_position(PhysicalPosition p) override {
    called();
    // Recorded before the failure check, so a refused move still shows up as an attempt. The
    // position itself changes only when the move succeeds.
    moves.push_back(p);
    if (fail_sets) return fail("cannot move");
    position = p;
    return {};
  }
  Status do_set_size(PhysicalSize s) override {
    called();
    // Same order as for moves: the attempt is noted first, and the size stays as it was when the
    // call fails.
    resizes.push_back(s);
    if (fail_sets) return fail("cannot resize");
    size = s;
    return {};
  }

  Status do_set_title(const std::string&) override { return fail("unused"); }
  Result<std::string> do_title() override { return fail("unused"); }
  Result<double> do_scale_factor() override { return 1.0; }
  Result<bool> do_is_visible() override { return true; }
  Result<bool> do_is_focused() override { return false; }
  Result<MonitorInfo> do_current_monitor() override {
    // A window on no monitor answers with an error, as one not yet placed might, so a restore has
    // to cope without a current monitor.
    if (!monitor) return fail("on no monitor");
    return *monitor;
  }
  Status do_minimize() override { return fail("unused"); }
  Status do_unminimize() override { return fail("unused"); }
  Status do_maximize() override { return fail("unused"); }
  Status do_unmaximize() override { return fail("unused"); }
  Status do_set_focus() override { return fail("unused"); }
  Status do_close() override { return fail("unused"); }
  Status do_start_dragging() override { return fail("unused"); }
  Status do_navigate(const std::string&) override { return fail("unused"); }
  Result<std::string> do_url() override { return fail("unused"); }
  void do_eval(const std::string&) override {}

  PhysicalPosition position;
  PhysicalSize size;
  // Empty unless a test sets it, which makes do_current_monitor fail.
  std::optional<MonitorInfo> monitor;  // the one the window is on
  bool minimized = false, maximized = false;
  bool fail_position = false, fail_size = false, fail_state = false, fail_sets = false;
  std::vector<PhysicalPosition> moves;
  std::vector<PhysicalSize> resizes;
  // May be empty. called() checks for that, because invoking an empty std::function throws.
  std::function<void()> on_call;

 private:
  void called() {
    if (on_call) on_call();
  }
};

// Sets the kind and leaves the other fields at their defaults. The geometry a store remembers
// after such an event therefore has to come from the window's own getters.
WindowEvent event_of(WindowEvent::Kind kind) {
  WindowEvent event;
  event.kind = kind;
  return event;
}

std::string map_main(const std::string& label) {
  // rfind with position 0 tries index 0 alone, which makes it a prefix test. "main-3" becomes
  // "main", while "about" and a plain "main" come back unchanged.
  return label.rfind("main-", 0) == 0 ? "main" : label;
}

class GeometryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal. Each test gets a folder of its own.
    char dir_template[] = "/tmp/veldra-geometry-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    file_ = dir_ / "window-state.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sets just the file and keeps the other defaults, so a test changes a copy for the one setting
  // it is about.
  GeometrySettings settings() const {
    GeometrySettings s;
    s.file = file_;
    return s;
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a store can open it.
  void write(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }
  json read() const {
    std::ifstream in(file_, std::ios::binary);
    // With exceptions turned off, a missing or malformed file gives a discarded value instead of a
    // throw, so a bad file shows up as a failed comparison.
    return json::parse(in, nullptr, false);
  }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
  fs::path file_;
};

// Serves both as hand-written input and as expected output. The negative x checks that coordinates
// keep their sign on the way through the file.
const json SAVED_ENTRY = {{"x", -50}, {"y", 20}, {"width", 1024}, {"height", 700}};

TEST_F(GeometryStoreTest, SavedGeometryOutlivesTheStore) {
  {
    // The block ends the first store before anything is checked, so the second one has nothing but
    // the file to go by.
    GeometryStore store(settings());
    FakeWindow window("w", {-50, 20}, {1024, 700});
    store.save(window);
  }
  // Compares the whole document, so an extra field or an extra entry fails as well as a wrong
  // number.
  EXPECT_EQ(read(), json({{"w", SAVED_ENTRY}}));

  GeometryStore store(settings());
  // Starts with other numbers than the saved ones, so a match afterwards proves that restore
  // changed the window.
  FakeWindow window("w", {0, 0}, {300, 200});
  ASSERT_TRUE(store.restore(window, GEOMETRY_SIZE | GEOMETRY_POSITION));
  EXPECT_EQ(window.position, (PhysicalPosition{-50, 20}));
  EXPECT_EQ(window.size, (PhysicalSize{1024, 700}));
  EXPECT_EQ(store.saved("w"), (SavedGeometry{{-50, 20}, {1024, 700}}));
}

// A part is applied when both the settings and the call ask for it. In the last case the settings
// allow size alone and the call asks for both, so the window is resized and not moved. Asking for
// nothing, as with flags 0, still counts as success.
TEST_F(GeometryStoreTest, RestoreAppliesOnlyTheFlaggedParts) {
  struct Case {
    unsigned settings_flags;
    unsigned flags;
    bool moved;
    bool resized;
  };
  const unsigned BOTH = GEOMETRY_SIZE | GEOMETRY_POSITION;
  const Case cases[] = {
      {BOTH, BOTH, true, true},
      {BOTH, GEOMETRY_SIZE, false, true},
      {BOTH, GEOMETRY_POSITION, true, false},
      {BOTH, 0, false, false},
      {GEOMETRY_SIZE, BOTH, false, true},
  };
  write(json({{"w", SAVED_ENTRY}}).dump());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "settings " << c.settings_flags << " flags " << c.flags);
    auto s = settings();
    s.flags = c.settings_flags;
    GeometryStore store(s);
    FakeWindow window("w");
    ASSERT_TRUE(store.restore(window, c.flags));
    // Counting calls also catches a part that is applied twice, which the final geometry would not
    // show.
    EXPECT_EQ(window.moves.size(), c.moved ? 1u : 0u);
    EXPECT_EQ(window.resizes.size(), c.resized ? 1u : 0u);
    if (c.moved) {
      EXPECT_EQ(window.moves[0], (PhysicalPosition{-50, 20}));
    }
    if (c.resized) {
      EXPECT_EQ(window.resizes[0], (PhysicalSize{1024, 700}));
    }
  }
}

// The saved size and position are fitted separately. A size too large is cut to a monitor's usable
// area and still applied, while a position that would leave the window out of sight is dropped,
// and the window stays where it is. With no monitors known, both are applied as saved.
TEST_F(GeometryStoreTest, RestoreFitsTheSavedGeometryToTheMonitorsPresent) {
  // A 1920 x 1080 screen with a panel on top, and a larger one to its right.
  const MonitorInfo left{{0, 0}, {1920, 1080}, {0, 27}, {1920, 1053}, 1.0};
  // Begins at x = 1920, right where the left screen ends, and has no panel, so all of its 2560 x
  // 1440 is usable.
  const MonitorInfo right{{1920, 0}, {2560, 1440}, {1920, 0}, {2560, 1440}, 1.0};
  const unsigned BOTH = GEOMETRY_SIZE | GEOMETRY_POSITION;
  // Two edges are worth tracing. The left screen covers x from 0 to 1919, so a window saved at x =
  // 1920 touches it without overlapping. Its usable area starts at y = 27, so a window at y = 0
  // with height 27 covers rows 0 to 26 and lies wholly under the panel. Neither position is
  // restored.
  struct Case {
    const char* what;
    SavedGeometry saved;
    std::vector<MonitorInfo> monitors;
    std::optional<MonitorInfo> current;  // where the window is before the restore
    unsigned flags;
    // Empty means that no move may be requested at all, not even one to the place where the window
    // already is. The same goes for sized_to.
    std::optional<PhysicalPosition> moved_to;
    std::optional<PhysicalSize> sized_to;
  };
  const std::nullopt_t NONE = std::nullopt;
  // clang-format off
  const Case cases[] = {
      {"on the screen", {{100, 50}, {800, 600}}, {left}, left, BOTH, {{100, 50}}, {{800, 600}}},
      {"partly left of the screen", {{-50, 20}, {1024, 700}}, {left}, left, BOTH, {{-50, 20}},
       {{1024, 700}}},
      {"on a monitor that is gone", {{5000, 4000}, {800, 600}}, {left}, left, BOTH, NONE,
       {{800, 600}}},
      {"right of the only screen, touching it", {{1920, 100}, {800, 600}}, {left}, left, BOTH,
       NONE, {{800, 600}}},
      {"only under the panel", {{100, 0}, {800, 27}}, {left}, left, BOTH, NONE, {{800, 27}}},
      {"huge on the screen", {{0, 0}, {65535, 65535}}, {left}, left, BOTH, {{0, 0}},
       {{1920, 1053}}},
      {"huge at the origin of two screens", {{0, 0}, {65535, 65535}}, {left, right}, left, BOTH,
       {{0, 0}}, {{1920, 1053}}},
      // Cut to a screen's size, it would lie above and left of every screen.
      {"huge, far above and left", {{-9000, -9000}, {65535, 65535}}, {left, right}, left, BOTH,
       NONE, {{1920, 1053}}},
      {"huge, beyond every screen", {{30000, 30000}, {65535, 65535}}, {left, right}, right, BOTH,
       NONE, {{2560, 1440}}},
      {"across two screens, mostly the right", {{1800, 100}, {3000, 2000}}, {left, right}, left,
       BOTH, {{1800, 100}}, {{2560, 1440}}},
      {"on the right screen, now unplugged", {{2500, 100}, {2400, 1300}}, {left}, left, BOTH,
       NONE, {{1920, 1053}}},
      {"gone, the window on no monitor yet", {{5000, 4000}, {3000, 3000}}, {left, right}, NONE,
       BOTH, NONE, {{1920, 1053}}},
      {"size only, on the right screen", {{0, 0}, {65535, 65535}}, {left, right}, right,
       GEOMETRY_SIZE, NONE, {{2560, 1440}}},
      {"position only", {{5000, 4000}, {800, 600}}, {left}, left, GEOMETRY_POSITION, NONE, NONE},
      {"no monitors known", {{5000, 4000}, {800, 600}}, {}, NONE, BOTH, {{5000, 4000}},
       {{800, 600}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(json({{"w",
                 {{"x", c.saved.position.x},
                  {"y", c.saved.position.y},
                  {"width", c.saved.size.width},
                  {"height", c.saved.size.height}}}})
              .dump());
    // The second argument supplies the monitor list when the store asks for it. It captures the
    // case by reference, which works because the store ends with the same loop pass.
    GeometryStore store(settings(), [&] { return c.monitors; });
    FakeWindow window("w", {320, 130}, {1280, 820});
    window.monitor = c.current;
    ASSERT_TRUE(store.restore(window, c.flags));
    // Comparing the whole list demands exactly one call with the fitted value, or no call. A first
    // move to the wrong place followed by a correction would fail.
    EXPECT_EQ(window.moves,
              c.moved_to ? std::vector{*c.moved_to} : std::vector<PhysicalPosition>{});
    EXPECT_EQ(window.resizes, c.sized_to ? std::vector{*c.sized_to} : std::vector<PhysicalSize>{});
  }
}

TEST_F(GeometryStoreTest, RestoreReportsMissingGeometryAndWindowFailures) {
  GeometryStore store(settings());
  FakeWindow window("w");
  // Nothing is saved yet, so restore has to report failure and leave the window untouched.
  EXPECT_FALSE(store.restore(window, GEOMETRY_SIZE | GEOMETRY_POSITION));
  EXPECT_TRUE(window.moves.empty());
  EXPECT_TRUE(window.resizes.empty());

  store.save(window);
  // Shares the label "w" with the window just saved, so there is geometry to restore and the
  // failure can only come from the window.
  FakeWindow stuck("w");
  stuck.fail_sets = true;
  EXPECT_FALSE(store.restore(stuck, GEOMETRY_SIZE | GEOMETRY_POSITION));
  // One failing part does not keep the other from being tried.
  EXPECT_EQ(stuck.moves.size(), 1u);
  EXPECT_EQ(stuck.resizes.size(), 1u);
}

// map_main turns "main-1" and "main-2" into the one key "main", so the second window gets what the
// first one saved. The skip list holds the mapped key, and it holds back on_created but not an
// explicit restore.
TEST_F(GeometryStoreTest, MappedLabelsShareAnEntryAndSkipTheInitialRestore) {
  auto s = settings();
  s.map_label = map_main;
  s.skip_initial_restore = {"main"};
  GeometryStore store(s);

  FakeWindow first("main-1", {5, 6}, {1280, 720});
  store.save(first);
  EXPECT_TRUE(read().contains("main"));
  EXPECT_FALSE(read().contains("main-1"));

  FakeWindow second("main-2");
  store.on_created(second);
  EXPECT_TRUE(second.moves.empty()) << "main windows are restored only on request";
  ASSERT_TRUE(store.restore(second, GEOMETRY_SIZE | GEOMETRY_POSITION));
  EXPECT_EQ(second.position, (PhysicalPosition{5, 6}));
  EXPECT_EQ(second.size, (PhysicalSize{1280, 720}));

  // "about" is not in the skip list, so for this label creation alone is enough to restore the
  // geometry.
  FakeWindow about("about", {100, 100}, {400, 300});
  store.save(about);
  FakeWindow about_again("about");
  store.on_created(about_again);
  EXPECT_EQ(about_again.position, (PhysicalPosition{100, 100}));
  EXPECT_EQ(about_again.size, (PhysicalSize{400, 300}));
}

// A label is refused when either its raw form or its mapped key is on the denylist. In the last
// case "main-3" is denied although its key "main" is not.
TEST_F(GeometryStoreTest, DeniedLabelsAreNeverSavedOrRestored) {
  struct Case {
    const char* label;
    std::set<std::string> denylist;
  };
  const Case cases[] = {
      {"secret", {"secret"}},
      {"main-3", {"main"}},    // the mapped key is denied
      {"main-3", {"main-3"}},  // the raw label is denied
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // All three possible keys have an entry, so a refused lookup cannot be mistaken for one that
    // found nothing.
    write(json({{"secret", SAVED_ENTRY}, {"main", SAVED_ENTRY}, {"main-3", SAVED_ENTRY}}).dump());
    const json before = read();
    auto s = settings();
    s.map_label = map_main;
    s.denylist = c.denylist;
    GeometryStore store(s);
    // Differs from SAVED_ENTRY, so a save that slipped through would change the file and fail the
    // last comparison.
    FakeWindow window(c.label, {1, 2}, {640, 480});
    store.save(window);
    // A close request is the event that makes the store write at once, so this tries the other way
    // into the file besides save.
    store.on_window_event(window, event_of(WindowEvent::Kind::CloseRequested));
    store.on_created(window);
    EXPECT_FALSE(store.restore(window, GEOMETRY_SIZE | GEOMETRY_POSITION));
    EXPECT_FALSE(store.saved(c.label));
    EXPECT_TRUE(window.moves.empty());
    EXPECT_TRUE(window.resizes.empty());
    EXPECT_EQ(read(), before);
  }
}

// Each case first saves a normal 800 x 600 window at (10, 20), then spoils it and saves again. The
// first entry has to stay whole: if the size cannot be read, the new position must not be stored
// beside the old size.
TEST_F(GeometryStoreTest, WindowsNotInTheirNormalStateAreNotSaved) {
  struct Case {
    const char* name;
    std::function<void(FakeWindow&)> make;
  };
  const Case cases[] = {
      {"minimised", [](FakeWindow& w) { w.minimized = true; }},
      {"maximised", [](FakeWindow& w) { w.maximized = true; }},
      {"state unreadable", [](FakeWindow& w) { w.fail_state = true; }},
      {"position unreadable", [](FakeWindow& w) { w.fail_position = true; }},
      {"size unreadable", [](FakeWindow& w) { w.fail_size = true; }},
      {"zero size",
       [](FakeWindow& w) {
         w.size = {0, 0};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left. Removing a file that does not exist is no error, so the
    // first pass needs no special treatment.
    fs::remove(file_);
    GeometryStore store(settings());
    FakeWindow window("w", {10, 20}, {800, 600});
    store.save(window);
    const json before = read();

    window.position = {300, 300};
    window.size = {1000, 900};
    // Has to follow the two assignments above, because the zero size case overwrites the size set
    // there.
    c.make(window);
    store.save(window);
    EXPECT_EQ(store.saved("w"), (SavedGeometry{{10, 20}, {800, 600}}));
    EXPECT_EQ(read(), before);
  }
}

TEST_F(GeometryStoreTest, MovesAreKeptInMemoryAndWrittenWhenTheWindowGoes) {
  using K = WindowEvent::Kind;
  // remembers tells whether saved() finds geometry afterwards, writes whether the file exists.
  // Moves and resizes come in bursts, so they update memory and leave the disk alone. Destroyed by
  // itself does neither, since nothing was remembered before it.
  struct Case {
    K kind;
    bool remembers;
    bool writes;
  };
  const Case cases[] = {
      {K::Moved, true, false},     {K::Resized, true, false},    {K::CloseRequested, true, true},
      {K::Focused, false, false},  {K::Unfocused, false, false}, {K::Destroyed, false, false},
      {K::FileDrop, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    fs::remove(file_);
    GeometryStore store(settings());
    FakeWindow window("w", {7, 8}, {900, 500});
    store.on_window_event(window, event_of(c.kind));
    EXPECT_EQ(store.saved("w").has_value(), c.remembers);
    EXPECT_EQ(fs::exists(file_), c.writes);
  }
  // A window closed by code gets no close request: its end writes what the moves left.
  fs::remove(file_);
  // Here Destroyed follows a move that is still only in memory, and this time it has something to
  // write.
  GeometryStore store(settings());
  FakeWindow window("w", {7, 8}, {900, 500});
  store.on_window_event(window, event_of(K::Moved));
  store.on_window_event(window, event_of(K::Destroyed));
  ASSERT_TRUE(fs::exists(file_));
  // A second store sees just the file, so this shows that the numbers were written and not merely
  // remembered.
  GeometryStore reread(settings());
  EXPECT_EQ(reread.saved("w"), (SavedGeometry{{7, 8}, {900, 500}}));
}

// Three windows reach the exit in different states. One moved after its last event and has to be
// read afresh, one is maximised and has to keep its remembered normal geometry, and one never sent
// an event at all.
TEST_F(GeometryStoreTest, TheExitWritesTheWindowsStillOpen) {
  GeometryStore store(settings());
  auto moved =
      std::make_shared<FakeWindow>("moved", PhysicalPosition{7, 8}, PhysicalSize{900, 500});
  store.on_window_event(*moved, event_of(WindowEvent::Kind::Moved));
  moved->position = {40, 50};  // a last move whose event never came
  auto maximized =
      std::make_shared<FakeWindow>("max", PhysicalPosition{1, 2}, PhysicalSize{300, 200});
  store.on_window_event(*maximized, event_of(WindowEvent::Kind::Resized));
  // From here the window reports 1920 x 1080, which must not replace the 300 x 200 remembered from
  // its resize event.
  maximized->maximized = true;
  maximized->size = {1920, 1080};
  auto still =
      std::make_shared<FakeWindow>("still", PhysicalPosition{3, 4}, PhysicalSize{640, 480});
  EXPECT_FALSE(fs::exists(file_)) << "moves are kept in memory";

  store.on_exit({moved, maximized, still});
  GeometryStore reread(settings());
  EXPECT_EQ(reread.saved("moved"), (SavedGeometry{{40, 50}, {900, 500}}));
  EXPECT_EQ(reread.saved("max"), (SavedGeometry{{1, 2}, {300, 200}}));
  EXPECT_EQ(reread.saved("still"), (SavedGeometry{{3, 4}, {640, 480}}));
}

// One bad entry costs that entry, while text that is not a JSON object as a whole costs
// everything. Numbers are checked before they are narrowed: cut to 32 bits, an x of 99999999999
// would become 1215752191 and pass for a real coordinate.
TEST_F(GeometryStoreTest, BrokenOrHostileFilesReadAsEmpty) {
  // Puts the given fields in "w" and a valid "ok" beside it, so a test can tell a skipped entry
  // from a rejected file.
  auto entry = [](const std::string& fields) {
    return "{\"w\": {" + fields + "}, \"ok\": " + SAVED_ENTRY.dump() + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool ok_survives;  // the valid entry beside the broken one is still read
  };
  const Case cases[] = {
      {"empty", "", false},
      {"not JSON", "window state", false},
      {"truncated", "{\"w\": {\"x\": 1, \"y\"", false},
      {"trailing garbage", "{\"ok\": " + SAVED_ENTRY.dump() + "} x", false},
      {"array", "[1, 2]", false},
      {"null", "null", false},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), false},
      {"entry not an object", "{\"w\": 5, \"ok\": " + SAVED_ENTRY.dump() + "}", true},
      {"text field", entry("\"x\": \"1\", \"y\": 2, \"width\": 3, \"height\": 4"), true},
      {"bool field", entry("\"x\": 1, \"y\": 2, \"width\": true, \"height\": 4"), true},
      {"fraction", entry("\"x\": 10.5, \"y\": 2, \"width\": 300, \"height\": 400"), true},
      {"missing height", entry("\"x\": 1, \"y\": 2, \"width\": 300"), true},
      {"negative width", entry("\"x\": 1, \"y\": 2, \"width\": -300, \"height\": 400"), true},
      {"zero height", entry("\"x\": 1, \"y\": 2, \"width\": 300, \"height\": 0"), true},
      {"huge width", entry("\"x\": 1, \"y\": 2, \"width\": 1000000000000, \"height\": 400"), true},
      {"width past 64 bits",
       entry("\"x\": 1, \"y\": 2, \"width\": 18446744073709551615, \"height\": 400"), true},
      {"huge x", entry("\"x\": 99999999999, \"y\": 2, \"width\": 300, \"height\": 400"), true},
      {"lowest x", entry("\"x\": -9223372036854775808, \"y\": 2, \"width\": 300, \"height\": 400"),
       true},
      {"exponent", entry("\"x\": 1e308, \"y\": 2, \"width\": 300, \"height\": 400"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    GeometryStore store(settings());
    FakeWindow window("w");
    EXPECT_FALSE(store.saved("w"));
    EXPECT_FALSE(store.restore(window, GEOMETRY_SIZE | GEOMETRY_POSITION));
    EXPECT_TRUE(window.moves.empty());
    EXPECT_EQ(store.saved("ok").has_value(), c.ok_survives);

    // Saving replaces the file with a sound one.
    store.save(window);
    json now = read();
    // Stops here if the file is still broken, because looking up a key by name in an array or a
    // string would throw.
    ASSERT_TRUE(now.is_object());
    // These are the fake window's default numbers, so the broken "w" was replaced and not patched.
    EXPECT_EQ(now["w"], json({{"x", 10}, {"y", 20}, {"width", 800}, {"height", 600}}));
    EXPECT_EQ(now.contains("ok"), c.ok_survives);
  }
}

TEST_F(GeometryStoreTest, UnreadablePathsReadAsEmpty) {
  fs::create_directory(file_);  // a folder where the file should be
  GeometryStore store(settings());
  FakeWindow window("w");
  EXPECT_FALSE(store.saved("w"));
  store.save(window);  // cannot replace a folder; must not throw or crash
  EXPECT_TRUE(fs::is_directory(file_));
  // The folder itself is the one thing left, so a failed replacement also cleans up any temporary
  // file it made beside it.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{file_.filename().string()});
}

TEST_F(GeometryStoreTest, WritesCreateTheFolderAndLeaveNoTemporaryFiles) {
  auto s = settings();
  // Neither "a" nor "b" exists yet, so the first save has to create both levels.
  s.file = dir_ / "a" / "b" / "state.json";
  GeometryStore store(s);
  // The first save creates the file and the other four replace it, so leftovers of either kind of
  // write would show in the listing.
  for (int i = 0; i < 5; ++i) {
    FakeWindow window("w" + std::to_string(i));
    store.save(window);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "a" / "b")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"state.json"});
  std::ifstream in(s.file);
  EXPECT_EQ(json::parse(in, nullptr, false).size(), 5u);
}

TEST_F(GeometryStoreTest, AFailedWriteIsRetriedWithTheSameGeometry) {
  auto s = settings();
  s.file = dir_ / "blocked" / "state.json";
  // A plain file named like the folder makes creating that folder fail, so the save cannot reach
  // the disk.
  std::ofstream(dir_ / "blocked") << "a file where the folder should be";
  GeometryStore store(s);
  FakeWindow window("w", {3, 4}, {500, 400});
  store.save(window);
  EXPECT_FALSE(fs::exists(s.file));

  fs::remove(dir_ / "blocked");
  store.save(window);  // unchanged geometry, but the file never got it
  std::ifstream in(s.file);
  // A store that skipped the write because its memory already held these numbers would leave no
  // file here.
  EXPECT_EQ(json::parse(in, nullptr, false),
            json({{"w", {{"x", 3}, {"y", 4}, {"width", 500}, {"height", 400}}}}));
}

// Eight threads save thirty times each under labels of their own. Since they share one file, a
// write carrying an older state must not land after a newer one, or some label would fall back to
// an earlier round.
TEST_F(GeometryStoreTest, ConcurrentSavesAllReachTheFile) {
  constexpr int WINDOWS = 8, ROUNDS = 30;
  GeometryStore store(settings());
  std::vector<std::thread> threads;
  for (int w = 0; w < WINDOWS; ++w) {
    // The label number is captured by value because the loop goes on changing it. The store is
    // shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, w] {
      FakeWindow window("w" + std::to_string(w));
      for (int r = 1; r <= ROUNDS; ++r) {
        window.position = {w, r};
        window.size = {static_cast<uint32_t>(100 + r), 100};
        store.save(window);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  GeometryStore fresh(settings());
  for (int w = 0; w < WINDOWS; ++w) {
    // Round 30 leaves width 100 + 30 = 130 and y = 30, so an entry from any earlier round would
    // differ in both.
    EXPECT_EQ(fresh.saved("w" + std::to_string(w)),
              (SavedGeometry{{w, ROUNDS}, {100 + ROUNDS, 100}}));
  }
}

TEST_F(GeometryStoreTest, NoWindowCallHappensUnderTheStoreLock) {
  write(json({{"w", SAVED_ENTRY}}).dump());
  GeometryStore store(settings());
  FakeWindow window("w");
  // From inside each window call, another thread must get through the store at once.
  std::vector<std::future<std::optional<SavedGeometry>>> probes;
  int blocked = 0;
  window.on_call = [&] {
    // The future is kept because the destructor of one from std::async waits for its task.
    // Dropping it here would hang the test if the store were locked, instead of counting a
    // failure.
    probes.push_back(std::async(std::launch::async, [&] { return store.saved("w"); }));
    // A locked store makes the probe run into this limit. The window call then returns, the lock
    // is released and the test goes on to report it.
    if (probes.back().wait_for(5s) != std::future_status::ready) ++blocked;
  };
  store.save(window);
  ASSERT_TRUE(store.restore(window, GEOMETRY_SIZE | GEOMETRY_POSITION));
  store.on_window_event(window, event_of(WindowEvent::Kind::Moved));
  window.on_call = nullptr;
  // Without a minimum, the test would also pass if the hook had hardly run.
  EXPECT_GE(probes.size(), 6u);
  EXPECT_EQ(blocked, 0);
  for (auto& probe : probes) probe.wait();
}

}  // namespace
}  // namespace veldra_desktop::runtime
