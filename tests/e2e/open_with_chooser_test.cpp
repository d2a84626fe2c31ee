// The open-with chooser under X: it lists the type's default application first, selected,
// and opens the file with the application picked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "support/x11_tools.hpp"

using namespace veldra_test;
namespace fs = std::filesystem;

TEST(OpenWithChooser, OpensTheFileWithTheApplicationPicked) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  TempDir dir;
  const fs::path viewer = dir / "bin" / "test-viewer";
  const fs::path args = dir / "viewer.args";
  write_file(viewer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + ".tmp' && mv '" +
                         args.string() + ".tmp' '" + args.string() + "'\n");
  chmod(viewer.c_str(), 0755);
  write_file(dir / "share" / "applications" / "test-viewer.desktop",
             "[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=" + viewer.string() +
                 " %f\nMimeType=application/pdf;\n");
  write_file(dir / "config" / "mimeapps.list",
             "[Default Applications]\napplication/pdf=test-viewer.desktop\n");
  const fs::path file = dir / "docs" / "Scan.pdf";
  write_file(file, "%PDF-1.4\n");

  Program chooser(fs::path(VELDRA_BIN_DIR) / "veldra-open-with", {file.string()},
                  {{"XDG_DATA_DIRS", (dir / "share").string() + ":/usr/share"},
                   {"XDG_DATA_HOME", (dir / "data").string()},
                   {"XDG_CONFIG_HOME", (dir / "config").string()},
                   {"XDG_CONFIG_DIRS", (dir / "etc").string()}});
  auto id = wait_for_window(".", chooser.pid(), std::chrono::seconds(40));
  ASSERT_TRUE(id) << "no chooser window";
  // Return takes the selected entry; until the list is filled it does nothing.
  EXPECT_TRUE(wait_until(
      [&] {
        if (fs::exists(args)) return true;
        run_command("xdotool windowfocus --sync " + *id + " key Return 2>/dev/null");
        return fs::exists(args);
      },
      std::chrono::seconds(40)))
      << "the viewer was never started";
  EXPECT_EQ(read_file(args), file.string() + "\n");
  EXPECT_TRUE(wait_until([&] { return !chooser.running(); }, std::chrono::seconds(20)));
  EXPECT_EQ(chooser.terminate(std::chrono::seconds(1)), 0);
  // The pick is offered first next time, as the desktop's file managers remember it.
  EXPECT_NE(read_file(dir / "config" / "mimeapps.list")
                .find("[Added Associations]\napplication/pdf=test-viewer.desktop;"),
            std::string::npos)
      << read_file(dir / "config" / "mimeapps.list");
}
