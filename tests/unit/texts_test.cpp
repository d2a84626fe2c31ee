/*
 * Checks the lookup that turns the interface's Chinese texts into English. The Chinese text is
 * itself the key, so a miss can return the argument unchanged. The tests cover the table's keys,
 * exact matching, rows holding the download page, and which memory the returned view points into.
 */
#include "core/texts.hpp"

#include <gtest/gtest.h>

#include <set>

#include "config/app_config.hpp"

using namespace veldra_desktop;

TEST(Texts, TableHasUniqueKeys) {
  std::set<std::string_view> keys;
  for (const auto& row : translations()) EXPECT_TRUE(keys.insert(row.zh).second) << row.zh;
  // Fails when a row is added or dropped, so the number has to change with the table.
  EXPECT_EQ(keys.size(), 79u);
}

TEST(Texts, ChineseInterfaceReturnsEveryTextUnchanged) {
  for (const auto& row : translations()) EXPECT_EQ(tr(false, row.zh), row.zh);
  EXPECT_EQ(tr(false, "Settings"), "Settings");
}

TEST(Texts, EnglishInterfaceMatchesWholeKeysOnly) {
  // A text with a detail appended, such as "boom", misses, so a prefix has to be translated before
  // anything is joined to it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"设置", "Settings"},
      {"设置…", "Settings…"},
      {"打开", "Open"},
      {"打开…", "Open…"},
      {"关于 Veldra", "About Veldra"},
      {"关于  Veldra", "关于  Veldra"},
      {"设置 ", "设置 "},
      {"Settings", "Settings"},
      {"", ""},
      {"无法打开编辑器：", "Couldn’t open the editor: "},
      {"无法打开编辑器：boom", "无法打开编辑器：boom"},
      {"文档引擎未能启动：", "The document engine couldn’t start: "},
      {"✦ AI 助手", "✦ Assistant"},
  };
  for (const auto& [zh, en_text] : cases) EXPECT_EQ(tr(true, zh), en_text) << zh;
}

TEST(Texts, DownloadRowsEmbedTheConfiguredPage) {
  std::string zh = std::string("请稍后再试，或前往 ") + DOWNLOAD_PAGE + " 下载最新版本。";
  EXPECT_EQ(tr(true, zh), std::string("Try again later, or download the latest version from ") +
                              DOWNLOAD_PAGE + ".");
  std::string other = "请稍后再试，或前往 https://elsewhere.invalid 下载最新版本。";
  EXPECT_EQ(tr(true, other), other);
}

TEST(Texts, ReturnsAViewOfStaticTextOrOfTheArgument) {
  std::string key = "存储";
  auto out = tr(true, key);
  EXPECT_NE(out.data(), key.data());
  std::string unknown = "未命名";
  // On a miss the view points into the argument and is valid only as long as that string.
  EXPECT_EQ(tr(true, unknown).data(), unknown.data());
}
