// veldra-open-with FILE: shows the desktop's application chooser for FILE's content type and
// opens FILE with the application the user picks. The shell starts it and does not wait, so
// it reports failures only on its standard error and in its exit status (0: opened or
// cancelled, 1: failed, 2: wrong arguments).
#include <gtk/gtk.h>

#include <cstdio>

namespace {

struct Launch {
  GMainLoop* loop = nullptr;
  GError* error = nullptr;
};

void launched(GObject* source, GAsyncResult* result, gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  g_app_info_launch_uris_finish(G_APP_INFO(source), result, &launch->error);
  g_main_loop_quit(launch->loop);
}

// what says it when the error does not.
int failed(const char* what, const char* path, GError* error) {
  const char* text = error && error->message ? error->message : what;
  std::fprintf(stderr, "veldra-open-with: %s%s%s\n", path ? path : "", path ? ": " : "",
               text ? text : "failed");
  if (error) g_error_free(error);
  return 1;
}

// Opens the file with the chosen application and waits until the start is done (an
// application started over D-Bus is started only once its call went out).
int open_file(GAppInfo* app, GFile* file) {
  gchar* uri = g_file_get_uri(file);
  GList uris = {uri, nullptr, nullptr};
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  Launch launch;
  launch.loop = g_main_loop_new(nullptr, FALSE);
  g_app_info_launch_uris_async(app, &uris, G_APP_LAUNCH_CONTEXT(context), nullptr, launched,
                               &launch);
  g_main_loop_run(launch.loop);
  g_main_loop_unref(launch.loop);
  g_object_unref(context);
  g_free(uri);
  if (launch.error) return failed("cannot start the application", nullptr, launch.error);
  return 0;
}

// Shows the chooser and opens the file with the pick; the exit status.
int choose_and_open(GFile* file, char* program) {
  // The file's path is ours, not an option for the toolkit.
  int toolkit_argc = 1;
  char* toolkit_args[] = {program, nullptr};
  char** toolkit_argv = toolkit_args;
  if (!gtk_init_check(&toolkit_argc, &toolkit_argv))
    return failed("cannot open the display", nullptr, nullptr);

  GtkWidget* dialog = gtk_app_chooser_dialog_new(nullptr, GTK_DIALOG_MODAL, file);
  // The type's default application heads the list, selected, as the desktop shows it.
  gtk_app_chooser_widget_set_show_default(
      GTK_APP_CHOOSER_WIDGET(gtk_app_chooser_dialog_get_widget(GTK_APP_CHOOSER_DIALOG(dialog))),
      TRUE);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  GAppInfo* app =
      response == GTK_RESPONSE_OK ? gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog)) : nullptr;
  gchar* type = gtk_app_chooser_get_content_type(GTK_APP_CHOOSER(dialog));
  gtk_widget_destroy(dialog);
  int status = 0;
  if (app) {
    // As file managers do: the pick is offered first the next time.
    if (type) (void)g_app_info_set_as_last_used_for_type(app, type, nullptr);
    status = open_file(app, file);
    g_object_unref(app);
  }
  g_free(type);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: veldra-open-with FILE\n");
    return 2;
  }
  const char* path = argv[1];
  GFile* file = g_file_new_for_path(path);
  GError* error = nullptr;
  int status = 0;
  if (GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                          G_FILE_QUERY_INFO_NONE, nullptr, &error)) {
    const bool regular = g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR;
    g_object_unref(info);
    status = regular ? choose_and_open(file, argv[0]) : failed("not a file", path, nullptr);
  } else {
    status = failed("cannot read the file", path, error);
  }
  g_object_unref(file);
  return status;
}
