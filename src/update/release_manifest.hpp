// The release manifest the application-update endpoints serve:
//   {"version": "0.1.9", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64>"}}}
// "notes" and "pub_date" are optional; "signature" is the base64 text of a minisign
// signature file over the release archive.
#pragma once

#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "runtime/result.hpp"

namespace veldra_desktop {

// This build's entry under "platforms".
extern const char* const RELEASE_PLATFORM;

struct Release {
  SemVer version;
  std::string version_text;  // as announced
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// Every member of the wrong type, a version that is no semantic version and a missing entry
// for this platform are errors naming the member.
Result<Release> parse_release_manifest(const std::string& body);

}  // namespace veldra_desktop
