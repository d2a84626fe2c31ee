/*
 * Turns the argument list into EngineOptions or a failure with its reason. The fixed shape is
 * checked first, which makes the later indexing valid; then each value is parsed in order, and the
 * first bad one ends the work.
 */
#include "command_line.hpp"

#include <charconv>
#include <limits>

namespace veldra_engine {

using veldra_desktop::fail;
using veldra_desktop::Result;

const char* const USAGE_TEXT =
    "usage: veldra app --no-browser --list-depth N --port P --dir DIR --ui UIDIR "
    "--drafts DRAFTSDIR --grants-stdin\n";

namespace {

// Plain decimal digits only: from_chars alone would let "-0" and a trailing "x" through.
template <class T>
Result<T> parse_number(const std::string& text, const char* what) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return fail(std::string(what) + " is not a decimal number: \"" + text + "\"");
  // Parsed in the widest type and then compared with T's limit, so that for a 16-bit T "70000" is
  // reported as out of range and not cut down to 4464. Text too long even for the wide type is
  // caught through ec.
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() ||
      value > std::numeric_limits<T>::max())
    return fail(std::string(what) + " is out of range: " + text);
  return static_cast<T>(value);
}

// Refuses only empty text; whether the folder exists is not looked at here.
Result<std::filesystem::path> parse_folder(const std::string& text, const char* what) {
  if (text.empty()) return fail(std::string(what) + " is empty");
  return std::filesystem::path(text);
}

}  // namespace

Result<EngineOptions> parse_command_line(const std::vector<std::string>& args) {
  // Every word has a fixed place; values sit at the odd places after "--no-browser".
  static const char* const SHAPE[] = {
      "app",   "--no-browser", "--list-depth", nullptr,    "--port", nullptr,         "--dir",
      nullptr, "--ui",         nullptr,        "--drafts", nullptr,  "--grants-stdin"};
  constexpr std::size_t WORDS = sizeof(SHAPE) / sizeof(SHAPE[0]);
  if (args.size() != WORDS)
    return fail("expected " + std::to_string(WORDS) + " arguments, got " +
                std::to_string(args.size()));
  // A null in SHAPE marks a value, which is left to the parsers below. Messages count places from
  // 1, so args[0] is argument 1.
  for (std::size_t i = 0; i < WORDS; ++i)
    if (SHAPE[i] && args[i] != SHAPE[i])
      return fail("argument " + std::to_string(i + 1) + " must be \"" + SHAPE[i] + "\", got \"" +
                  args[i] + "\"");

  auto depth = parse_number<std::uint32_t>(args[3], "--list-depth");
  if (!depth) return fail(depth.error());
  auto port = parse_number<std::uint16_t>(args[5], "--port");
  if (!port) return fail(port.error());
  auto dir = parse_folder(args[7], "--dir");
  if (!dir) return fail(dir.error());
  auto ui = parse_folder(args[9], "--ui");
  if (!ui) return fail(ui.error());
  auto drafts = parse_folder(args[11], "--drafts");
  if (!drafts) return fail(drafts.error());
  // Filled by position in the order of the struct's fields. The three paths share a type, so
  // swapping two of them would still compile.
  return EngineOptions{*depth, *port, *dir, *ui, *drafts};
}

}  // namespace veldra_engine
