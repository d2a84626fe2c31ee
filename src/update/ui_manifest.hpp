// "ui.json", the manifest a web-interface endpoint serves.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace veldra_desktop {

struct UiManifest {
  std::optional<std::string> base;  // the application version the build is made for
  uint64_t build = 0;               // anything but an unsigned integer counts as 0
  std::optional<std::string> url;
  std::optional<std::string> signature;  // base64 of the signature file's text
  std::string notes;                     // empty unless a string
};

// Reads the keys of a parsed manifest; values of the wrong type count as missing.
UiManifest read_ui_manifest(const nlohmann::json& value);

}  // namespace veldra_desktop
