/*
 * Checks how the interface language is chosen: a stored choice comes first, then the system's
 * language tag, which is itself derived from the locale variables of the environment. The three
 * steps are tested apart, so a failure points at the step that broke.
 */
#include <gtest/gtest.h>

#include "app/app_main.hpp"
#include "os/os.hpp"

using namespace veldra_desktop;

TEST(Language, StoredChoiceThenSystemLanguage) {
  struct Case {
    std::string stored;
    std::optional<std::string> system;
    bool english;
  };
  // Only an exact name decides: "english" and " English" fall through to the system tag. There any
  // case of "zh" gives Chinese, another tag, even an empty one, gives English, and no tag at all
  // gives Chinese.
  const Case cases[] = {
      {"English", "zh-CN", true},
      {"简体中文", "en-US", false},
      {"english", "zh-CN", false},
      {"auto", "en-US", true},
      {"", std::nullopt, false},
      {"", "zh-CN", false},
      {"", "ZH-TW", false},
      {"", "zh-Hans-CN", false},
      {"", "en-US", true},
      {"", "ja-JP", true},
      {"", "", true},
      {"", "z", true},
      {" English", "zh-CN", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_english(c.stored, c.system), c.english)
        << c.stored << " / " << c.system.value_or("(none)");
}

TEST(Language, LocaleTags) {
  EXPECT_EQ(os::locale_tag("zh_CN.UTF-8"), "zh-CN");
  EXPECT_EQ(os::locale_tag("en_US.UTF-8@euro"), "en-US");
  EXPECT_EQ(os::locale_tag("fr"), "fr");
  EXPECT_EQ(os::locale_tag("C"), std::nullopt);
  EXPECT_EQ(os::locale_tag("C.UTF-8"), std::nullopt);
  EXPECT_EQ(os::locale_tag("POSIX"), std::nullopt);
  EXPECT_EQ(os::locale_tag(""), std::nullopt);
}

TEST(Language, SystemLanguageFromTheEnvironment) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::optional<std::string> tag;
  };
  // LANGUAGE wins with its first entry, zh_TW. In the second row LC_ALL is "C", which names no
  // language, so the search goes on to LC_MESSAGES. The last row leaves all four variables unset.
  const Case cases[] = {
      {"zh_TW:en", "en_US.UTF-8", nullptr, nullptr, "zh-TW"},
      {nullptr, "C", "ja_JP.UTF-8", "en_US.UTF-8", "ja-JP"},
      {"", nullptr, nullptr, "zh_CN.UTF-8", "zh-CN"},
      {nullptr, nullptr, nullptr, "POSIX", std::nullopt},
      {nullptr, nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    auto set = [](const char* name, const char* v) {
      if (v)
        setenv(name, v, 1);
      else
        unsetenv(name);
    };
    set("LANGUAGE", c.language);
    set("LC_ALL", c.lc_all);
    set("LC_MESSAGES", c.lc_messages);
    set("LANG", c.lang);
    EXPECT_EQ(os::system_language(), c.tag) << (c.lang ? c.lang : "");
  }
}
