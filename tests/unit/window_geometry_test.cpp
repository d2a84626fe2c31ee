// The pixel rules of dragging, docking and snapping, and the auxiliary windows' names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/temp_dir.hpp"
#include "windows/aux_windows.hpp"
#include "windows/drag_geometry.hpp"
#include "windows/pixel_math.hpp"
#include "windows/snapping.hpp"
#include "windows/tab_moves.hpp"

using namespace veldra_desktop;
using runtime::PhysicalPosition;
using runtime::PhysicalSize;
namespace fs = std::filesystem;

namespace {

constexpr int32_t MAX = std::numeric_limits<int32_t>::max();
constexpr int32_t MIN = std::numeric_limits<int32_t>::min();
// NaN and the infinities stand for broken input, which the pixel functions must turn into defined
// results.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

}  // namespace

TEST(PixelMath, RoundsHalvesAwayFromZeroAndSaturates) {
  // Values near the ends get there by rounding alone: 2147483646.5 rounds up to MAX and
  // -2147483647.5 down to MIN. The infinities and 1e300 have to be clamped, because converting an
  // out-of-range double to an integer is undefined in C++.
  const std::pair<double, int32_t> cases[] = {
      {0.5, 1},
      {-0.5, -1},
      {2.5, 3},
      {-2.5, -3},
      {1.4999, 1},
      {-1.4999, -1},
      {NaN, 0},
      {INF, MAX},
      {-INF, MIN},
      {1e300, MAX},
      {-1e300, MIN},
      {2147483646.5, MAX},
      {2147483647.4, MAX},
      {-2147483648.4, MIN},
      {-2147483647.5, MIN},
      {-2147483646.4, -2147483646},
  };
  for (auto [in, out] : cases) EXPECT_EQ(round_to_i32(in), out) << in;
  EXPECT_EQ(wrapping_add(MAX, 1), MIN);
  EXPECT_EQ(wrapping_add(MIN, -1), MAX);
  // Twice MAX is 4294967294, which is -2 once 2^32 is taken off. Plain signed addition would be
  // undefined here, hence the helper.
  EXPECT_EQ(wrapping_add(MAX, MAX), -2);
}

TEST(DragGeometry, CarriedWindowMovesByTheRoundedTravelAndWraps) {
  struct Case {
    PhysicalPosition start;
    ScreenPoint from, to;
    PhysicalPosition expected;
  };
  // The travel is rounded before it is added. In the first row y travels -0.5, which rounds to -1
  // and gives 199; rounding the sum 199.5 would give 200.
  const Case cases[] = {
      {{100, 200}, {10, 10}, {15.5, 9.5}, {106, 199}},
      {{-1920, 0}, {0, 0}, {-0.5, 0.49}, {-1921, 0}},
      // Travel past the 32-bit range saturates, then the addition wraps.
      {{1, -1}, {0, 0}, {1e300, -1e300}, {MIN, MAX}},
      {{2147483000, 0}, {0, 0}, {1000, 0}, {-2147483296, 0}},
      {{5, 6}, {0, 0}, {NaN, NaN}, {5, 6}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(carried_position(c.start, c.from, c.to), c.expected) << c.to.x << "," << c.to.y;
  }
}

TEST(DragGeometry, TabStripTakesLeftAndTopEdgesButNotRightAndBottom) {
  struct Case {
    ScreenPoint cursor;
    PhysicalPosition position;
    PhysicalSize size;
    double scale;
    // The strip is the top part of the window, so a point in the strip is expected to be in the
    // window too.
    bool strip, window;
  };
  // The strip is 52 pixels high times the scale. With the top at 50 it ends at 102 for scale 1,
  // 128 for 1.5 and 154 for 2. The ending edge itself is outside, so windows that touch never both
  // claim a point. A NaN scale disables the strip but not the window test.
  const Case cases[] = {
      {{100, 50}, {100, 50}, {800, 600}, 1, true, true},                  // top-left corner
      {{899.9, 60}, {100, 50}, {800, 600}, 1, true, true},                //
      {{900, 60}, {100, 50}, {800, 600}, 1, false, false},                // right edge
      {{99.99, 60}, {100, 50}, {800, 600}, 1, false, false},              //
      {{500, 101.99}, {100, 50}, {800, 600}, 1, true, true},              //
      {{500, 102}, {100, 50}, {800, 600}, 1, false, true},                // strip's bottom edge
      {{500, 649.5}, {100, 50}, {800, 600}, 1, false, true},              //
      {{500, 650}, {100, 50}, {800, 600}, 1, false, false},               // window's bottom edge
      {{500, 153.9}, {100, 50}, {800, 600}, 2, true, true},               // 52 x 2, not rounded
      {{500, 154}, {100, 50}, {800, 600}, 2, false, true},                //
      {{500, 128}, {100, 50}, {800, 600}, 1.5, false, true},              // 50 + 78
      {{500, 127.9}, {100, 50}, {800, 600}, 1.5, true, true},             //
      {{-1920, 0}, {-1920, 0}, {1280, 820}, 1, true, true},               // left of the primary
      {{NaN, 60}, {100, 50}, {800, 600}, 1, false, false},                // NaN hits nothing
      {{500, NaN}, {100, 50}, {800, 600}, 1, false, false},               //
      {{500, 60}, {100, 50}, {800, 600}, NaN, false, true},               //
      {{1e300, 60}, {100, 50}, {800, 600}, 1, false, false},              //
      {{4294967000.0, 10}, {MAX, 0}, {4294967295u, 100}, 1, true, true},  // no 32-bit overflow
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inside_tab_strip(c.cursor, c.position, c.size, c.scale), c.strip)
        << c.cursor.x << "," << c.cursor.y << " scale " << c.scale;
    EXPECT_EQ(inside_window(c.cursor, c.position, c.size), c.window)
        << c.cursor.x << "," << c.cursor.y;
  }
}

