// The application theme: GTK's dark-variant preference, which WebKit's prefers-color-scheme
// follows. "None" goes back to what the system asks for.
#include "runtime/gtk/gtk_backend.hpp"

namespace veldra_desktop::runtime::gtk {
namespace {

constexpr const char* PREFER_DARK = "gtk-application-prefer-dark-theme";

// The desktop's colour-scheme choice, where its settings schema is installed.
std::optional<bool> desktop_prefers_dark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return std::nullopt;
  std::optional<bool> dark;
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* scheme = g_settings_get_string(settings, "color-scheme");
    dark = g_strcmp0(scheme, "prefer-dark") == 0;
    g_free(scheme);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return dark;
}

}  // namespace

bool read_prefer_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), PREFER_DARK, &dark, nullptr);
  return dark != FALSE;
}

void apply_theme(std::optional<Theme> theme, bool initial_dark) {
  const bool dark =
      theme ? *theme == Theme::Dark : initial_dark || desktop_prefers_dark().value_or(false);
  // Setting the same value again still restyles every window and view: tens of ms, on
  // every settings change a page relays.
  if (read_prefer_dark() == dark) return;
  g_object_set(gtk_settings_get_default(), PREFER_DARK, dark ? TRUE : FALSE, nullptr);
}

}  // namespace veldra_desktop::runtime::gtk
