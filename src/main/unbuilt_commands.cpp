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
  table.add(unbuilt({.name = "check_update"}));
}

}  // namespace veldra_desktop