TEST(Snapping, EdgesComeFromTheSummedFractions) {
  struct Case {
    PhysicalPosition origin;
    PhysicalSize area;
    // Fractions of the work area. The far edges are x + w and y + h.
    double x, y, w, h;
    SnapPlacement expected;
  };
  // Both edges are rounded and the size is their difference, so neighbours meet without a gap. For
  // thirds of 1000 the edges are 0, 333, 667 and 1000, giving widths of 333, 334 and 333; rounding
  // each width alone would lose a pixel.
  const Case cases[] = {
      {{0, 0}, {1920, 1040}, 0, 0, 0.5, 1, {{0, 0}, {960, 1040}}},
      {{0, 0}, {1920, 1040}, 0.5, 0, 0.5, 1, {{960, 0}, {960, 1040}}},
      {{0, 0}, {1000, 900}, 0, 0, 1.0 / 3, 1, {{0, 0}, {333, 900}}},
      {{0, 0}, {1000, 900}, 1.0 / 3, 0, 1.0 / 3, 1, {{333, 0}, {334, 900}}},
      {{0, 0}, {1000, 900}, 2.0 / 3, 0, 1.0 / 3, 1, {{667, 0}, {333, 900}}},
      // The far edge stops at the work area's.
      {{0, 0}, {1920, 1040}, 0.8, 0, 0.5, 1, {{1536, 0}, {384, 1040}}},
      {{0, 0}, {1920, 1040}, 0, 0, 0, 0, {{0, 0}, {1, 1}}},
      {{0, 0}, {1920, 1040}, 0, 0, -0.5, 1, {{0, 0}, {1, 1040}}},
      {{0, 0}, {1920, 1040}, 0, 0, NaN, 1, {{0, 0}, {1, 1040}}},
      {{0, 0}, {1920, 1040}, INF, -INF, 0.5, 0.5, {{0, 0}, {960, 520}}},
      {{0, 0}, {1920, 1040}, NaN, 0.25, 1e308, 2, {{0, 260}, {1920, 780}}},
      {{0, 0}, {1920, 1040}, 1, 1, 1, 1, {{1920, 1040}, {1, 1}}},
      {{0, 0}, {3, 3}, 0.5, 0, 0.5, 1, {{2, 0}, {1, 3}}},  // 1.5 -> 2, then width 1
      {{-1280, 0}, {1280, 1000}, 0, 0, 1, 1, {{-1280, 0}, {1280, 1000}}},
      {{100, 50}, {1280, 1000}, 0.5, 0.5, 0.5, 0.5, {{740, 550}, {640, 500}}},
      {{MAX, MIN}, {4294967295u, 4294967295u}, 0.9, 0.9, 1, 1, {{MAX, -1}, {1, 1}}},
  };
  // Fractions that are not finite count as 0, the rest are held between 0 and 1, and a size is at
  // least 1. In the last row both edges saturate at MAX, so the size falls to 1, and adding the
  // origin gives MIN + MAX = -1 vertically.
  for (const auto& c : cases) {
    EXPECT_EQ(snap_placement(c.origin, c.area, c.x, c.y, c.w, c.h), c.expected)
        << c.x << " " << c.y << " " << c.w << " " << c.h << " on " << c.area.width << "x"
        << c.area.height;
  }
}

