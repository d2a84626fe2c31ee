#include "update/ui_manifest.hpp"

namespace veldra_desktop {
namespace {

std::optional<std::string> string_at(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

UiManifest read_ui_manifest(const nlohmann::json& value) {
  UiManifest m;
  if (!value.is_object()) return m;
  m.base = string_at(value, "base");
  // The parser keeps every integer without sign, fraction or exponent as unsigned.
  if (auto it = value.find("build"); it != value.end() && it->is_number_unsigned()) {
    m.build = it->get<uint64_t>();
  }
  m.url = string_at(value, "url");
  m.signature = string_at(value, "signature");
  m.notes = string_at(value, "notes").value_or("");
  return m;
}

}  // namespace veldra_desktop
