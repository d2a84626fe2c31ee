// Runs a script in a window and waits for its JSON result; for tests and benchmarks.
#include <chrono>
#include <condition_variable>

#include "runtime/gtk/gtk_backend.hpp"
#include "runtime/gtk/gtk_runtime.hpp"

namespace veldra_desktop::runtime {

Result<std::string> gtk_eval_with_result(Window& window, const std::string& script) {
  auto* gtk_window = dynamic_cast<gtk::GtkWebWindow*>(&window);
  if (!gtk_window) return fail("not a GTK window");
  gtk::MainThreadPtr main = gtk_window->main_ptr();
  if (main->is_current()) return fail("gtk_eval_with_result waits: call it off the main thread");

  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result<std::string>> result;
  };
  auto state = std::make_shared<State>();
  auto settle = [state](Result<std::string> result) {
    std::lock_guard lock(state->mutex);
    if (!state->result) state->result.emplace(std::move(result));
    state->cv.notify_all();
  };
  auto id = main->enroll([settle] { settle(fail(LOOP_ENDED_TEXT)); });
  if (!id) return fail(LOOP_ENDED_TEXT);

  auto self = std::static_pointer_cast<gtk::GtkWebWindow>(gtk_window->shared_from_this());
  using Settle = std::function<void(Result<std::string>)>;
  main->post([self, script, settle] {
    if (!self->view()) {
      settle(window_gone(self->label()));
      return;
    }
    webkit_web_view_evaluate_javascript(
        self->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Settle> done(static_cast<Settle*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!value) {
            std::string text = error ? error->message : "evaluation failed";
            if (error) g_error_free(error);
            (*done)(fail(text));
            return;
          }
          char* json = jsc_value_to_json(value, 0);
          (*done)(std::string(json ? json : "null"));
          g_free(json);
          g_object_unref(value);
        },
        new Settle(settle));
  });

  std::unique_lock lock(state->mutex);
  const bool settled =
      state->cv.wait_for(lock, std::chrono::seconds(30), [&] { return state->result.has_value(); });
  Result<std::string> result = settled ? std::move(*state->result) : fail("script timed out");
  lock.unlock();
  main->withdraw(*id);
  return result;
}

}  // namespace veldra_desktop::runtime
