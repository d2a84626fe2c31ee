/*
 * Makes and removes a uniquely named folder for one test, and reads or writes whole files in
 * binary mode.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veldra_test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "veldra-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Without the owner's rights on the root folder, remove_all could not list or empty it, so they
  // are added back first. Errors go into ec, because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void use_data_home(const std::filesystem::path& dir) {
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
}

}  // namespace veldra_test
