/*
 * Keeps the record of ready and bad packages and picks builds from it. Version and build are
 * stored only in the key, so the choices rest on parsing keys. The pruning functions change just
 * the map in memory; a caller reads, alters and writes back under one lock.
 */
#include "update/ui_package_state.hpp"

#include <algorithm>
#include <charconv>

#include "core/data_files.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

constexpr const char* STATE_FILE = "state.json";

// A value that is not a string matches no mark, and the type test keeps get_ref from being used on
// it.
bool is(const nlohmann::json& value, const char* text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

}  // namespace

UiPackageState read_ui_state(const fs::path& dir) {
  UiPackageState state;
  auto value = read_json_file(dir / STATE_FILE);
  if (!value.is_object()) return state;
  for (auto& [key, entry] : value.items()) state.emplace(key, std::move(entry));
  return state;
}

bool write_ui_state(const fs::path& dir, const UiPackageState& state) {
  nlohmann::json value = nlohmann::json::object();
  for (const auto& [key, entry] : state) value[key] = entry;
  return write_json_file(dir / STATE_FILE, value);
}

std::string ui_package_key(std::string_view base, uint64_t build) {
  return std::string(base) + "-" + std::to_string(build);
}

std::optional<uint64_t> parse_build_suffix(std::string_view key, std::string_view base) {
  // The size test leaves at least one character after the dash, so front() below is valid. With
  // base "0.1.8", "0.1.8-12" leaves "12", while "0.1.80-3" fails because '0' stands where the dash
  // must be.
  if (!key.starts_with(base) || key.size() < base.size() + 2 || key[base.size()] != '-') {
    return std::nullopt;
  }
  auto digits = key.substr(base.size() + 1);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t build = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), build);
  // 18446744073709551616 is one beyond the range and gives no build, not a wrapped number.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return build;
}

uint64_t installed_build(const UiPackageState& state, std::string_view base) {
  uint64_t highest = 0;
  for (const auto& [key, value] : state) {
    // Bad builds count too: with "0.1.8-12" marked bad, build 12 is not taken as new again.
    if (auto build = parse_build_suffix(key, base)) highest = std::max(highest, *build);
  }
  return highest;
}

std::optional<uint64_t> latest_ready_build(const UiPackageState& state, std::string_view base) {
  // Optional, so that a ready build 0 differs from none.
  std::optional<uint64_t> highest;
  for (const auto& [key, value] : state) {
    if (!is(value, "ready")) continue;
    auto build = parse_build_suffix(key, base);
    // The chosen package is the folder named by the canonical key; a hand-made "0.1.8-012"
    // would name another one.
    if (!build || key != ui_package_key(base, *build)) continue;
    if (!highest || *build > *highest) highest = build;
  }
  return highest;
}

void drop_missing_ui_entries(UiPackageState& state, const fs::path& dir) {
  std::erase_if(state, [&](const auto& entry) {
    std::error_code ec;
    // A bad entry outlives its folder, since it is what remembers the condemned build.
    return !is(entry.second, "bad") && !fs::is_regular_file(dir / entry.first / "mac.dc.html", ec);
  });
}

bool is_own_ui_folder(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(dir, ec));
}

void drop_stale_ui_entries(UiPackageState& state, const std::optional<std::string>& active,
                           std::string_view base) {
  std::erase_if(state, [&](const auto& entry) {
    if (active && entry.first == *active) return false;
    // With base "0.1.9", a bad "0.1.8-12" goes as well.
    return !(is(entry.second, "bad") && parse_build_suffix(entry.first, base));
  });
}

}  // namespace veldra_desktop
