#include "main/app.hpp"
#include "main/dispatcher.hpp"

namespace veldra_desktop {
namespace {

// A row whose arguments are still read, so a page sees the same argument errors as it will
// once the body exists.
CommandRow unbuilt(CommandRow row) {
  row.handler = [](App&, const CommandCall& call, const ReadArgs&) {
    call.reply->reject(unavailable_text(call.cmd));
  };
  return row;
}

}  // namespace

void register_unbuilt_commands(CommandTable& table) {
  using M = CommandMode;
  using T = ArgType;
  table.add(unbuilt(
      {.name = "tear_off", .mode = M::Async, .window = true, .args = {{"path", T::String}}}));
  table.add(unbuilt({.name = "dock_tab",
                     .mode = M::Async,
                     .window = true,
                     .args = {{"path", T::String}, {"target", T::String}}}));
  table.add(unbuilt(
      {.name = "tab_drag", .window = true, .args = {{"phase", T::String}, {"carry", T::Boolean}}}));
  table.add(
      unbuilt({.name = "snap_window",
               .window = true,
               .args = {{"x", T::Number}, {"y", T::Number}, {"w", T::Number}, {"h", T::Number}}}));
  table.add(unbuilt({.name = "open_window",
                     .mode = M::Async,
                     .args = {{"which", T::String}, {"tab", T::OptionalString}}}));
  table.add(unbuilt({.name = "check_update"}));
}

}  // namespace veldra_desktop
