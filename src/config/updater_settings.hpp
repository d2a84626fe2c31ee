// The configuration's "updater" block as a typed record, read once with the configuration.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace veldra_desktop {

struct UpdaterSettings {
  bool present = false;  // the block is a JSON object
  // The application-update manifests; none when "endpoints" is missing or not a list, and
  // endpoints_not_text when a member of it is no text.
  std::optional<std::vector<std::string>> endpoints;
  bool endpoints_not_text = false;
  // Base64 of the minisign public key file; none when "pubkey" is not text.
  std::optional<std::string> pubkey;
  bool require_signed_version = false;  // "requireSignedVersion" is true
  bool insecure = false;                // "dangerousInsecureTransportProtocol" is true
  // The web interface package manifests: the text members of "uiEndpoints", others skipped.
  std::vector<std::string> ui_endpoints;
};

// The "updater" entry of the plugin settings; a missing entry or one of another kind reads
// as an absent block.
UpdaterSettings read_updater_settings(const nlohmann::json& plugin_settings);

}  // namespace veldra_desktop
