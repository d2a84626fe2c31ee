/*
 * Turns the JSON body of a release manifest into a Release, stopping at the first member that
 * fails a check. Checks run from the outside in: the document, the version, the optional texts,
 * then the entry for the platform this program was built for. Entries for other platforms are
 * neither read nor checked.
 */
#include "update/release_manifest.hpp"

#include <nlohmann/json.hpp>

#include "runtime/json_text.hpp"
#include "update/semver_order.hpp"

namespace veldra_desktop {

#if defined(__x86_64__)
// The header's extern declaration gives this constant external linkage; without that include, a
// const at namespace scope would stay local to this source and other sources could not link to it.
const char* const RELEASE_PLATFORM = "linux-x86_64";
#elif defined(__aarch64__)
const char* const RELEASE_PLATFORM = "linux-aarch64";
#else
#error "no release platform name for this architecture"
#endif

namespace {

using nlohmann::json;

Error bad(const std::string& what) {
  return fail("the release manifest " + what);
}

// A member that may be missing (or null); present, it must be a string.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  // Absence is a success holding an empty optional, so callers can tell it from a failure. An
  // empty string counts as present.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return bad(std::string("has a \"") + key + "\" that is not text");
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  // Missing, null, non-text and empty values all give the same error. The type test must come
  // first, because get_ref throws on a mismatch.
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return bad("has no \"" + std::string(key) + "\" text" + where);
  return it->get<std::string>();
}

}  // namespace

Result<Release> parse_release_manifest(const std::string& body) {
  const json doc = runtime::parse_json(body);
  if (doc.is_discarded()) return bad("is not JSON");
  if (!doc.is_object()) return bad("is not a JSON object");
  Release r;
  auto version = required_text(doc, "version", "");
  if (!version) return version.failure();
  auto semver = parse_release_version(*version);
  if (!semver) return bad("announces \"" + *version + "\", which is no semantic version");
  r.version = *semver;
  r.version_text = *version;
  auto notes = optional_text(doc, "notes");
  if (!notes) return notes.failure();
  r.notes = *notes;
  auto date = optional_text(doc, "pub_date");
  if (!date) return date.failure();
  r.pub_date = *date;
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return bad("has no \"platforms\" object");
  auto entry = platforms->find(RELEASE_PLATFORM);
  if (entry == platforms->end() || !entry->is_object())
    return bad(std::string("has no entry for ") + RELEASE_PLATFORM);
  // Ends the messages about this entry, as in: has no "url" text for linux-x86_64.
  const std::string where = std::string(" for ") + RELEASE_PLATFORM;
  auto url = required_text(*entry, "url", where);
  if (!url) return url.failure();
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return signature.failure();
  r.url = *url;
  r.signature = *signature;
  return r;
}

}  // namespace veldra_desktop
