#include "documents/documents.hpp"

#include <algorithm>
#include <thread>

#include "main/app.hpp"
#include "main/data_files.hpp"
#include "main/engine_process.hpp"
#include "main/main_windows.hpp"
#include "main/page_state.hpp"
#include "documents/recent_list.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

bool is_supported_document(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end(), ext) !=
         SUPPORTED_EXTENSIONS.end();
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

namespace {

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p)
    if (!part.empty() && part != ".") out.push_back(part.string());
  // The root "/" comes out as a component of its own, so absolute and relative differ.
  return out;
}

}  // namespace

bool paths_equal(const fs::path& a, const fs::path& b) {
  return components(a) == components(b);
}

bool path_inside(const fs::path& path, const fs::path& folder) {
  auto p = components(path);
  auto f = components(folder);
  return f.size() <= p.size() && std::equal(f.begin(), f.end(), p.begin());
}

std::string strip_verbatim(const std::string& text) {
  if (text.starts_with("\\\\?\\UNC\\")) return "\\\\" + text.substr(8);
  if (text.starts_with("\\\\?\\")) return text.substr(4);
  return text;
}

std::string slash_path(const fs::path& path) {
  // Pages get JSON text, which has no form for bytes that are not UTF-8.
  std::string s = utf8_lossy(path.native());
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

fs::path drafts_dir(const App& app) {
  fs::path folder = app_data_path(app, "Drafts");
  std::error_code ec;
  fs::create_directories(folder, ec);
  auto canonical = fs::canonical(folder, ec);
  if (ec) return folder;
  return fs::path(strip_verbatim(canonical.string()));
}

bool startup_document_filter(const fs::path& path) {
  return is_supported_document(path) && is_file(path);
}

void open_document(App& app, const fs::path& path) {
  if (!is_supported_document(path) || !is_file(path)) return;
  std::error_code ec;
  fs::path doc = path;
  if (auto canonical = fs::canonical(path, ec); !ec) doc = strip_verbatim(canonical.native());
  fs::path folder = doc.parent_path();
  if (folder.empty()) return;

  add_recent(app, doc);

  std::optional<std::string> label;
  {
    auto state = lock_state(app);
    for (const auto& [name, entry] : state->windows) {
      if (paths_equal(entry.root, folder)) {
        label = name;
        break;
      }
    }
  }
  if (label) {
    if (auto window = app.rt.window(*label)) {
      (void)window->unminimize();
      (void)window->set_focus();
      (void)send_engine_grant(app, *label, "list", doc);
      deliver_open(app, window, doc);
      return;
    }
  }

  label = create_main_window(app, folder, FOLDER_LIST_DEPTH);
  if (!label) return;
  (void)send_engine_grant(app, *label, "list", doc);
  // A page cannot be ready this early, so this queues; should it be, the path still arrives.
  if (auto window = app.rt.window(*label)) deliver_open(app, window, doc);
}

void deliver_open(App& app, const runtime::WindowPtr& window, const fs::path& path) {
  {
    auto state = lock_state(app);
    auto it = state->windows.find(window->label());
    if (it == state->windows.end()) return;
    if (!it->second.page_ready) {
      it->second.pending_opens.push_back(path);
      return;
    }
  }
  window->eval(page_hook_call("__veldraOpen", {path.native()}));
}

void flush_pending_opens(App& app, const runtime::WindowPtr& window) {
  std::vector<fs::path> queued;
  {
    auto state = lock_state(app);
    auto it = state->windows.find(window->label());
    if (it == state->windows.end()) return;
    // One step, so a delivery racing with the flush is either taken here or evaluated.
    it->second.page_ready = true;
    queued.swap(it->second.pending_opens);
  }
  for (const auto& path : queued) deliver_open(app, window, path);
}

void delayed_flush_thread(App& app, runtime::WindowPtr window) {
  std::this_thread::sleep_for(OPEN_FLUSH_DELAY);
  flush_pending_opens(app, window);
}

}  // namespace veldra_desktop
