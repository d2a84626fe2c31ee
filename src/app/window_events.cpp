/*
 * Keeps the shared window records in step with the windows and opens dropped files. The status
 * handler sees each event first, whatever its kind. State is changed under the lock, and the menu
 * update or engine stop that follows runs after the lock is released.
 */
#include "app/window_events.hpp"

#include "core/app.hpp"
#include "documents/documents.hpp"
#include "documents/native_menu.hpp"
#include "main_window/engine_stops.hpp"
#include "main_window/splash_status.hpp"

namespace veldra_desktop {

void on_window_event(App& app, const runtime::WindowPtr& window,
                     const runtime::WindowEvent& event) {
  using Kind = runtime::WindowEvent::Kind;
  const std::string& label = window->label();
  on_status_window_event(app, window, event);
  switch (event.kind) {
    case Kind::Focused: {
      if (!label.starts_with("main-")) return;
      nlohmann::json page_state;
      {
        auto state = lock_state(app);
        state->last_focused = label;
        if (auto it = state->windows.find(label); it != state->windows.end())
          page_state = it->second.page_state;
      }
      // Null when the window has no entry or its entry holds no page state; the menu then stays as
      // it was.
      if (!page_state.is_null()) update_view_menu(app, page_state);
      return;
    }
    case Kind::Destroyed: {
      std::optional<EngineHandle> engine;
      {
        auto state = lock_state(app);
        auto it = state->windows.find(label);
        if (it != state->windows.end()) {
          engine = std::move(it->second.engine);
          state->windows.erase(it);
        }
        if (state->last_focused == label) {
          state->last_focused.reset();
          // The fallback is whichever entry the container yields first, not the window focused
          // before this one.
          if (!state->windows.empty()) state->last_focused = state->windows.begin()->first;
        }
      }
      if (engine) stop_engine_later(app, std::move(engine->child));
      return;
    }
    case Kind::FileDrop:
      for (const auto& path : event.paths) open_document(app, path);
      return;
    default:
      return;
  }
}

}  // namespace veldra_desktop
