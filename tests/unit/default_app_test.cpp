/*
 * These tests cover the pieces behind making the program the default for its file types: the list
 * of extensions, the comparison of executable paths, and the order in which desktop settings
 * programs are tried. All of them work on plain values, and no settings program is started.
 */
#include "default_app/default_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "os/os.hpp"

using namespace veldra_desktop;

TEST(DefaultApp, TypesAreTheFiveExtensionsDotted) {
  EXPECT_EQ(dotted_extensions(),
            (std::vector<std::string>{".docx", ".xlsx", ".pptx", ".md", ".mm"}));
}

TEST(DefaultApp, ExecutablePathsCompareIgnoringOnlyAsciiCase) {
  // Upper and lower case ASCII letters differ by 0x20, but so do @ (0x40) and ` (0x60), and the
  // bytes 84 and A4 in the non-ASCII case. Only real letters may be folded.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/usr/libexec/veldra/veldra-desktop", "/usr/libexec/veldra/veldra-desktop", true},
      {"/USR/LibExec/Veldra/VELDRA-desktop", "/usr/libexec/veldra/veldra-desktop", true},
      {"/usr/libexec/veldra/veldra-desktop", "/usr/libexec/veldra/veldra-desktop2", false},
      {"/usr/libexec/veldra/veldra-desktop", "\"/usr/libexec/veldra/veldra-desktop\"", false},
      {"/usr/libexec/veldra/veldra-desktop", "/usr/libexec/veldra/veldra_desktop", false},
      // Same length, differing in a non-ASCII letter's case (Ä, ä).
      {"/opt/\xC3\x84/veldra", "/opt/\xC3\xA4/veldra", false},
      // Bytes that a bit trick would fold together: @ and `, [ and {, ^ and ~.
      {"/opt/a@", "/opt/a`", false},
      {"/opt/[x]", "/opt/{x}", false},
      {"/opt/^", "/opt/~", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_executable_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    // Swapping the arguments must not change the answer.
    EXPECT_EQ(same_executable_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(DefaultApp, SettingsOfTheCurrentDesktopComeFirst) {
  const auto all = os::default_apps_settings_commands("");
  ASSERT_FALSE(all.empty());
  auto names = [](const std::vector<os::SettingsCommand>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(c.program);
    return out;
  };
  // The desktop value is a list separated by colons, and each name is matched whole. "GNOMEX" is
  // therefore not GNOME, and KDE decides.
  const struct {
    const char* desktop;
    const char* first;
  } cases[] = {
      {"", "gnome-control-center"},
      {"ubuntu:GNOME", "gnome-control-center"},
      {"KDE", "systemsettings"},
      {"XFCE", "xfce4-mime-settings"},
      {"X-Cinnamon", "gnome-control-center"},
      {"GNOMEX:KDE", "systemsettings"},
  };
  auto sorted = [&](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  for (const auto& c : cases) {
    const auto ordered = os::default_apps_settings_commands(c.desktop);
    EXPECT_EQ(ordered.front().program, c.first) << c.desktop;
    // Sorting both sides shows that the desktop only changes the order: no command is lost or
    // added.
    EXPECT_EQ(sorted(names(ordered)), sorted(names(all))) << c.desktop;
  }
  EXPECT_EQ(all.front().args, std::vector<std::string>{"default-apps"});
}
