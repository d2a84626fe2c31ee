/*
 * Gives each test its own program folder inside one temporary folder and starts the shell from
 * there, so the binaries, interface, data and documents of a test stay together. SetUp must have
 * copied the programs before launch can start them.
 */
#include "support/shell_program.hpp"

#include <cstdlib>

namespace veldra_test {
namespace fs = std::filesystem;

void ShellProgramTest::SetUp() {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  fs::create_directories(dir_ / "bin");
  for (const char* program : {"veldra-desktop", "veldra"})
    fs::copy_file(fs::path(VELDRA_BIN_DIR) / program, dir_ / "bin" / program);
}

void ShellProgramTest::use_ui(const fs::path& source) {
  fs::copy(source, dir_ / "bin" / "ui", fs::copy_options::recursive);
}

std::unique_ptr<Program> ShellProgramTest::launch(const std::vector<std::string>& args,
                                                  std::map<std::string, std::string> env) {
  return launch_shell_in_english(dir_ / "bin", args, dir_ / "data", std::move(env));
}

std::string ShellProgramTest::doc(const std::string& folder, const std::string& name) {
  write_file(dir_ / "docs" / folder / name, "# " + name);
  // canonical fails on a path that does not exist, so the file is written first.
  return fs::canonical(dir_ / "docs" / folder / name).string();
}

}  // namespace veldra_test
