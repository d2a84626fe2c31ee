/*
 * Pins the values that build_app_config produces: the main window template, the version in its
 * several forms, the updater settings and the shape of the public key. Most expectations are
 * literal values, so a deliberate change to the configuration, such as a new version number, has
 * to be made here as well.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "update/update_http.hpp"

using namespace veldra_desktop;

TEST(AppConfig, MainTemplateAndRecord) {
  AppContext ctx = build_app_config(splash_assets());
  const AppConfig& c = ctx.config;
  EXPECT_EQ(c.product_name, "Veldra");
  EXPECT_EQ(c.version, "0.1.8");
  // ASSERT rather than EXPECT, because the next line indexes the list and must not run when it is
  // empty.
  ASSERT_EQ(c.window_templates.size(), 1u);
  const auto& t = c.window_templates[0];
  EXPECT_EQ(t.label, "main");
  EXPECT_FALSE(t.create);
  EXPECT_EQ(t.title, "Veldra");
  EXPECT_EQ(t.width, 1280);
  EXPECT_EQ(t.height, 820);
  EXPECT_EQ(t.min_width, 760);
  EXPECT_EQ(t.min_height, 480);
  EXPECT_FALSE(t.decorations);
  EXPECT_TRUE(t.resizable && t.visible && t.focused && t.file_drop);
  EXPECT_FALSE(t.position.has_value());
  EXPECT_EQ(t.url, "index.html");
  EXPECT_EQ(c.security.capabilities, (std::vector<std::string>{"default", "veldra-win-shell"}));
  EXPECT_EQ(c.external_bins, std::vector<std::string>{"binaries/veldra"});
  EXPECT_EQ(c.bundle_icons.front(), "icons/windows/icon.ico");
  // The identifier is reverse-domain form.
  EXPECT_NE(c.identifier.find('.'), std::string::npos);
}

// The version exists as text, as a parsed SemVer and inside the user agent; comparing them with
// each other catches a release where only one was raised.
TEST(AppConfig, VersionTextAndSemanticVersionAgree) {
  AppContext ctx = build_app_config(splash_assets());
  EXPECT_EQ(ctx.package.version, (SemVer{0, 1, 8, "", ""}));
  EXPECT_EQ(ctx.package.version.text(), ctx.config.version);
  EXPECT_EQ(app_version(ctx), "0.1.8");
  EXPECT_EQ(ctx.package.package_name, "veldra-desktop");
  // One version text: the build's, which the user agent carries too.
  EXPECT_EQ(std::string(UPDATE_USER_AGENT), "Veldra/" + app_version(ctx));
}

TEST(AppConfig, ParseSemver) {
  EXPECT_EQ(parse_semver("1.2.3-rc.1+b5"), (SemVer{1, 2, 3, "rc.1", "b5"}));
  // Each entry breaks one rule: too few or too many numbers, a part that is not a number, a
  // leading zero, a minus sign, or a "-" or "+" with nothing after it.
  for (const char* bad :
       {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3+", "-1.2.3", "1.2.3.4"})
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

TEST(AppConfig, UpdaterBlock) {
  AppContext ctx = build_app_config(splash_assets());
  const auto& u = ctx.config.plugin_settings.at("updater");
  // nlohmann::json keeps object keys sorted, so the expected list is alphabetical. Comparing the
  // whole list makes any added or dropped setting fail the test.
  std::vector<std::string> keys;
  for (auto& [k, v] : u.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion",
                                            "uiEndpoints", "windows"}));
  EXPECT_FALSE(u.contains("dangerousInsecureTransportProtocol"));
  // Reads the absent key with a default of false, so leaving it out gives the same result as
  // switching it off.
  EXPECT_EQ(u.value("dangerousInsecureTransportProtocol", false), false);
  EXPECT_EQ(u["requireSignedVersion"], true);
  EXPECT_EQ(u["windows"], nlohmann::json({{"installMode", "quiet"}}));
  ASSERT_EQ(u["endpoints"].size(), 2u);
  ASSERT_EQ(u["uiEndpoints"].size(), 2u);
  for (const auto& list : {u["endpoints"], u["uiEndpoints"]})
    for (const auto& e : list) EXPECT_TRUE(e.get<std::string>().starts_with("https://")) << e;
  EXPECT_TRUE(u["endpoints"][0].get<std::string>().ends_with("/updates/windows/latest.json"));
  EXPECT_TRUE(
      u["endpoints"][1].get<std::string>().ends_with("/releases/latest/download/latest.json"));
  EXPECT_TRUE(u["uiEndpoints"][0].get<std::string>().ends_with("/updates/ui/ui.json"));
  EXPECT_TRUE(
      u["uiEndpoints"][1].get<std::string>().ends_with("/releases/latest/download/ui.json"));
}

// Unwraps two layers of base64: the setting encodes a whole minisign key file, and the second line
// of that file encodes the key itself.
TEST(AppConfig, PublicKeyIsAMinisignKeyText) {
  AppContext ctx = build_app_config(splash_assets());
  std::string b64 = ctx.config.plugin_settings["updater"]["pubkey"];
  // Base64 turns 3 bytes into 4 characters, so 152 characters are 38 groups, or 114 bytes without
  // padding. That is the exact size of the buffer below.
  ASSERT_EQ(b64.size(), 152u);
  std::string text(114, '\0');
  size_t len = 0;
  ASSERT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), b64.data(),
                        b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  ASSERT_EQ(len, 114u);
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(text.starts_with("untrusted comment: "));
  std::string key_line = text.substr(nl + 1);
  // 56 characters of base64 and the closing newline; the 56 characters decode to 14 times 3, or 42
  // bytes.
  ASSERT_EQ(key_line.size(), 57u);
  EXPECT_EQ(key_line.back(), '\n');
  unsigned char key[42];
  // The length 56 leaves out the newline: with no characters to ignore and no end pointer,
  // sodium_base642bin fails on anything that is not base64.
  ASSERT_EQ(sodium_base642bin(key, sizeof key, key_line.data(), 56, nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(len, 42u);
  EXPECT_EQ(key[0], 'E');  // algorithm tag "Ed"
  EXPECT_EQ(key[1], 'd');
}
