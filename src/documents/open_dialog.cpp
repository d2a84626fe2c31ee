/*
 * Shows the file dialog and passes each picked local document to open_document. The request is
 * built from the supported extensions, and the answer comes back later through a callback, which
 * turns each entry into a path first.
 */
#include "documents/open_dialog.hpp"

#include <glib.h>

#include <string>

#include "core/app.hpp"
#include "core/texts.hpp"
#include "documents/documents.hpp"

namespace veldra_desktop {

runtime::OpenDialogRequest open_dialog_request(bool english) {
  runtime::FileFilter filter;
  filter.name = tr(english, "Veldra 文稿");
  filter.extensions.assign(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end());
  runtime::OpenDialogRequest request;
  request.title = tr(english, "打开");
  request.filters = {std::move(filter)};
  request.multiple = true;
  return request;
}

void show_open_dialog(App& app) {
  app.rt.dialogs().pick_files(open_dialog_request(app.ENGLISH_UI.load()),
                              [&app](auto picked) { open_dialog_thread(app, picked); });
}

void open_dialog_thread(App& app, const std::optional<std::vector<runtime::PickedFile>>& picked) {
  if (!picked) return;
  // An entry without a local path is skipped, and the remaining ones still open.
  for (const auto& entry : *picked)
    if (auto path = picked_path(entry)) open_document(app, *path);
}

std::optional<std::filesystem::path> picked_path(const runtime::PickedFile& entry) {
  if (entry.path) return entry.path;
  if (!entry.url) return std::nullopt;
  gchar* host = nullptr;
  gchar* name = g_filename_from_uri(entry.url->c_str(), &host, nullptr);
  // The path of a file URL naming another machine would be a different file here.
  bool local = name && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
  std::optional<std::filesystem::path> path;
  if (local) path = std::filesystem::path(name);
  // g_free accepts null, so both calls hold for every outcome above.
  g_free(name);
  g_free(host);
  return path;
}

}  // namespace veldra_desktop
