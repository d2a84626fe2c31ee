// Everything under a folder, to show that nothing in it changed.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace veldra_test {

// Relative path -> kind and content ("file:<bytes>", "dir", "link:<target>", "other").
std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root);

}  // namespace veldra_test
