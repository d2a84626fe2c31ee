// The real shell program under X, run from a folder of its own: bin/ holds the shell and the
// stand-in engine, data/ its data home, docs/ the documents a test writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/x11_tools.hpp"

namespace veldra_test {

class ShellProgramTest : public ::testing::Test {
 protected:
  // Skips without a display.
  void SetUp() override;

  // Copies an interface folder to bin/ui.
  void use_ui(const std::filesystem::path& source);
  // Starts the shell in English with these documents; env adds to its environment.
  std::unique_ptr<Program> launch(const std::vector<std::string>& args = {},
                                  std::map<std::string, std::string> env = {});
  // Writes docs/<folder>/<name> holding "# <name>"; its full path.
  std::string doc(const std::string& folder, const std::string& name);
  std::filesystem::path data_dir() const { return dir_ / "data" / "app.veldra.desktop"; }

  TempDir dir_;
};

}  // namespace veldra_test
