// File drops: a drag from another program offering text/uri-list is taken away from WebKit
// (motion, drop, data, leave) and delivered as a FileDrop event with the local paths.
// Drags that start inside our own views stay WebKit's.
#include "runtime/gtk/gtk_backend.hpp"

namespace veldra_desktop::runtime::gtk {
namespace {

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// A source widget exists only for a drag begun in this program, so those are refused first. Atoms
// are interned, which is why comparing pointers is enough to find the target.
bool is_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == uri_list_atom()) return true;
  }
  return false;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_file_drag(context)) return FALSE;
  // Tells the source that a copy would be accepted here; the TRUE below then ends the emission
  // before WebKit's own handler sees the motion.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  // This signal has no return value to claim it with, so the emission is stopped by name.
  if (is_file_drag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                 gpointer data) {
  if (!is_file_drag(context)) return FALSE;
  // Set before the request: on_data uses it to tell our data from data WebKit asked for.
  static_cast<GtkWebWindow*>(data)->drop_requested = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

std::vector<std::filesystem::path> local_paths(GtkSelectionData* selection) {
  std::vector<std::filesystem::path> paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  return paths;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
  auto* window = static_cast<GtkWebWindow*>(data);
  if (!window->drop_requested) return;  // WebKit asked for it
  window->drop_requested = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::filesystem::path> paths = local_paths(selection);
  // Ends the drag on both paths, so it comes before the early return. It succeeds only with at
  // least one path, and the FALSE tells the source not to delete its data.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (paths.empty()) return;
  // Keeps the window alive until delivery has returned.
  GtkWindowPtr self = window->shared_from_this();
  WindowEvent event = window_event(WindowEvent::Kind::FileDrop);
  event.paths = std::move(paths);
  self->runtime().deliver_window_event(self, event);
}

}  // namespace

// Motion accepts the drag, drop requests the data, and on_data turns it into the event. The
// handlers get a plain pointer without a reference, so they must not outlive the window.
void connect_file_drop(const GtkWindowPtr& window, GtkWidget* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), window.get());
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), window.get());
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), window.get());
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), window.get());
}

}  // namespace veldra_desktop::runtime::gtk
