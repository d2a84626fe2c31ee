// A fresh folder per test, removed afterwards; also points XDG_DATA_HOME at it.
#pragma once

#include <filesystem>
#include <string>

namespace veldra_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Sets XDG_DATA_HOME for this process to dir (the data folder is dir/<identifier>).
void use_data_home(const std::filesystem::path& dir);

}  // namespace veldra_test
