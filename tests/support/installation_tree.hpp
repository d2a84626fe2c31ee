// Installation trees and release archives of them, for update tests.
#pragma once

#include <filesystem>
#include <string>

namespace veldra_test {

// An installation as `cmake --install` lays it out, with a program that only exits (a copy of
// /bin/true) for the shell and the engine and `marker` in share/veldra/marker.
void make_installation(const std::filesystem::path& root, const std::string& marker);

// A gzip tar of every file, folder and symbolic link under root, named relative to it, with
// their permissions.
std::string pack_folder(const std::filesystem::path& root);

}  // namespace veldra_test
