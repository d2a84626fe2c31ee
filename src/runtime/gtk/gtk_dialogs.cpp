// Native dialogs: shown on the main thread without waiting for them (their "response" signal
// answers), the answer handed to the task pool. An ended loop answers "cancelled" and takes
// down a dialog still shown.
#include "runtime/gtk/gtk_backend.hpp"

namespace veldra_desktop::runtime::gtk {
namespace {

// One dialog between its request and its answer.
template <class T>
struct Pending {
  Pending(Runtime& r, MainThreadPtr m, std::function<void(T)> d)
      : rt(r), main(std::move(m)), done(std::move(d)) {}
  Runtime& rt;
  const MainThreadPtr main;
  // Guards settled, done, waiter and close, which the loop's end and a response may both reach
  // for.
  std::mutex mutex;
  bool settled = false;
  std::function<void(T)> done;
  std::optional<uint64_t> waiter;  // released by the end of the loop
  std::function<void()> close;     // takes the shown dialog down; main thread
};

template <class T>
using PendingPtr = std::shared_ptr<Pending<T>>;

// The first answer goes to the pool; later ones are dropped.
template <class T>
void settle(const PendingPtr<T>& p, T answer) {
  // Both are moved out under the lock and used after it is released, so neither withdraw nor the
  // spawn runs with the mutex held.
  std::function<void(T)> done;
  std::optional<uint64_t> waiter;
  {
    std::lock_guard lock(p->mutex);
    if (p->settled) return;
    p->settled = true;
    done = std::move(p->done);
    // Empty if the loop's end settles before start has stored the id; start then sees settled and
    // does not store it.
    waiter = std::exchange(p->waiter, std::nullopt);
  }
  if (waiter) p->main->withdraw(*waiter);
  if (!done) return;
  p->rt.spawn(
      [done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

// Settles with answer and takes the dialog down (main thread only for the latter).
template <class T>
void finish(const PendingPtr<T>& p, T answer) {
  std::function<void()> close;
  // Off the main thread close stays where it is, since it touches widgets. The exchange makes sure
  // it runs at most once.
  if (p->main->is_current()) {
    std::lock_guard lock(p->mutex);
    close = std::exchange(p->close, nullptr);
  }
  // Settled before the dialog is taken down, so that a response arriving during the teardown finds
  // the answer given and is dropped.
  settle(p, std::move(answer));
  if (close) close();
}

template <class T>
struct Response {
  PendingPtr<T> pending;
  std::function<T(gint)> read;  // the answer for a response id, read off the dialog
};

template <class T>
void on_response(gpointer, gint response, gpointer data) {
  auto* r = static_cast<Response<T>*>(data);
  // A reference of its own, because finish destroys the dialog and the Response belongs to the
  // dialog's signal connection.
  PendingPtr<T> pending = r->pending;
  // The answer is read as an argument, thus before finish can destroy the dialog it is read from.
  finish(pending, r->read(response));
}

template <class T>
void connect_response(gpointer dialog, const PendingPtr<T>& p, std::function<T(gint)> read) {
  // The connection owns the Response: the notify function deletes it when the closure goes,
  // whether or not a response ever came.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(&on_response<T>), new Response<T>{p, std::move(read)},
      [](gpointer data, GClosure*) { delete static_cast<Response<T>*>(data); }, GConnectFlags(0));
}

// Posts show(pending) to the main thread; an ended loop settles with fallback instead.
template <class T>
void start(GtkRuntime& rt, std::function<void(T)> done, T fallback,
           std::function<void(const PendingPtr<T>&)> show) {
  auto p = std::make_shared<Pending<T>>(rt, rt.main_ptr(), std::move(done));
  // Enrolled before anything is posted, so a loop that ends in between still produces an answer.
  // The callback holds p until it is withdrawn.
  auto waiter = p->main->enroll([p, fallback] { finish(p, fallback); });
  if (!waiter) return settle(p, std::move(fallback));
  {
    std::lock_guard lock(p->mutex);
    // The callback may already have run by now; an id stored after that would never be withdrawn,
    // as settle acts only once.
    if (!p->settled) p->waiter = waiter;
  }
  // A refused post means show will not run, so the fallback is given here. If the enrolled
  // callback was faster, this second answer is dropped.
  if (!p->main->post([p, show = std::move(show)] { show(p); })) settle(p, std::move(fallback));
}

template <class T>
void set_close(const PendingPtr<T>& p, std::function<void()> close) {
  // Called before the dialog is shown, so that whatever ends it finds a way to take it down.
  std::lock_guard lock(p->mutex);
  p->close = std::move(close);
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      // Extensions are given without the dot: "png" becomes the pattern "*.png".
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Fills either path or url: a file with no local path, as on some remote mounts, is passed on by
// its address.
PickedFile picked(GFile* file) {
  PickedFile entry;
  if (gchar* path = g_file_get_path(file)) {
    entry.path = std::filesystem::path(path);
    g_free(path);
  } else {
    gchar* uri = g_file_get_uri(file);
    entry.url = std::string(uri);
    g_free(uri);
  }
  return entry;
}

std::vector<PickedFile> chosen_files(GtkFileChooser* chooser) {
  std::vector<PickedFile> files;
  GSList* list = gtk_file_chooser_get_files(chooser);
  for (GSList* item = list; item; item = item->next) files.push_back(picked(G_FILE(item->data)));
  // The caller owns the list and a reference to each file in it, so both are released together.
  g_slist_free_full(list, g_object_unref);
  return files;
}

// Destroying a native dialog does not drop the reference its creation returned, so both calls are
// needed. The pointer is dead afterwards; finish runs this only once.
std::function<void()> closer(GtkFileChooserNative* dialog) {
  return [dialog] {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
  };
}

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(GtkRuntime& rt) : rt_(rt) {}

  void pick_files(OpenDialogRequest request, PickDone done) override {
    using Answer = std::optional<std::vector<PickedFile>>;
    // No value means cancelled, and it is also the answer when the loop ends first.
    start<Answer>(rt_, std::move(done), std::nullopt,
                  [request = std::move(request)](const PendingPtr<Answer>& p) {
                    GtkFileChooserNative* dialog =
                        gtk_file_chooser_native_new(request.title.c_str(), nullptr,
                                                    GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
                    auto* chooser = GTK_FILE_CHOOSER(dialog);
                    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
                    add_filters(chooser, request.filters);
                    if (request.directory) {
                      gtk_file_chooser_set_current_folder(chooser, request.directory->c_str());
                    }
                    // The plain chooser pointer holds because the answer is read inside the
                    // response handler, before close runs.
                    connect_response<Answer>(dialog, p, [chooser](gint response) -> Answer {
                      if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
                      return chosen_files(chooser);
                    });
                    set_close(p, closer(dialog));
                    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
                  });
  }

  void save_file(SaveDialogRequest request, SaveDone done) override {
    using Answer = std::optional<PickedFile>;
    // A local reference lets the closure capture the runtime without capturing this.
    GtkRuntime& rt = rt_;
    start<Answer>(
        rt_, std::move(done), std::nullopt,
        [&rt, request = std::move(request)](const PendingPtr<Answer>& p) {
          GtkWindow* parent = nullptr;
          if (!request.parent_label.empty()) {
            // Looked up when the dialog is about to be shown, not when it was requested. If the
            // window is gone by then, the dialog simply has no parent.
            auto window = std::dynamic_pointer_cast<GtkWebWindow>(rt.window(request.parent_label));
            if (window) parent = window->gtk_window();
          }
          GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
              request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
          auto* chooser = GTK_FILE_CHOOSER(dialog);
          // GTK itself asks before an existing file is chosen, so an accepted name has already
          // been confirmed.
          gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
          add_filters(chooser, request.filters);
          if (request.directory) {
            gtk_file_chooser_set_current_folder(chooser, request.directory->c_str());
          }
          if (!request.file_name.empty()) {
            // Only a suggestion in the name field; the file need not exist.
            gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
          }
          connect_response<Answer>(dialog, p, [chooser](gint response) -> Answer {
            if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
            GFile* file = gtk_file_chooser_get_file(chooser);
            if (!file) return std::nullopt;
            PickedFile entry = picked(file);
            g_object_unref(file);
            return entry;
          });
          set_close(p, closer(dialog));
          gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        });
  }

  void message(MessageDialogRequest request, MessageDone done) override {
    start<bool>(
        rt_, std::move(done), false, [request = std::move(request)](const PendingPtr<bool>& p) {
          // The message goes in as an argument to "%s", so a percent sign in it is shown as text
          // and not read as a format.
          GtkWidget* dialog =
              gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
                                     "%s", request.message.c_str());
          gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
          gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.c_str(),
                                GTK_RESPONSE_CANCEL);
          gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.c_str(), GTK_RESPONSE_OK);
          gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
          // Only the OK button gives true; cancel and closing the dialog by its frame or with
          // Escape both give false.
          connect_response<bool>(dialog, p,
                                 [](gint response) { return response == GTK_RESPONSE_OK; });
          // GTK owns a toplevel widget, so destroying it is enough, with no reference to drop as
          // in closer.
          set_close(p, [dialog] { gtk_widget_destroy(dialog); });
          gtk_widget_show_all(dialog);
        });
  }

 private:
  GtkRuntime& rt_;
};

}  // namespace

std::unique_ptr<Dialogs> make_gtk_dialogs(GtkRuntime& rt) {
  return std::make_unique<GtkDialogs>(rt);
}

}  // namespace veldra_desktop::runtime::gtk
