/*
 * Converts raw bytes to valid UTF-8 through GLib, copying its buffer before freeing it.
 */
#include "core/utf8_text.hpp"

#include <glib.h>

namespace veldra_desktop {

std::string utf8_lossy(std::string_view bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace veldra_desktop
