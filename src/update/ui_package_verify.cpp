/*
 * Decodes and parses the signature and the public key, has minisign verify the package, then
 * compares the signed version with the expected name. The name comes from the comment that verify
 * returns, so it is looked at only once the signature has been accepted.
 */
#include "update/ui_package_verify.hpp"

#include <cstdio>

#include "update/base64_text.hpp"
#include "update/minisign.hpp"

namespace veldra_desktop {
namespace {

// Gives a base64 failure the kind Signature and says which of the two inputs was at fault.
Error as_signature(const Error& e, const char* what) {
  return fail(ErrorKind::Signature, std::string(what) + ": " + e.message);
}

}  // namespace

std::string debug_form(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  // As unsigned char, UTF-8 bytes from 0x80 up are copied unchanged; as negative chars they would
  // pass the "below 0x20" test and be escaped.
  for (unsigned char c : *value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\")";
}

Status verify_ui_package(std::span<const unsigned char> package, std::string_view signature,
                         std::string_view pubkey, const std::string& expected) {
  auto sig_text = decode_base64_text(signature);
  if (!sig_text) return as_signature(sig_text.failure(), "the signature");
  auto sig = minisign::parse_signature(*sig_text);
  if (!sig) return sig.failure();
  auto key_text = decode_base64_text(pubkey);
  if (!key_text) return as_signature(key_text.failure(), "the public key");
  auto key = minisign::parse_public_key(*key_text);
  if (!key) return key.failure();
  auto comment = minisign::verify(*key, *sig, package);
  if (!comment) return comment.failure();
  const auto version = minisign::signed_version(*comment);
  // A good signature for another build fails here: Some("0.1.8-ui.11"), not 0.1.8-ui.12.
  if (version != expected) {
    return fail(ErrorKind::Signature,
                "the package is signed for " + debug_form(version) + ", not " + expected);
  }
  return {};
}

}  // namespace veldra_desktop
