// Reads a command's named arguments in order; the first that cannot be read ends the call.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace veldra_desktop {

class CommandArgs {
 public:
  CommandArgs(std::string cmd, const nlohmann::json& args) : cmd_(std::move(cmd)), args_(args) {}

  std::optional<std::string> string(const char* key);
  // Absent or null: an engaged optional holding none.
  std::optional<std::optional<std::string>> optional_string(const char* key);
  std::optional<double> number(const char* key);
  std::optional<bool> boolean(const char* key);

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }

 private:
  const nlohmann::json* find(const char* key);
  void fail(const char* key, const char* expected);
  std::string cmd_;
  const nlohmann::json& args_;
  std::optional<std::string> error_;
};

}  // namespace veldra_desktop
