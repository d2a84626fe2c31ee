/*
 * Feeds JSON text to parse_release_manifest and checks what a good manifest yields and that
 * damaged ones are refused. One helper builds a valid document; the tests dump it, or a changed
 * copy of it, back to text, so the parser starts from characters and not from a json value. The
 * faults are small functions in a table, run one at a time.
 */
#include "update/release_manifest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace veldra_desktop;
using nlohmann::json;

namespace {

// Returned by value, so a test may spoil its copy freely. The two platform entries differ in url
// and signature, so reading the wrong one shows.
json good_manifest() {
  return {{"version", "0.1.9"},
          {"notes", "Faster start."},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms",
           {{"linux-x86_64", {{"url", "https://example.test/r.tar.gz"}, {"signature", "c2ln"}}},
            {"windows-x86_64", {{"url", "https://example.test/r.exe"}, {"signature", "b3Ro"}}}}}};
}

}  // namespace

// The expected url and signature are those of the linux-x86_64 entry, so this test holds only in a
// build for that platform.
TEST(ReleaseManifest, ReadsTheReleaseOfThisPlatform) {
  auto r = parse_release_manifest(good_manifest().dump());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version_text, "0.1.9");
  EXPECT_EQ(r->version, (SemVer{0, 1, 9, "", ""}));
  EXPECT_EQ(r->notes, "Faster start.");
  EXPECT_EQ(r->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(r->url, "https://example.test/r.tar.gz");
  EXPECT_EQ(r->signature, "c2ln");

  // The optional fields may be absent or null: notes is erased, pub_date is set to null, and both
  // must come back as nullopt.
  json bare = good_manifest();
  bare.erase("notes");
  bare["pub_date"] = nullptr;
  auto b = parse_release_manifest(bare.dump());
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->notes, std::nullopt);
  EXPECT_EQ(b->pub_date, std::nullopt);
}

TEST(ReleaseManifest, EveryWrongShapeIsAnError) {
  const std::string platform = RELEASE_PLATFORM;
  struct Case {
    std::string name;
    std::function<void(json&)> spoil;
  };
  // Reaches the nested entry in one step, for example /platforms/linux-x86_64.
  const json::json_pointer entry("/platforms/" + platform);
  const Case cases[] = {
      {"not an object", [](json& m) { m = json::array({m}); }},
      {"no version", [](json& m) { m.erase("version"); }},
      {"version a number", [](json& m) { m["version"] = 19; }},
      {"version no semantic version", [](json& m) { m["version"] = "0.1"; }},
      {"version with a v", [](json& m) { m["version"] = "v0.1.9"; }},
      {"notes a number", [](json& m) { m["notes"] = 1; }},
      {"notes a list", [](json& m) { m["notes"] = json::array({"a"}); }},
      {"pub_date a number", [](json& m) { m["pub_date"] = 20261201; }},
      {"no platforms", [](json& m) { m.erase("platforms"); }},
      {"platforms a list", [](json& m) { m["platforms"] = json::array(); }},
      {"no entry for this platform", [&](json& m) { m["platforms"].erase(platform); }},
      {"entry a string", [&](json& m) { m[entry] = "https://example.test/r.tar.gz"; }},
      {"no url", [&](json& m) { m[entry].erase("url"); }},
      {"url a number", [&](json& m) { m[entry]["url"] = 5; }},
      {"url empty", [&](json& m) { m[entry]["url"] = ""; }},
      {"no signature", [&](json& m) { m[entry].erase("signature"); }},
      {"signature null", [&](json& m) { m[entry]["signature"] = nullptr; }},
      {"signature an object", [&](json& m) { m[entry]["signature"] = json::object(); }},
  };
  for (const auto& c : cases) {
    json m = good_manifest();
    c.spoil(m);
    auto r = parse_release_manifest(m.dump());
    EXPECT_FALSE(r) << c.name;
  }
  // Written by hand, because dump() can't produce an unclosed object or empty text.
  EXPECT_FALSE(parse_release_manifest("{\"version\": \"0.1.9\""));
  EXPECT_FALSE(parse_release_manifest(""));
}
