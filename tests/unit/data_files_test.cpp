#include "main/data_files.hpp"

#include <gtest/gtest.h>

#include "runtime/json_text.hpp"
#include "support/temp_dir.hpp"

using namespace veldra_desktop;
using veldra_test::read_file;
using veldra_test::TempDir;
using veldra_test::write_file;

TEST(ReadJsonFile, EveryProblemReadsAsNull) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* content;
  };
  const Case broken[] = {
      {"empty", ""},
      {"not json", "{\"a\": "},
      {"trailing text", "{} x"},
      {"two values", "{} {}"},
      {"byte order mark", "\xEF\xBB\xBF{}"},
      {"invalid utf8", "\"\xC3\x28\""},
      {"comment", "// hi\n{}"},
  };
  for (const auto& c : broken) {
    write_file(dir / c.name, c.content);
    EXPECT_TRUE(read_json_file(dir / c.name).is_null()) << c.name;
  }
  EXPECT_TRUE(read_json_file(dir / "missing").is_null());
  EXPECT_TRUE(read_json_file(dir.path()).is_null()) << "a folder";

  write_file(dir / "ok", " \n[1, \"x\"]\n ");
  EXPECT_EQ(read_json_file(dir / "ok"), nlohmann::json::parse("[1, \"x\"]"));
}

TEST(WriteJsonFile, WritesThePrettyFormWithSortedKeys) {
  TempDir dir;
  nlohmann::json v = nlohmann::json::object();
  v["version"] = "0.1.8";
  v["kind"] = "new";
  v["notes"] = "中文 \"q\" \\";
  v["empty"] = nlohmann::json::object();
  v["list"] = nlohmann::json::array();
  v["n"] = 42;
  auto file = dir / "a" / "b" / "x.json";
  ASSERT_TRUE(write_json_file(file, v));
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"empty\": {},\n"
            "  \"kind\": \"new\",\n"
            "  \"list\": [],\n"
            "  \"n\": 42,\n"
            "  \"notes\": \"中文 \\\"q\\\" \\\\\",\n"
            "  \"version\": \"0.1.8\"\n"
            "}");
  ASSERT_TRUE(write_json_file(dir / "version.json", {{"version", "0.1.8"}}));
  EXPECT_EQ(read_file(dir / "version.json"), "{\n  \"version\": \"0.1.8\"\n}");
}

TEST(WriteJsonFile, ReplacesWholeAndLeavesNoTemporaryFiles) {
  TempDir dir;
  auto file = dir / "f.json";
  ASSERT_TRUE(write_json_file(file, nlohmann::json::array({std::string(5000, 'x')})));
  ASSERT_TRUE(write_json_file(file, nlohmann::json::array({1})));
  EXPECT_EQ(read_json_file(file), nlohmann::json::array({1}));
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteJsonFile, FailureKeepsTheOldFileAndReportsIt) {
  TempDir dir;
  write_file(dir / "plain", "not a folder");
  EXPECT_FALSE(write_json_file(dir / "plain" / "inner.json", {{"a", 1}}));
  EXPECT_EQ(read_file(dir / "plain"), "not a folder");
}

TEST(StoredSettings, ThemeAndLanguageFromTheSettingsEntry) {
  struct Case {
    nlohmann::json entry;  // value under "veldra-settings"; null = absent
    std::optional<runtime::Theme> theme;
    std::string lang;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, ""},
      {"{\"theme\":\"dark\",\"lang\":\"English\"}", runtime::Theme::Dark, "English"},
      {"{\"theme\":\"light\"}", runtime::Theme::Light, ""},
      {"{\"theme\":\"Dark\"}", std::nullopt, ""},
      {"{\"theme\":\"auto\",\"lang\":123}", std::nullopt, ""},
      {"not json", std::nullopt, ""},
      {"[\"theme\"]", std::nullopt, ""},
      {nlohmann::json::object({{"theme", "dark"}}), std::nullopt, ""},  // not a string
      {"{\"lang\":\"简体中文\"}", std::nullopt, "简体中文"},
  };
  for (const auto& c : cases) {
    WebStorage storage;
    if (!c.entry.is_null()) storage["veldra-settings"] = c.entry;
    storage["veldra-mac"] = "{\"theme\":\"dark\"}";
    EXPECT_EQ(stored_theme(storage), c.theme) << c.entry.dump();
    EXPECT_EQ(stored_language(storage), c.lang) << c.entry.dump();
  }
}

TEST(JsonStringPaths, KeepsOnlyStrings) {
  auto paths =
      json_string_paths(nlohmann::json::parse("[1, \"/a.md\", null, [\"/x\"], \"/b.md\"]"));
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/a.md");
  EXPECT_EQ(paths[1], "/b.md");
  EXPECT_TRUE(json_string_paths(nlohmann::json::array()).empty());
  EXPECT_TRUE(json_string_paths(nlohmann::json::object()).empty());
}

namespace {
// Restores the variables a test changes, so later tests in the process see the real ones.
struct SavedEnv {
  explicit SavedEnv(std::vector<std::string> names) {
    for (auto& n : names) {
      const char* v = getenv(n.c_str());
      saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~SavedEnv() {
    for (auto& [n, v] : saved) {
      if (v)
        setenv(n.c_str(), v->c_str(), 1);
      else
        unsetenv(n.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};
}  // namespace

TEST(AppDataDir, XdgDataHomeElseTemporaryFolder) {
  SavedEnv env({"XDG_DATA_HOME", "HOME", "TMPDIR"});
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(app_data_dir("app.x"), "/data/home/app.x");
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(app_data_dir("app.x"), "/home/ann/.local/share/app.x");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  setenv("TMPDIR", "/tmp/t", 1);
  EXPECT_EQ(app_data_dir("app.x"), "/tmp/t/Veldra");
}

TEST(ReadJsonFile, DeepNestingReadsAsNullAndOrdinaryNestingReads) {
  TempDir dir;
  write_file(dir / "deep.json", std::string(20000, '[') + std::string(20000, ']'));
  EXPECT_TRUE(read_json_file(dir / "deep.json").is_null());
  // Brackets inside strings do not count.
  write_file(dir / "ok.json", "{\"a\": [[\"[[[[[[[[\\\"]]\"]], \"b\": {\"c\": {}}}");
  EXPECT_EQ(read_json_file(dir / "ok.json")["b"],
            nlohmann::json({{"c", nlohmann::json::object()}}));
  EXPECT_TRUE(runtime::json_depth_within(std::string(128, '{'), 128));
  EXPECT_FALSE(runtime::json_depth_within(std::string(129, '['), 128));
}
