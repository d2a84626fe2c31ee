#include "core/command_table.hpp"

#include <exception>
#include <stdexcept>

#include "core/command_args.hpp"

namespace veldra_desktop {
namespace {

std::optional<ReadArgs::Value> read_one(CommandArgs& reader, const runtime::Invoke& call,
                                        const ArgSpec& spec) {
  switch (spec.type) {
    case ArgType::String:
      if (auto v = reader.string(spec.key)) return ReadArgs::Value(std::move(*v));
      return std::nullopt;
    case ArgType::OptionalString:
      if (auto v = reader.optional_string(spec.key)) return ReadArgs::Value(std::move(*v));
      return std::nullopt;
    case ArgType::Number:
      if (auto v = reader.number(spec.key)) return ReadArgs::Value(*v);
      return std::nullopt;
    case ArgType::Boolean:
      if (auto v = reader.boolean(spec.key)) return ReadArgs::Value(*v);
      return std::nullopt;
    case ArgType::Whole:
      return ReadArgs::Value(std::in_place_type<nlohmann::json>, call.args);
  }
  return std::nullopt;
}

}  // namespace

void run_command_row(const CommandRow& row, App& app, const runtime::Invoke& call) {
  auto args = read_args(row, call);
  if (!args) return call.reply->reject(args.error());
  CommandCall c{call.cmd, row.window ? call.window : nullptr, call.reply};
  row.handler(app, c, *args);
}

const ReadArgs::Value& ReadArgs::find(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  throw std::logic_error("the command reads no argument `" + std::string(key) + "`");
}

const std::string& ReadArgs::string(std::string_view key) const {
  return std::get<std::string>(find(key));
}

const std::optional<std::string>& ReadArgs::optional_string(std::string_view key) const {
  return std::get<std::optional<std::string>>(find(key));
}

double ReadArgs::number(std::string_view key) const {
  return std::get<double>(find(key));
}

bool ReadArgs::boolean(std::string_view key) const {
  return std::get<bool>(find(key));
}

const nlohmann::json& ReadArgs::whole(std::string_view key) const {
  return std::get<nlohmann::json>(find(key));
}

const CommandRow* CommandTable::find(std::string_view name) const {
  if (name.size() < MIN_COMMAND_NAME || name.size() > MAX_COMMAND_NAME) return nullptr;
  for (const auto& row : rows_)
    if (row.name == name) return &row;
  return nullptr;
}

Result<ReadArgs> read_args(const CommandRow& row, const runtime::Invoke& call) {
  if (row.window && !call.window)
    return fail("invalid args `window` for command `" + call.cmd +
                "`: the calling webview is not a window");
  CommandArgs reader(call.cmd, call.args);
  ReadArgs out;
  for (const auto& spec : row.args) {
    auto value = read_one(reader, call, spec);
    if (!value) return fail(reader.error());
    out.add(spec.key, std::move(*value));
  }
  return out;
}

std::string unavailable_text(std::string_view cmd) {
  return "command " + std::string(cmd) + " is not available in this build";
}

void reply_with(const runtime::ReplyPtr& reply, const Result<nlohmann::json>& result) {
  if (result)
    reply->resolve(*result);
  else
    reply->reject(result.error());
}

}  // namespace veldra_desktop
