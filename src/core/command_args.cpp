/*
 * Reads typed arguments of one command and remembers the first failure. Every reader returns none
 * once an error is set, so a handler can read several arguments in a row and the message still
 * names the first bad one.
 */
#include "core/command_args.hpp"

namespace veldra_desktop {

const nlohmann::json* CommandArgs::find(const char* key) {
  if (error_) return nullptr;
  // Arguments that are no object hold no keys.
  auto it = args_.is_object() ? args_.find(key) : args_.end();
  if (it == args_.end()) {
    error_ = "invalid args `" + std::string(key) + "` for command `" + cmd_ + "`: command " + cmd_ +
             " missing required key " + key;
    return nullptr;
  }
  return &*it;
}

// The readers call this only after find succeeded, which means no earlier error is overwritten.
void CommandArgs::fail(const char* key, const char* expected) {
  error_ =
      "invalid args `" + std::string(key) + "` for command `" + cmd_ + "`: expected " + expected;
}

std::optional<std::string> CommandArgs::string(const char* key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    fail(key, "a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<std::optional<std::string>> CommandArgs::optional_string(const char* key) {
  // Checked before the absent-key case, which would otherwise report success after an earlier
  // failure.
  if (error_) return std::nullopt;
  if (args_.is_object()) {
    auto it = args_.find(key);
    // The outer optional tells success, the inner one presence: a missing key or null gives a
    // filled outer and an empty inner, while the number 5 fails in string() below.
    if (it == args_.end() || it->is_null()) return std::optional<std::string>();
  }
  auto s = string(key);
  if (!s) return std::nullopt;
  return std::optional<std::string>(std::move(*s));
}

std::optional<double> CommandArgs::number(const char* key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) {
    fail(key, "a number");
    return std::nullopt;
  }
  return v->get<double>();
}

std::optional<bool> CommandArgs::boolean(const char* key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    fail(key, "a boolean");
    return std::nullopt;
  }
  return v->get<bool>();
}

}  // namespace veldra_desktop
