#include "windows/aux_windows.hpp"

#include <glib.h>

#include <algorithm>

#include "core/app.hpp"
#include "core/page_hooks.hpp"
#include "core/texts.hpp"
#include "main_window/init_script.hpp"

namespace veldra_desktop {

const AuxWindow* find_aux_window(std::string_view kind) {
  for (const auto& aux : AUX_WINDOWS)
    if (aux.kind == kind) return &aux;
  return nullptr;
}

std::optional<std::string> usable_tab(const std::optional<std::string>& tab) {
  // all_of accepts an empty range, so the empty tab has to be turned away here.
  if (!tab || tab->empty()) return std::nullopt;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!std::all_of(tab->begin(), tab->end(), alnum)) return std::nullopt;
  return tab;
}

std::string aux_window_url(std::string_view origin, std::string_view page,
                           const std::optional<std::string>& tab) {
  std::string url = std::string(origin) + "/app/" + std::string(page) + ".dc.html?native=1";
  // Appended without escaping, which relies on usable_tab having let through letters and digits
  // alone: an "&" in the tab would start another parameter.
  if (tab) url += "&tab=" + *tab;
  return url;
}

runtime::WindowTemplate aux_window_template(bool english, const AuxWindow& aux, std::string url) {
  runtime::WindowTemplate t;
  t.label = std::string(aux.kind);
  t.url = std::move(url);
  t.title = std::string(tr(english, aux.title));
  t.width = aux.width;
  t.height = aux.height;
  t.resizable = false;
  t.minimizable = false;
  t.maximizable = false;
  t.transparent = true;
  t.center = true;
  t.effects = {"popover"};
  t.effects_state = "active";
  t.accept_first_mouse = true;
  return t;
}

namespace {

// The origin of the last focused main window's engine, else of any that announced itself.
std::optional<std::string> engine_origin(App& app) {
  auto state = lock_state(app);
  if (state->last_focused) {
    // The last focused label may have no entry, or one without an origin; both cases go on to the
    // search below.
    auto it = state->windows.find(*state->last_focused);
    if (it != state->windows.end() && it->second.origin) return it->second.origin;
  }
  for (const auto& [label, entry] : state->windows)
    if (entry.origin) return entry.origin;
  return std::nullopt;
}

bool is_url(const std::string& text) {
  return g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr);
}

}  // namespace

bool show_aux_window(App& app, const std::string& kind, const std::optional<std::string>& tab) {
  const AuxWindow* aux = find_aux_window(kind);
  if (!aux) return true;
  const std::optional<std::string> section = usable_tab(tab);

  if (auto open = app.rt.window(kind)) {
    if (section) open->eval(page_hook_call("__veldraTab", {*section}));
    (void)open->unminimize();
    (void)open->set_focus();
    return true;
  }

  auto origin = engine_origin(app);
  if (!origin) return false;
  std::string url = aux_window_url(*origin, aux->page, section);
  if (!is_url(url)) return true;
  runtime::WindowBuilder builder;
  builder.tmpl = aux_window_template(app.ENGLISH_UI.load(), *aux, std::move(url));
  builder.init_scripts.push_back(build_init_script(app, kind));
  // Two requests at once may both get here; the label lets only one window be made.
  (void)app.rt.build_window(std::move(builder));
  return true;
}

}  // namespace veldra_desktop
