// The web context every view shares: website data and cache in the folders the application
// names, renderers in the sandbox, our local scheme.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/gtk/gtk_backend.hpp"

namespace veldra_desktop::runtime::gtk {
namespace {

namespace fs = std::filesystem;

bool usable_folder(const fs::path& dir) {
  if (dir.empty() || !dir.is_absolute()) return false;
  std::error_code error;
  fs::create_directories(dir, error);
  return fs::is_directory(dir, error) && access(dir.c_str(), W_OK | X_OK) == 0;
}

// A path through a file or naming one: no folder can be found or made there.
bool runs_through_a_file(const char* path) {
  struct stat info {};
  if (stat(path, &info) == 0) return !S_ISDIR(info.st_mode);
  return errno == ENOTDIR;
}

}  // namespace

void ignore_unusable_user_folders() {
  // The renderer sandbox binds folders below these (fonts, sound, their caches) and cannot
  // start when one runs through a file. GLib settles each folder at its first use: let it
  // take the default, as for a variable that is not set, then give the environment back (our
  // own data folder and the engines still see the variables).
  std::vector<std::pair<const char*, std::string>> unusable;
  for (const char* variable :
       {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/' && runs_through_a_file(value))
      unusable.emplace_back(variable, value);
  }
  if (unusable.empty()) return;
  for (const auto& [variable, value] : unusable) unsetenv(variable);
  // Without XDG_RUNTIME_DIR the runtime folder is made from the cache folder's variable.
  for (const char* (*settle)() :
       {g_get_user_data_dir, g_get_user_config_dir, g_get_user_cache_dir, g_get_user_runtime_dir}) {
    (void)settle();
  }
  for (const auto& [variable, value] : unusable) setenv(variable, value.c_str(), 1);
}

WebKitWebContext* make_web_context(GtkRuntime& rt) {
  const FrameworkContext& app = rt.context();
  // Without folders of the application's own, WebKit would pick ones named after the
  // executable; the sandbox cannot start when those cannot be made.
  WebKitWebsiteDataManager* data =
      usable_folder(app.website_data_dir) && usable_folder(app.website_cache_dir)
          ? webkit_website_data_manager_new("base-data-directory", app.website_data_dir.c_str(),
                                            "base-cache-directory", app.website_cache_dir.c_str(),
                                            nullptr)
          : webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  register_local_scheme(rt, context);
  return context;
}

}  // namespace veldra_desktop::runtime::gtk
