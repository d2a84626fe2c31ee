/*
 * Starts the shell on prepared data and checks what start-up leaves behind: the windows, the
 * theme, the language, the stored settings and the recent paths. A test first sets its environment
 * variables, data files or arguments, then calls start(), and afterwards looks at the runtime's
 * record of windows and scripts and at the shared state behind lock_state. Damaged or unusable
 * input has to end in empty values and an open window, not in a failed start.
 */
#include <gtest/gtest.h>

#include "core/data_files.hpp"
#include "core/state.hpp"
#include "documents/documents.hpp"
#include "support/shell_fixture.hpp"
#include "update/update_threads.hpp"

using namespace veldra_desktop;
using veldra_test::ShellTest;
using veldra_test::write_file;

namespace {

bool has_eval(const std::vector<std::string>& evals, const std::string& needle) {
  for (const auto& e : evals)
    if (e.find(needle) != std::string::npos) return true;
  return false;
}

// The text goes into the script unescaped, so it must hold no double quote or backslash.
std::string status_script(const std::string& text) {
  return "document.getElementById('status').textContent = \"" + text + "\";";
}

}  // namespace

using Startup = ShellTest;

TEST_F(Startup, NoDocumentsOpensMainOneOnDrafts) {
  // These three take precedence over LANG, so they are cleared to let LANG alone decide.
  unsetenv("LANGUAGE");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "zh_CN.UTF-8", 1);
  ASSERT_TRUE(start());
  auto windows = rt().windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]->label(), "main-1");
  auto st = rt().state("main-1");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->title, "Drafts");
  EXPECT_EQ(st->size, (runtime::PhysicalSize{1280, 820}));
  EXPECT_FALSE(st->tmpl.decorations);
  EXPECT_EQ(st->tmpl.min_width, 760);
  EXPECT_EQ(st->tmpl.min_height, 480);
  ASSERT_FALSE(st->init_scripts.empty());
  // The object's keys stand in alphabetical order, so the script can be compared as text.
  // zh_CN.UTF-8 shows up as zh in "lang" and as zh-CN in the system language.
  EXPECT_TRUE(st->init_scripts[0].starts_with(
      "window.__VELDRA_NATIVE__ = {\"kind\":\"main\",\"lang\":\"zh\",\"opaque\":false,"
      "\"store\":{},\"uiBuild\":null,\"updater\":true,\"version\":\"0.1.8\"};\n"
      "window.__VELDRA_SYS_LANG = \"zh-CN\";\n"))
      << st->init_scripts[0].substr(0, 300);
  EXPECT_EQ(st->init_scripts.size(), 1u);

  auto state = lock_state(app());
  ASSERT_EQ(state->windows.count("main-1"), 1u);
  EXPECT_TRUE(paths_equal(state->windows["main-1"].root, data("Drafts")));
  EXPECT_TRUE(std::filesystem::is_directory(data("Drafts")));
  EXPECT_FALSE(app().ENGLISH_UI.load());
}

TEST_F(Startup, ThemeIsAppliedAlsoWhenFollowingTheSystem) {
  ASSERT_TRUE(start());
  // A theme of nullopt could also mean that none was ever applied, so both are checked.
  EXPECT_TRUE(rt().theme_set());
  EXPECT_EQ(rt().theme(), std::nullopt);
}

TEST_F(Startup, StoredSettingsChooseThemeAndLanguage) {
  // The system language is Chinese, so English can only come from the stored setting.
  setenv("LANG", "zh_CN.UTF-8", 1);
  write_json_file(data("web-storage.json"),
                  {{"veldra-settings", "{\"theme\":\"dark\",\"lang\":\"English\"}"}});
  ASSERT_TRUE(start());
  EXPECT_TRUE(app().ENGLISH_UI.load());
  EXPECT_EQ(rt().theme(), runtime::Theme::Dark);
  auto st = rt().state("main-1");
  ASSERT_TRUE(st);
  EXPECT_NE(st->init_scripts[0].find("\"lang\":\"en\""), std::string::npos);
  EXPECT_NE(st->init_scripts[0].find(
                "\"store\":{\"veldra-settings\":\"{\\\"theme\\\":\\\"dark\\\",\\\"lang\\\":"
                "\\\"English\\\"}\"}"),
            std::string::npos)
      << st->init_scripts[0].substr(0, 300);
  // Without an interface folder the status line says so, in English.
  EXPECT_TRUE(
      has_eval(rt().evals("main-1"),
               status_script("Veldra’s interface files are missing. Please reinstall Veldra.")));
}

TEST_F(Startup, DamagedFilesReadAsEmpty) {
  struct Case {
    const char* storage;
    const char* recent;
    size_t recent_count;
  };
  // An array in place of the object, or an object cut short, gives empty storage. Of the list 1,
  // path, null only the path is kept, and a byte order mark before a sound list makes it read as
  // empty.
  const Case cases[] = {
      {"[\"veldra-settings\"]", "{\"a\": 1}", 0},
      {"{\"veldra-settings\": ", "[1, \"/x/a.md\", null]", 1},
      {"", "\xEF\xBB\xBF[\"/x/a.md\"]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storage);
    write_file(data("web-storage.json"), c.storage);
    write_file(data("recent.json"), c.recent);
    end_start();
    ASSERT_TRUE(start());
    auto state = lock_state(app());
    EXPECT_TRUE(state->web_storage.empty());
    EXPECT_EQ(state->recent.size(), c.recent_count);
  }
}

TEST_F(Startup, FifteenRecentPathsAreKeptAsStored) {
  nlohmann::json list = nlohmann::json::array();
  // i % 5 gives five paths three times over, so a count of 15 shows that loading merges no
  // duplicates.
  for (int i = 0; i < 15; ++i) list.push_back("/docs/" + std::to_string(i % 5) + ".md");
  write_json_file(data("recent.json"), list);
  ASSERT_TRUE(start());
  auto state = lock_state(app());
  EXPECT_EQ(state->recent.size(), 15u);
}

TEST_F(Startup, ArgumentsThatAreNoDocumentsAreDropped) {
  write_file(root_ / "docs" / "a.exe", "x");
  // A folder with a document's extension, so the name alone cannot decide.
  std::filesystem::create_directories(root_ / "docs" / "folder.md");
  ASSERT_TRUE(start({(root_ / "docs" / "a.exe").string(), (root_ / "docs" / "missing.md").string(),
                     (root_ / "docs" / "folder.md").string()}));
  auto windows = rt().windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(rt().state("main-1")->title, "Drafts");
}

TEST_F(Startup, UnusableDataFolderStillOpensAWindow) {
  write_file(root_ / "blocked", "a file where the data folder should be");
  veldra_test::use_data_home(root_ / "blocked");
  ASSERT_TRUE(start());
  EXPECT_EQ(rt().windows().size(), 1u);
  EXPECT_EQ(rt().state("main-1")->title, "Drafts");
}

TEST_F(Startup, HostileNestingInTheSettingsFileStartsWithEmptySettings) {
  // The brackets balance, so only the depth is unusual. Neither file holds a string as a value.
  write_file(data("web-storage.json"),
             "{\"veldra-settings\": " + std::string(20000, '[') + std::string(20000, ']') + "}");
  write_file(data("recent.json"), std::string(50000, '[') + std::string(50000, ']'));
  ASSERT_TRUE(start());
  auto state = lock_state(app());
  EXPECT_TRUE(state->web_storage.empty());
  EXPECT_TRUE(state->recent.empty());
  EXPECT_EQ(state->windows.size(), 1u);
}
