// The installed program among the desktop's associations: `cmake --install` into a staging
// folder whose share/ the desktop reads (XDG_DATA_DIRS), with a probe in the shell's place
// that answers the default-program question with the shell's own code. GIO reads the
// associations once per process, so every answer comes from a fresh probe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "support/x11_tools.hpp"

using namespace veldra_test;
namespace fs = std::filesystem;

namespace {

// The types of Veldra's documents with the five extensions the question is about.
const char* const MAIN_TYPES[] = {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "text/markdown",
    "application/x-veldra-mm",
};

class InstalledAssociations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = run_command("DESTDIR='" + (dir_ / "root").string() +
                         "' '" VELDRA_CMAKE_COMMAND "' --install '" VELDRA_BUILD_DIR
                         "' --prefix /usr 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    auto mime =
        run_command("update-mime-database '" + (usr() / "share" / "mime").string() + "' 2>&1");
    ASSERT_EQ(mime.status, 0) << mime.out;
  }

  fs::path usr() { return dir_ / "root" / "usr"; }
  fs::path shell() { return usr() / "libexec" / "veldra" / "veldra-desktop"; }

  // A desktop of this staging folder only: no desktop-specific lists, no system-wide choices.
  std::string desktop_env() {
    const char* path = getenv("PATH");
    return "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION "
           "-u GNOME_DESKTOP_SESSION_ID XDG_DATA_DIRS='" +
           (usr() / "share").string() + ":/usr/share' XDG_DATA_HOME='" + (dir_ / "data").string() +
           "' XDG_CONFIG_HOME='" + (dir_ / "config").string() + "' XDG_CONFIG_DIRS='" +
           (dir_ / "etc").string() + "' PATH='" + (usr() / "bin").string() + ":" +
           (path ? path : "/usr/bin:/bin") + "' ";
  }

  // The probe's reply to action, started as the desktop entry starts the program.
  nlohmann::json probe(const std::string& action, const fs::path& program = {}) {
    const fs::path started = program.empty() ? usr() / "bin" / "veldra-desktop" : program;
    auto r = run_command(desktop_env() + "'" + started.string() + "' " + action + " 2>/dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    return nlohmann::json::parse(r.out, nullptr, false);
  }

  CommandResult xdg_mime(const std::string& args) {
    return run_command(desktop_env() + "xdg-mime " + args + " 2>&1");
  }

  TempDir dir_;
};

}  // namespace

TEST_F(InstalledAssociations, TheEntryBecomesTheDefaultProgramOfTheFiveTypes) {
  fs::copy_file(fs::path(VELDRA_BUILD_DIR) / "fixtures" / "default_app_probe", shell(),
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(probe("status")["isDefault"], false);
  EXPECT_EQ(probe("ask")["ask"], true);

  std::string all_but_last;
  for (std::size_t i = 0; i + 1 < std::size(MAIN_TYPES); ++i)
    all_but_last += std::string(" ") + MAIN_TYPES[i];
  auto set = xdg_mime("default veldra-desktop.desktop" + all_but_last);
  ASSERT_EQ(set.status, 0) << set.out;
  // Mind maps still open with another program.
  EXPECT_EQ(probe("status")["isDefault"], false);

  set = xdg_mime(std::string("default veldra-desktop.desktop ") + MAIN_TYPES[4]);
  ASSERT_EQ(set.status, 0) << set.out;
  for (const char* type : MAIN_TYPES)
    EXPECT_EQ(xdg_mime(std::string("query default ") + type).out, "veldra-desktop.desktop") << type;
  EXPECT_EQ(probe("status")["isDefault"], true);
  EXPECT_EQ(probe("ask")["ask"], false);
  // Started by its own path instead of the link in bin/, it is the same program.
  EXPECT_EQ(probe("status", shell())["isDefault"], true);
}

TEST_F(InstalledAssociations, TheChooserIsInstalledBesideTheShell) {
  const fs::path chooser = shell().parent_path() / "veldra-open-with";
  struct stat st {};
  ASSERT_EQ(stat(chooser.c_str(), &st), 0) << chooser;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}
