// The application's commands as a table: one row per command (name, mode, the arguments it
// reads in order, its handler). Each area adds its own rows; the dispatcher reads a row's
// arguments before its handler runs, so no handler reads the page's arguments itself.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/bridge.hpp"
#include "runtime/result.hpp"

namespace veldra_desktop {

struct App;

// Sync rows run on the main thread before the call returns; async rows run as a pool task,
// which reads the arguments there.
enum class CommandMode { Sync, Async };

enum class ArgType {
  String,          // a JSON string
  OptionalString,  // a JSON string; absent or null is none
  Number,          // any JSON number, as a 64-bit float
  Boolean,         // JSON true or false
  Whole,           // the argument value itself, whatever it is; never fails
};

struct ArgSpec {
  const char* key;
  ArgType type;
};

// The values of a row's arguments, in the row's order. Asking for a key the row does not
// declare with that type is a fault of the handler and throws.
class ReadArgs {
 public:
  using Value = std::variant<std::string, std::optional<std::string>, double, bool, nlohmann::json>;

  const std::string& string(std::string_view key) const;
  const std::optional<std::string>& optional_string(std::string_view key) const;
  double number(std::string_view key) const;
  bool boolean(std::string_view key) const;
  const nlohmann::json& whole(std::string_view key) const;

  std::size_t size() const { return values_.size(); }
  const Value& at(std::size_t index) const { return values_.at(index).second; }

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

 private:
  const Value& find(std::string_view key) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

// What a handler gets of the call besides its arguments. window is set only for rows that
// read the calling window.
struct CommandCall {
  std::string cmd;
  runtime::WindowPtr window;
  runtime::ReplyPtr reply;  // kept by handlers that answer later
};

using CommandHandler = std::function<void(App&, const CommandCall&, const ReadArgs&)>;

struct CommandRow {
  std::string_view name;
  CommandMode mode = CommandMode::Sync;
  bool window = false;             // reads the calling window (first, before the keys)
  std::vector<ArgSpec> args = {};  // the page's keys, read in this order
  CommandHandler handler = {};
};

// Built once with every area's rows, then only read.
class CommandTable {
 public:
  void add(CommandRow row) { rows_.push_back(std::move(row)); }
  // Exact byte match; names outside 8..12 bytes are never looked at.
  const CommandRow* find(std::string_view name) const;
  const std::vector<CommandRow>& rows() const { return rows_; }

 private:
  std::vector<CommandRow> rows_;
};

inline constexpr std::size_t MIN_COMMAND_NAME = 8;
inline constexpr std::size_t MAX_COMMAND_NAME = 12;

// Reads the row's arguments from the call in the row's order; the error is the first that
// cannot be read, as the page gets it.
Result<ReadArgs> read_args(const CommandRow& row, const runtime::Invoke& call);

// Reads the row's arguments and runs its handler; an argument error answers the call.
void run_command_row(const CommandRow& row, App& app, const runtime::Invoke& call);

// (dispatcher.cpp) Handles the call when the table has its name: a sync row reads and runs now, an
// async row is handed to the pool and returns at once. An argument error answers the call and the
// handler never runs. False leaves the call to the framework's not-found refusal.
bool dispatch_command(const CommandTable& table, App& app, runtime::Invoke& call);

// Answers with the value, or fails the call with the error text.
void reply_with(const runtime::ReplyPtr& reply, const Result<nlohmann::json>& result);

// A reply for commands whose body is not part of this build, sent after the arguments read.
std::string unavailable_text(std::string_view cmd);

}  // namespace veldra_desktop
