// The embedded 16-px window icon and the 16-px image of the packaged icon file.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace veldra_desktop::embedded {
extern const unsigned char window_icon_rgba[];
extern const std::size_t window_icon_rgba_size;
}  // namespace veldra_desktop::embedded

namespace {

using veldra_desktop::embedded::window_icon_rgba;
using veldra_desktop::embedded::window_icon_rgba_size;

// Width and height of the icon in pixels.
constexpr int N = 16;

// Pixels are stored row by row with four bytes each, in the order red, green, blue, alpha. There
// is no range check, so tests assert the array's size before they read. Pixel (1, 2) starts at
// byte (2 * 16 + 1) * 4 = 132.
int channel(int x, int y, int c) {
  return window_icon_rgba[(y * N + x) * 4 + c];
}
int alpha(int x, int y) {
  return channel(x, y, 3);
}
int red(int x, int y) {
  return channel(x, y, 0);
}

// The background gradient (#2E2E30 to #18181A) sampled at a row's centre, red channel.
double ground(int y) {
  // Red falls by 22 over the full height. Row 0 gives 46 - 22 * 0.5 / 16, about 45.3, and row 15
  // about 24.7.
  return 0x2E - (0x2E - 0x18) * (y + 0.5) / N;
}

bool in_initial_area(int x, int y) {
  return y >= 5 && y <= 10 && x >= 3 && x <= 12;
}

TEST(WindowIcon, Is16By16Rgba) {
  EXPECT_EQ(window_icon_rgba_size, std::size_t{N * N * 4});
}

TEST(WindowIcon, RoundedCornersAndOpaqueInterior) {
  ASSERT_EQ(window_icon_rgba_size, std::size_t{N * N * 4});
  // Pixel -> accepted alpha range; every pixel not listed must be 252..255.
  std::map<std::pair<int, int>, std::pair<int, int>> expected;
  // Each row holds a corner pixel and the direction from it towards the middle, so one set of
  // offsets serves the four corners.
  const int corners[4][4] = {{0, 0, 1, 1}, {15, 0, -1, 1}, {0, 15, 1, -1}, {15, 15, -1, -1}};
  for (const auto& [cx, cy, sx, sy] : corners) {
    expected[{cx, cy}] = {0, 0};
    // The rounding is the same along both edges, so the neighbours to the side and above or below
    // share a range.
    expected[{cx + sx, cy}] = expected[{cx, cy + sy}] = {84, 86};
    expected[{cx + 2 * sx, cy}] = expected[{cx, cy + 2 * sy}] = {216, 224};
    expected[{cx + 3 * sx, cy}] = {251, 251};  // top and bottom edges only
  }
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      auto it = expected.find({x, y});
      // The interior may fall a little short of 255 without failing.
      auto [lo, hi] = it == expected.end() ? std::pair{252, 255} : it->second;
      EXPECT_GE(alpha(x, y), lo) << "pixel " << x << "," << y;
      EXPECT_LE(alpha(x, y), hi) << "pixel " << x << "," << y;
    }
  }
}

TEST(WindowIcon, CharcoalDarkensFromTopToBottom) {
  ASSERT_EQ(window_icon_rgba_size, std::size_t{N * N * 4});
  struct Band {
    std::vector<int> rows;
    int r, g, b;
  };
  const Band bands[] = {
      {{0}, 0x30, 0x30, 0x32}, {{2}, 0x2B, 0x2B, 0x2D}, {{14, 15}, 0x1A, 0x1A, 0x1C}};
  for (const Band& band : bands) {
    for (int y : band.rows) {
      // Columns 0 to 3 and 12 to 15 hold the partly transparent corner pixels, so only the middle
      // eight are compared.
      for (int x = 4; x <= 11; ++x) {
        EXPECT_NEAR(channel(x, y, 0), band.r, 2) << "pixel " << x << "," << y;
        EXPECT_NEAR(channel(x, y, 1), band.g, 2) << "pixel " << x << "," << y;
        EXPECT_NEAR(channel(x, y, 2), band.b, 2) << "pixel " << x << "," << y;
      }
    }
  }
  // Column 1 carries neither the initial nor the text lines: nothing but the gradient.
  for (int y = 3; y < N - 2; ++y) EXPECT_LE(red(1, y), red(1, y - 1)) << "row " << y;
}

TEST(WindowIcon, InitialIsLightAndStaysInItsArea) {
  ASSERT_EQ(window_icon_rgba_size, std::size_t{N * N * 4});
  int brightest = 0;
  int bright_count = 0;
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      // The background's red is at most about 0x30, so this threshold leaves only pixels of the
      // initial.
      if (red(x, y) < 0x80) continue;
      EXPECT_TRUE(in_initial_area(x, y)) << "bright pixel " << x << "," << y;
      // Grey, not tinted.
      EXPECT_EQ(channel(x, y, 1), red(x, y)) << "pixel " << x << "," << y;
      EXPECT_NEAR(channel(x, y, 2), red(x, y), 2) << "pixel " << x << "," << y;
      brightest = std::max(brightest, red(x, y));
      ++bright_count;
    }
  }
  // Without a minimum, an icon with no initial at all would pass the checks inside the loop.
  EXPECT_GE(bright_count, 12);
  EXPECT_EQ(brightest, 0xFF);
  // Centred: the glyph mirrors about the vertical middle.
  for (int y = 5; y <= 10; ++y) {
    // Column x is compared with 15 - x: 3 with 12, up to 7 with 8.
    for (int x = 3; x < 8; ++x) EXPECT_NEAR(red(x, y), red(15 - x, y), 2) << x << "," << y;
  }
}

