/*
 * Hands the page address to the opener set in the app, or to GIO's default handler when none is
 * set.
 */
#include "update/download_page.hpp"

#include <gio/gio.h>

#include "config/app_config.hpp"
#include "core/app.hpp"

namespace veldra_desktop {

void open_download_page(App& app) {
  if (app.updates.open_uri) {
    app.updates.open_uri(DOWNLOAD_PAGE);
    return;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(DOWNLOAD_PAGE, nullptr, &error)) g_clear_error(&error);
}

}  // namespace veldra_desktop
