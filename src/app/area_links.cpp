/*
 * Binds each upward call to the function that serves it; the App keeps the result as a const
 * member, so the wiring stays fixed for its life. The update listener needs a lambda because
 * update_on_page_report takes no report.
 */
#include "core/area_links.hpp"

#include "core/app.hpp"
#include "documents/documents.hpp"
#include "update/update_commands.hpp"
#include "windows/aux_requests.hpp"
#include "windows/aux_windows.hpp"

namespace veldra_desktop {

AreaLinks app_area_links() {
  AreaLinks links;
  links.page_reported = {
      documents_on_page_report,
      [](App& app, const runtime::WindowPtr& window, const PageReport&) {
        update_on_page_report(app, window);
      },
  };
  links.engine_announced = open_waiting_aux_window;
  links.is_aux_window = is_aux_label;
  links.open_aux_window = [](App& app, const std::string& kind,
                             const std::optional<std::string>& tab) {
    open_aux_window(app, kind, tab);
  };
  return links;
}

}  // namespace veldra_desktop
