// The release download page, opened with the desktop's handler for web addresses.
#pragma once

namespace veldra_desktop {

struct App;

// Starts the handler without waiting for it; a failure is ignored.
void open_download_page(App& app);

}  // namespace veldra_desktop
