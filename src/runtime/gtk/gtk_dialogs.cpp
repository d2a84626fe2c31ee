// Native dialogs: shown on the main thread; the calling thread waits (save, message) or a
// thread of our own gets the answer (open). An ended loop answers "cancelled".
#include "runtime/gtk/gtk_backend.hpp"

namespace veldra_desktop::runtime::gtk {
namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

std::vector<PickedFile> chosen_files(GtkFileChooser* chooser) {
  std::vector<PickedFile> picked;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item; item = item->next) {
    GFile* file = G_FILE(item->data);
    PickedFile entry;
    if (gchar* path = g_file_get_path(file)) {
      entry.path = std::filesystem::path(path);
      g_free(path);
    } else {
      gchar* uri = g_file_get_uri(file);
      entry.url = std::string(uri);
      g_free(uri);
    }
    picked.push_back(std::move(entry));
  }
  g_slist_free_full(files, g_object_unref);
  return picked;
}

template <class T>
using Answer = std::function<void(T)>;

// Shows a dialog on the main thread through show(answer) and waits for its answer; the
// fallback when the loop ends first.
template <class T>
T wait_for_dialog(MainThread& main, std::function<void(Answer<T>)> show, T fallback) {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> answer;
    bool ended = false;
  };
  auto state = std::make_shared<State>();
  Answer<T> answer = [state](T value) {
    std::lock_guard lock(state->mutex);
    if (!state->answer) state->answer = std::move(value);
    state->cv.notify_all();
  };
  auto id = main.enroll([state] {
    std::lock_guard lock(state->mutex);
    state->ended = true;
    state->cv.notify_all();
  });
  if (!id || !main.post([show, answer] { show(answer); })) {
    if (id) main.withdraw(*id);
    return fallback;
  }
  std::unique_lock lock(state->mutex);
  state->cv.wait(lock, [&] { return state->answer.has_value() || state->ended; });
  T result = state->answer ? std::move(*state->answer) : fallback;
  lock.unlock();
  main.withdraw(*id);
  return result;
}

// On the main thread itself: a nested loop until the dialog answers, as a modal dialog runs.
template <class T>
T run_modal(const std::function<void(Answer<T>)>& show, T fallback) {
  std::optional<T> answer;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  show([&answer, loop](T value) {
    if (!answer) answer = std::move(value);
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return answer ? std::move(*answer) : fallback;
}

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(GtkRuntime& rt) : rt_(rt), main_(rt.main_ptr()) {}

  void pick_files(OpenDialogRequest request,
                  std::function<void(std::optional<std::vector<PickedFile>>)> done) override {
    auto show = [request = std::move(request), done] {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_select_multiple(chooser, request.multiple);
      add_filters(chooser, request.filters);
      if (request.directory) {
        gtk_file_chooser_set_current_folder(chooser, request.directory->c_str());
      }
      using Done = std::function<void(std::optional<std::vector<PickedFile>>)>;
      g_signal_connect_data(
          dialog, "response",
          G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
            std::optional<std::vector<PickedFile>> picked;
            if (response == GTK_RESPONSE_ACCEPT) picked = chosen_files(GTK_FILE_CHOOSER(native));
            Done reply = *static_cast<Done*>(data);
            g_object_unref(native);
            spawn_thread([reply, picked = std::move(picked)] { reply(picked); });
          }),
          new Done(done), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
          GConnectFlags(0));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    };
    if (main_->is_current()) {
      show();
    } else if (!main_->post(show)) {
      spawn_thread([done] { done(std::nullopt); });
    }
  }

  std::optional<std::filesystem::path> save_file(const SaveDialogRequest& request) override {
    using Path = std::optional<std::filesystem::path>;
    auto parent = std::dynamic_pointer_cast<GtkWebWindow>(rt_.window(request.parent_label));
    auto show = [request, parent](Answer<Path> answer) {
      GtkWindow* transient = parent ? parent->gtk_window() : nullptr;
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          request.title.c_str(), transient, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      add_filters(chooser, request.filters);
      if (request.directory) {
        gtk_file_chooser_set_current_folder(chooser, request.directory->c_str());
      }
      if (!request.file_name.empty()) {
        gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
      }
      g_signal_connect_data(
          dialog, "response",
          G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
            Path path;
            if (response == GTK_RESPONSE_ACCEPT) {
              if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
                path = std::filesystem::path(file);
                g_free(file);
              }
            }
            Answer<Path> reply = *static_cast<Answer<Path>*>(data);
            g_object_unref(native);
            reply(path);
          }),
          new Answer<Path>(answer),
          [](gpointer data, GClosure*) { delete static_cast<Answer<Path>*>(data); },
          GConnectFlags(0));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    };
    if (main_->is_current()) return run_modal<Path>(show, std::nullopt);
    return wait_for_dialog<Path>(*main_, show, std::nullopt);
  }

  bool message(const MessageDialogRequest& request) override {
    auto show = [request](Answer<bool> answer) {
      GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                 GTK_BUTTONS_NONE, "%s", request.message.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
      gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      g_signal_connect_data(
          dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            Answer<bool> reply = *static_cast<Answer<bool>*>(data);
            gtk_widget_destroy(GTK_WIDGET(d));
            reply(response == GTK_RESPONSE_OK);
          }),
          new Answer<bool>(answer),
          [](gpointer data, GClosure*) { delete static_cast<Answer<bool>*>(data); },
          GConnectFlags(0));
      gtk_widget_show_all(dialog);
    };
    if (main_->is_current()) return run_modal<bool>(show, false);
    return wait_for_dialog<bool>(*main_, show, false);
  }

 private:
  GtkRuntime& rt_;
  MainThreadPtr main_;
};

}  // namespace

std::unique_ptr<Dialogs> make_gtk_dialogs(GtkRuntime& rt) {
  return std::make_unique<GtkDialogs>(rt);
}

}  // namespace veldra_desktop::runtime::gtk