TEST(AuxWindows, KindsAndTabsAreTakenExactly) {
  // Has to stop the test on failure, since the next line dereferences the result.
  ASSERT_NE(find_aux_window("settings"), nullptr);
  EXPECT_EQ(find_aux_window("settings")->page, "MacSettings");
  for (const char* kind : {"About", "settings ", "", "main-1", "gesture"})
    EXPECT_EQ(find_aux_window(kind), nullptr) << kind;

  // A tab is kept only when it consists of ASCII letters and digits. Otherwise the parameter is
  // dropped and the URL stays usable; keys&x=1 would add a parameter of its own if it were passed
  // on.
  const std::pair<std::optional<std::string>, std::string> tabs[] = {
      {"keys", "http://127.0.0.1:5/app/MacSettings.dc.html?native=1&tab=keys"},
      {"Keys2", "http://127.0.0.1:5/app/MacSettings.dc.html?native=1&tab=Keys2"},
      {"a-b", "http://127.0.0.1:5/app/MacSettings.dc.html?native=1"},
      {"ä", "http://127.0.0.1:5/app/MacSettings.dc.html?native=1"},
      {"keys&x=1", "http://127.0.0.1:5/app/MacSettings.dc.html?native=1"},
      {"", "http://127.0.0.1:5/app/MacSettings.dc.html?native=1"},
      {std::nullopt, "http://127.0.0.1:5/app/MacSettings.dc.html?native=1"},
  };
  for (const auto& [tab, url] : tabs)
    EXPECT_EQ(aux_window_url("http://127.0.0.1:5", "MacSettings", usable_tab(tab)), url);
}

TEST(TabMoves, OnlyDocumentsOfTheFolderOrGrantedBeforeMayMove) {
  veldra_test::TempDir tmp;
  // The temporary directory may itself lie behind a symbolic link. Resolving it first keeps the
  // folder comparable with resolved file paths.
  const fs::path base = fs::canonical(tmp.path());
  const fs::path root = base / "docs";
  for (const char* f :
       {"docs/a.md", "docs/sub/b.md", "docs2/c.md", "elsewhere/d.md", "elsewhere/granted.md"})
    veldra_test::write_file(base / f, "x");
  // One link leads from inside the folder to a file outside it, the other is the path under which
  // a file was granted.
  fs::create_symlink(base / "elsewhere" / "d.md", root / "link.md");
  fs::create_symlink(base / "elsewhere" / "granted.md", base / "granted-link.md");
  // The list holds the link and not its target, so a grant has to be resolved before it is
  // compared.
  const std::vector<fs::path> granted = {base / "granted-link.md"};

  // What counts is where a path ends up after links and dots are resolved. docs2 shows that
  // comparing plain text prefixes is not enough, since its name begins with docs.
  const std::pair<fs::path, bool> cases[] = {
      {root / "a.md", true},
      {root / "sub" / "b.md", true},
      {root / "." / "sub" / ".." / "a.md", true},
      {base / "docs2" / "c.md", false},  // a sibling whose name starts alike
      {root / ".." / "elsewhere" / "d.md", false},
      {root / "link.md", false},  // leads out of the folder
      {base / "elsewhere" / "d.md", false},
      {base / "elsewhere" / "granted.md", true},  // granted through a link to it
      {root / ".." / "elsewhere" / "granted.md", true},
  };
  for (const auto& [file, ok] : cases)
    EXPECT_EQ(may_move_document(file, root, granted), ok) << file;
  // The same file is refused without the grant, so the grant is what let it through above.
  EXPECT_FALSE(may_move_document(base / "elsewhere" / "granted.md", root, {}));
}
