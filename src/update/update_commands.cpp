#include "update/update_commands.hpp"

#include "core/app.hpp"
#include "core/command_table.hpp"
#include "update/update_checks.hpp"
#include "update/update_notices.hpp"

namespace veldra_desktop {

void update_on_page_report(App& app, const runtime::WindowPtr& window) {
  deliver_pending_notices(app, window);
  if (!app.AUTO_CHECK_STARTED.exchange(true)) start_first_update_check(app);
}

void register_update_commands(CommandTable& table) {
  table.add(
      {.name = "check_update", .handler = [](App& app, const CommandCall& call, const ReadArgs&) {
         spawn_update_check(app, true);
         call.reply->resolve(nullptr);
       }});
}

}  // namespace veldra_desktop
