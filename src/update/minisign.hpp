// Verification of minisign signatures: Ed25519 over the data itself (legacy form) or over
// its BLAKE2b-512 hash (pre-hashed form), and a global signature binding the trusted comment
// to the signature. Every failure is an error of kind Signature; reading a file is Disk.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace veldra_desktop::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 hash; "Ed": over the data
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// The text of a public key file (an "untrusted comment:" line, then the key line), or the
// key line alone (56 characters of base64).
Result<PublicKey> parse_public_key(std::string_view text);

// The text of a signature file: untrusted comment, signature line, "trusted comment:" line,
// global signature line. Lines end with "\n" (or "\r\n"); the last line ending is optional.
Result<Signature> parse_signature(std::string_view text);

// Checks the key id, the signature over data and the global signature over the trusted
// comment; gives the trusted comment.
Result<std::string> verify(const PublicKey& key, const Signature& sig,
                           std::span<const unsigned char> data);

// The same over a file's content, read in pieces for the pre-hashed form.
Result<std::string> verify_file(const PublicKey& key, const Signature& sig,
                                const std::filesystem::path& file);

// The remainder of the first tab-separated field of a trusted comment that begins with
// "version:"; none when no field does.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Parses both texts, then verify().
Result<std::string> verify_minisign(std::string_view public_key_text,
                                    std::string_view signature_text,
                                    std::span<const unsigned char> data);

}  // namespace veldra_desktop::minisign
