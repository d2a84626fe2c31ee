// Keys and signatures made at test time by the minisign command-line program.
#pragma once

#include <filesystem>
#include <string>

namespace veldra_test {

struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_text;  // the public key file's text
  std::string pubkey;       // that text in base64, as the configuration holds it
};

// A fresh key pair without a password in dir/<name>.pub and dir/<name>.key; throws on failure.
MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name);

// Signs file (pre-hashed unless legacy) and gives the signature file's text; throws on failure.
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy = false);

// True when `minisign -V` accepts file with signature_file against the key.
bool minisign_accepts(const MinisignKey& key, const std::filesystem::path& file,
                      const std::filesystem::path& signature_file);

std::string base64(const std::string& bytes);

}  // namespace veldra_test
