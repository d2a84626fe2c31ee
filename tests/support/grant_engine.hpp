// The shell on the in-memory runtime with scripted engines that keep the grant lines they
// are sent, and what tests of documents read back: the windows, their queued and delivered
// documents, and each engine's grants.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/shell_fixture.hpp"

namespace veldra_test {

// Each engine copies its grant lines into bin/grants-<its process id>.txt.
inline constexpr const char* GRANT_ENGINE = "exec cat > \"$(dirname \"$0\")/grants-$$.txt\"";
// Each engine keeps its grant lines in bin/grants-<its folder's name>.txt.
inline constexpr const char* GRANT_ENGINE_BY_FOLDER =
    "exec cat > \"$(dirname \"$0\")/grants-$(basename \"$8\").txt\"";

class GrantEngineTest : public ShellTest {
 protected:
  // A document file under the test folder, by its canonical path.
  std::filesystem::path doc(const std::string& rel);
  // The documents handed to a window's page, as the scripts evaluated.
  std::vector<std::string> opens(const std::string& label);
  // The documents a main window still holds for its page.
  std::vector<std::filesystem::path> pending(const std::string& label);
  // The labels of the main windows, sorted.
  std::vector<std::string> main_labels();
  // The grant lines each engine has received, one text per engine, sorted.
  std::vector<std::string> grant_files();
};

}  // namespace veldra_test
