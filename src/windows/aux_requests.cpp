#include "windows/aux_requests.hpp"

#include "core/app.hpp"
#include "core/data_files.hpp"
#include "main_window/main_windows.hpp"
#include "windows/aux_windows.hpp"

namespace veldra_desktop {

void open_aux_window(App& app, const std::string& kind, const std::optional<std::string>& tab) {
  if (!find_aux_window(kind)) return;
  if (show_aux_window(app, kind, tab)) return;
  bool no_main_window;
  {
    auto state = lock_state(app);
    no_main_window = state->windows.empty();
    // There is one slot, so a later request replaces one still waiting.
    state->pending_aux = PendingAux{kind, usable_tab(tab)};
  }
  if (no_main_window) (void)create_main_window(app, drafts_dir(app), DRAFTS_LIST_DEPTH);
}

void open_waiting_aux_window(App& app) {
  std::optional<PendingAux> aux;
  {
    auto state = lock_state(app);
    aux.swap(state->pending_aux);
  }
  if (aux && !show_aux_window(app, aux->kind, aux->tab)) {
    auto state = lock_state(app);
    if (!state->pending_aux) state->pending_aux = std::move(aux);
  }
}

}  // namespace veldra_desktop