TEST(WindowIcon, TextLinesLeaveOnlyFaintTraces) {
  ASSERT_EQ(window_icon_rgba_size, std::size_t{N * N * 4});
  // Two row pairs, each holding one text line that is too thin to show clearly at this size.
  for (auto [first, second] : {std::pair{3, 4}, std::pair{11, 12}}) {
    double largest = 0;
    for (int y : {first, second}) {
      for (int x = 1; x < N - 1; ++x) {
        double dev = red(x, y) - ground(y);
        EXPECT_LE(std::abs(dev), 2.5) << "pixel " << x << "," << y;
        largest = std::max(largest, std::abs(dev));
      }
    }
    // The upper limit alone would accept a plain gradient. At least one pixel in the pair must
    // differ by 1.5, which shows that the line was drawn.
    EXPECT_GE(largest, 1.5) << "no trace of a text line in rows " << first << "-" << second;
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct IcoImage {
  int size;
  int bits;
  std::string data;
};

// The casts keep bytes above 127 from turning negative and spoiling the upper bits. Callers must
// make sure that both bytes exist.
unsigned le16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
std::uint32_t le32(const std::string& s, std::size_t at) {
  return le16(s, at) | le16(s, at + 2) << 16;
}

// The directory of an icon file; empty when it is not one or an entry points outside it.
std::vector<IcoImage> ico_directory(const std::string& ico) {
  std::vector<IcoImage> images;
  // The six-byte header has to be there before its fields are read: a zero, the type 1 for icons,
  // and the number of images.
  if (ico.size() < 6 || le16(ico, 0) != 0 || le16(ico, 2) != 1) return images;
  unsigned count = le16(ico, 4);
  if (ico.size() < 6 + 16 * std::size_t{count}) return images;
  for (unsigned k = 0; k < count; ++k) {
    std::size_t e = 6 + 16 * std::size_t{k};
    std::uint32_t length = le32(ico, e + 8), offset = le32(ico, e + 12);
    // The offset is tested first so that the subtraction can't wrap. Adding offset and length as
    // 32-bit numbers could overflow and let a bad entry pass.
    if (offset > ico.size() || length > ico.size() - offset) return {};
    int width = static_cast<unsigned char>(ico[e]);
    // The width is a single byte, so 256 is stored as 0.
    images.push_back(
        {width == 0 ? 256 : width, static_cast<int>(le16(ico, e + 6)), ico.substr(offset, length)});
  }
  return images;
}

// Lets unique_ptr release a GObject. It skips the deleter for a null pointer, so a failed decode
// needs no special case.
struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

Pixbuf decode_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  // Closing the loader finishes the decoding and reports cut-off data, so the image is fetched
  // only after both calls succeed.
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                    nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the image it returns. Without a reference of our own, releasing the loader
  // below would free it.
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return Pixbuf(pixbuf);
}

TEST(WindowIcon, IconFileHoldsNinePngImagesAndItsSmallestIsTheWindowIcon) {
  std::string ico = read_file(std::string(VELDRA_SOURCE_DIR) + "/icons/windows/icon.ico");
  std::vector<IcoImage> images = ico_directory(ico);
  std::vector<int> sizes;
  for (const IcoImage& image : images) sizes.push_back(image.size);
  // A missing or malformed file gives an empty list and stops here, which also makes front() valid
  // further down.
  ASSERT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));

  for (const IcoImage& image : images) {
    EXPECT_EQ(image.bits, 32) << image.size;
    EXPECT_EQ(image.data.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << image.size << " is not a PNG";
    Pixbuf pixbuf = decode_png(image.data);
    ASSERT_TRUE(pixbuf) << image.size;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), image.size);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), image.size);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get())) << image.size;
  }

  Pixbuf small = decode_png(images.front().data);
  ASSERT_TRUE(small);
  // The comparison below assumes four bytes per pixel on both sides.
  ASSERT_EQ(gdk_pixbuf_get_n_channels(small.get()), 4);
  ASSERT_EQ(window_icon_rgba_size, std::size_t{N * N * 4});
  const guchar* pixels = gdk_pixbuf_read_pixels(small.get());
  // Decoded rows may be padded at the end while the embedded ones are packed, so they are compared
  // row by row, each side with its own step.
  int stride = gdk_pixbuf_get_rowstride(small.get());
  for (int y = 0; y < N; ++y) {
    EXPECT_TRUE(
        std::equal(pixels + y * stride, pixels + y * stride + N * 4, window_icon_rgba + y * N * 4))
        << "row " << y;
  }
}

}  // namespace
