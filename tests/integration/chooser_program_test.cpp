// The open-with chooser program refuses what it cannot show: a wrong argument list, a file
// that is not there or not a file, no display. Its dialog is driven in the e2e tests.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/x11_tools.hpp"

using namespace veldra_test;

TEST(ChooserProgram, RefusesWhatItCannotOpen) {
  TempDir dir;
  write_file(dir / "Scan.pdf", "%PDF-1.4");
  const std::string file = (dir / "Scan.pdf").string();
  const struct {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"", 2, "usage"},
      {"'" + file + "' '" + file + "'", 2, "usage"},
      {"'" + (dir / "gone.pdf").string() + "'", 1, "gone.pdf"},
      {"'" + dir.path().string() + "'", 1, "not a file"},
      {"'" + file + "'", 1, "display"},
  };
  for (const auto& c : cases) {
    auto r =
        run_command("env -u DISPLAY -u WAYLAND_DISPLAY '" VELDRA_BIN_DIR "/veldra-open-with' " +
                    c.args + " 2>&1");
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
  }
}
