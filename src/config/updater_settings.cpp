/*
 * Turns the loosely typed updater JSON into a record without ever failing: a value of the wrong
 * kind leaves its field at the default. Only for the endpoints list is a wrong member also noted.
 */
#include "config/updater_settings.hpp"

namespace veldra_desktop {

UpdaterSettings read_updater_settings(const nlohmann::json& plugin_settings) {
  UpdaterSettings s;
  if (!plugin_settings.is_object()) return s;
  const auto block = plugin_settings.find("updater");
  if (block == plugin_settings.end() || !block->is_object()) return s;
  const nlohmann::json& cfg = *block;
  s.present = true;
  auto flag = [&](const char* key) {
    // Only a JSON true counts; the text "true" or the number 1 reads as false.
    const auto it = cfg.find(key);
    return it != cfg.end() && it->is_boolean() && it->get<bool>();
  };
  s.insecure = flag("dangerousInsecureTransportProtocol");
  s.require_signed_version = flag("requireSignedVersion");
  if (const auto list = cfg.find("endpoints"); list != cfg.end() && list->is_array()) {
    // Set before the loop so that an empty list stays distinct from a missing one.
    s.endpoints.emplace();
    for (const auto& e : *list) {
      if (e.is_string())
        s.endpoints->push_back(e.get<std::string>());
      else
        s.endpoints_not_text = true;
    }
  }
  if (const auto key = cfg.find("pubkey"); key != cfg.end() && key->is_string())
    s.pubkey = key->get<std::string>();
  if (const auto list = cfg.find("uiEndpoints"); list != cfg.end() && list->is_array())
    for (const auto& e : *list)
      if (e.is_string()) s.ui_endpoints.push_back(e.get<std::string>());
  return s;
}

}  // namespace veldra_desktop
