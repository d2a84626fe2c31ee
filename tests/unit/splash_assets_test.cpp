// The splash page and its logos as compiled into the program.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "runtime/assets.hpp"

namespace veldra_desktop {
// A const object at namespace scope is local to its source file unless declared extern. The array
// has no bound here, so its length has to come from the separate count.
extern const runtime::Asset splash_asset_entries[];
extern const std::size_t splash_asset_entries_count;
}  // namespace veldra_desktop

namespace {

using veldra_desktop::splash_asset_entries;
using veldra_desktop::splash_asset_entries_count;
using veldra_desktop::runtime::AssetTable;
using veldra_desktop::runtime::decompress_asset;

// Callers keep the pointer from find after this temporary table is gone, so the table must refer
// to the static entries and not own copies of them.
AssetTable splash_table() {
  return AssetTable{{splash_asset_entries, splash_asset_entries_count}};
}

// Binary mode keeps the bytes exact for comparison. A file that can't be opened yields an empty
// string, which the caller has to check for.
std::string source_file(const std::string& name) {
  std::ifstream in(std::string(VELDRA_SOURCE_DIR) + "/splash/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A missing key and a failed decompression both give an empty string. Tests that look for the
// absence of something must first assert that the text is not empty, or they would pass on
// nothing.
std::string served(const std::string& key) {
  const auto* asset = splash_table().find(key);
  if (!asset) return {};
  return decompress_asset(*asset).value_or(std::string());
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SplashAssets, TableHoldsExactlyTheThreeFiles) {
  std::set<std::string> keys;
  for (std::size_t i = 0; i < splash_asset_entries_count; ++i)
    keys.insert(std::string(splash_asset_entries[i].key));
  // The set would swallow a duplicate key, so the number of entries is checked separately.
  EXPECT_EQ(splash_asset_entries_count, 3u);
  EXPECT_EQ(keys, (std::set<std::string>{"/index.html", "/logo-light.svg", "/logo-dark.svg"}));
  // Lookup takes the whole key with its leading slash, and "/" does not stand for the index page.
  for (const char* miss : {"index.html", "logo-dark.svg", "/splash/index.html", "/"}) {
    EXPECT_EQ(splash_table().find(miss), nullptr) << miss;
  }
}

TEST(SplashAssets, EachEntryDecompressesToItsSourceFile) {
  for (const char* name : {"index.html", "logo-light.svg", "logo-dark.svg"}) {
    const auto* asset = splash_table().find(std::string("/") + name);
    ASSERT_NE(asset, nullptr) << name;
    std::optional<std::string> plain = decompress_asset(*asset);
    ASSERT_TRUE(plain.has_value()) << name;
    std::string file = source_file(name);
    // Without this, an unreadable source file would match an entry that decompresses to nothing.
    ASSERT_FALSE(file.empty()) << name;
    EXPECT_EQ(*plain, file) << name;
  }
}

TEST(SplashPage, ShowsLogosNameAndStatusInOrder) {
  std::string page = served("/index.html");
  ASSERT_FALSE(page.empty());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  const std::vector<std::string> in_order = {
      "<html lang=\"zh-CN\">",
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
      "<title>Veldra</title>",
      "<main>",
      "<img class=\"logo light\" src=\"logo-light.svg\" alt=\"\">",
      "<img class=\"logo dark\" src=\"logo-dark.svg\" alt=\"\">",
      "<h1>Veldra</h1>",
      // The ellipsis is the one character U+2026.
      "<p id=\"status\">\xE6\xAD\xA3\xE5\x9C\xA8\xE5\x90\xAF\xE5\x8A\xA8\xE6\x96\x87\xE6\xA1\xA3"
      "\xE5\xBC\x95\xE6\x93\x8E\xE2\x80\xA6</p>",
      "</main>",
      "<script>",
      "</script>",
      "</body>",
  };
  // End of the previous match; the next part has to begin at or after it.
  std::size_t at = 0;
  for (const std::string& part : in_order) {
    std::size_t found = page.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part;
    // Counted over the whole page, so a second copy before or after the expected place fails as
    // well.
    EXPECT_EQ(count(page, part), 1u) << part;
    at = found + part.size();
  }
  // The English status the script switches to.
  EXPECT_EQ(count(page, "\"Starting the document engine\xE2\x80\xA6\""), 1u);
  // The script must compare with exactly "en"; other quotes or spacing around the operator would
  // fail here.
  EXPECT_EQ(count(page, "lang === \"en\""), 1u);
}

TEST(SplashPage, LoadsNothingButItsTwoLogos) {
  std::string page = served("/index.html");
  ASSERT_FALSE(page.empty());
  // The bare "//" covers URLs without a scheme, but it also means that the page's script can't
  // contain line comments.
  for (const char* banned : {"<link", "@import", "url(", "@font-face", "<iframe", "<object",
                             "<embed", "<video", "<audio", "<source", "srcset",
                             "http:", "https:", "//", "fetch(", "XMLHttpRequest", "import("}) {
    EXPECT_EQ(page.find(banned), std::string::npos) << banned;
  }
  // Group 1 is the attribute name and group 2 its value. Only double-quoted values are seen, so
  // the page has to keep to that style for the check to mean anything.
  std::regex attr(R"re(\b(src|href)\s*=\s*"([^"]*)")re");
  std::vector<std::string> sources;
  for (std::sregex_iterator it(page.begin(), page.end(), attr), end; it != end; ++it)
    sources.push_back((*it)[1].str() + "=" + (*it)[2].str());
  // Comparing the whole list fixes the number and the order of the references, not just their
  // presence.
  EXPECT_EQ(sources, (std::vector<std::string>{"src=logo-light.svg", "src=logo-dark.svg"}));
  EXPECT_EQ(count(page, "<img"), 2u);
  // The tag is left open so that one with attributes is counted too.
  EXPECT_EQ(count(page, "<script"), 1u);
  EXPECT_EQ(count(page, "<style"), 1u);
}

// A logo with its colour values blanked out.
std::string without_colours(const std::string& svg) {
  // Only six-digit hex colours are blanked. A short form such as #FFF would stay in the text and
  // show up as a difference between the two logos.
  static const std::regex colour(R"re(#[0-9A-Fa-f]{6}\b|rgba\([^)]*\)|fill-opacity="[^"]*")re");
  return std::regex_replace(svg, colour, "C");
}

TEST(SplashLogos, SelfContainedSquareImagesThatDifferOnlyInColour) {
  std::string light = served("/logo-light.svg");
  std::string dark = served("/logo-dark.svg");
  ASSERT_FALSE(light.empty());
  ASSERT_FALSE(dark.empty());
  for (const std::string* svg : {&light, &dark}) {
    std::smatch root;
    ASSERT_TRUE(std::regex_search(*svg, root, std::regex("<svg[^>]*>")));
    // The viewBox sets the square shape, and with no width or height on the root the page's styles
    // decide the size.
    EXPECT_NE(root.str().find("viewBox=\"0 0 100 100\""), std::string::npos) << root.str();
    EXPECT_EQ(root.str().find("width="), std::string::npos) << root.str();
    EXPECT_EQ(root.str().find("height="), std::string::npos) << root.str();
    // References stay inside the file.
    std::regex ref(R"re(href="([^"]*)"|url\(([^)]*)\))re");
    for (std::sregex_iterator it(svg->begin(), svg->end(), ref), end; it != end; ++it) {
      // Each match fills one of the two groups: href="#a" the first, url(#a) the second.
      std::string target = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      // An empty target fails as well, since it has no # at its start.
      EXPECT_EQ(target.rfind('#', 0), 0u) << target;
    }
    EXPECT_EQ(svg->find("<image"), std::string::npos);
    EXPECT_EQ(svg->find("<text"), std::string::npos);
  }
  EXPECT_EQ(without_colours(light), without_colours(dark));
  // Guards against the same file being embedded under both keys, which the comparison above would
  // accept.
  EXPECT_NE(light, dark);
}

TEST(SplashLogos, EachCarriesItsSchemeColours) {
  struct Case {
    const char* key;
    std::vector<std::string> colours;
  };
  const Case cases[] = {
      {"/logo-light.svg",
       {"#FFFFFF", "#EDEDEF", "#1D1D1F", "fill-opacity=\".09\"", "rgba(0,0,0,0.08)"}},
      {"/logo-dark.svg",
       {"#2E2E30", "#18181A", "#F5F5F7", "fill-opacity=\".13\"", "rgba(255,255,255,0.1)"}},
  };
  // This only asks that each colour occurs somewhere in the file; which shape uses it is not
  // checked.
  for (const Case& c : cases) {
    std::string svg = served(c.key);
    for (const std::string& colour : c.colours)
      EXPECT_NE(svg.find(colour), std::string::npos) << c.key << " lacks " << colour;
  }
}

}  // namespace
