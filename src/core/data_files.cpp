#include "core/data_files.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/app.hpp"
#include "core/paths.hpp"
#include "os/os.hpp"
#include "runtime/atomic_file.hpp"
#include "runtime/json_text.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

fs::path app_data_dir(const std::string& identifier) {
  if (auto base = os::user_data_dir()) return *base / identifier;
  return os::temp_dir() / "Veldra";
}

fs::path app_data_path(const App& app, const std::string& name) {
  return app_data_dir(app.ctx.config.identifier) / name;
}

fs::path drafts_dir(const App& app) {
  fs::path folder = app_data_path(app, "Drafts");
  std::error_code ec;
  fs::create_directories(folder, ec);
  auto canonical = fs::canonical(folder, ec);
  if (ec) return folder;
  return fs::path(strip_verbatim(canonical.string()));
}

nlohmann::json read_json_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return nullptr;
  // Our files are a few kilobytes; anything huge is not one of them.
  constexpr std::uintmax_t MAX_FILE_BYTES = 16u << 20;
  if (auto size = fs::file_size(path, ec); ec || size > MAX_FILE_BYTES) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return nullptr;
  // No exceptions, no comments; a byte-order mark (which the parser would skip) or trailing
  // text is an error.
  const std::string bytes = text.str();
  if (bytes.starts_with("\xEF\xBB\xBF")) return nullptr;
  auto value = runtime::parse_json(bytes);
  if (value.is_discarded()) return nullptr;
  return value;
}

std::string pretty_json(const nlohmann::json& value) {
  // Invalid UTF-8 cannot come from our own values; replace rather than throw if it does.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool write_json_file(const fs::path& path, const nlohmann::json& value) {
  return runtime::write_file_atomically(path, pretty_json(value));
}

std::optional<runtime::Replacement> replace_json_file(const fs::path& path,
                                                      const nlohmann::json& value) {
  return runtime::replace_file(path, pretty_json(value));
}

void sync_later(App& app, std::optional<runtime::Replacement> written) {
  if (written) app.data_flush.request(std::move(*written));
}

void remove_stale_temporaries(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    const fs::file_type type = it->symlink_status(type_ec).type();
    auto of = runtime::temporary_of(name);
    if (of && of->ends_with(".json") && type == fs::file_type::regular) {
      runtime::remove_unless_held(it->path());
    } else if (!of && name.ends_with(".json") && type == fs::file_type::symlink) {
      runtime::remove_temporaries(it->path());
    }
  }
}

SharedSettings shared_settings(const WebStorage& storage) {
  SharedSettings settings;
  auto it = storage.find("veldra-settings");
  if (it == storage.end() || !it->second.is_string()) return settings;
  auto parsed = runtime::parse_json(it->second.get_ref<const std::string&>());
  if (parsed.is_discarded() || !parsed.is_object()) return settings;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto m = parsed.find(key);
    if (m == parsed.end() || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
  };
  auto theme = text("theme");
  if (theme == "light") settings.theme = runtime::Theme::Light;
  if (theme == "dark") settings.theme = runtime::Theme::Dark;
  settings.lang = text("lang").value_or("");
  auto update = parsed.find("autoUpdate");
  settings.auto_update = !(update != parsed.end() && update->is_boolean() && !update->get<bool>());
  return settings;
}

std::optional<runtime::Theme> stored_theme(const WebStorage& storage) {
  return shared_settings(storage).theme;
}

std::string stored_language(const WebStorage& storage) {
  return shared_settings(storage).lang;
}

void store_web_storage(VeldraData& data, const std::string& key, nlohmann::json value) {
  data.web_storage[key] = std::move(value);
  if (key == "veldra-settings") data.settings = shared_settings(data.web_storage);
}

std::vector<fs::path> json_string_paths(const nlohmann::json& array) {
  std::vector<fs::path> paths;
  if (!array.is_array()) return paths;
  for (const auto& e : array)
    if (e.is_string()) paths.emplace_back(e.get<std::string>());
  return paths;
}

}  // namespace veldra_desktop
