/*
 * Drives the minisign program through the shell. Each operation builds one command line with its
 * paths and comments quoted and judges it by exit status alone; keys and signatures come back
 * through the files the program wrote.
 */
#include "support/minisign_tool.hpp"

#include <sodium.h>

#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace veldra_test {
namespace {

// Inside single quotes the shell reads nothing specially, so a quote in the text has to close,
// escape and reopen them: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Gives the raw status from system(), good for comparing with 0. Input comes from /dev/null, so a
// prompt meets end of file instead of hanging the test.
int run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
}

}  // namespace

std::string base64(const std::string& bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // The length macro counts a closing zero byte: 3 bytes need 5 characters, of which pop_back()
  // drops the last.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.pop_back();
  return out;
}

MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}, {}};
  std::filesystem::create_directories(dir);
  if (run("minisign -G -f -W -p " + quoted(key.public_file) + " -s " + quoted(key.secret_file)) !=
      0) {
    throw std::runtime_error("minisign -G failed");
  }
  key.public_text = read_file(key.public_file);
  key.pubkey = base64(key.public_text);
  return key;
}

std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy) {
  const auto sig_file = file.string() + ".minisig";
  // With the old signature gone, the text read below can only come from this run.
  std::filesystem::remove(sig_file);
  if (run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(key.secret_file) +
          " -x " + quoted(sig_file) + " -t " + quoted(trusted_comment) + " -m " + quoted(file)) !=
      0) {
    throw std::runtime_error("minisign -S failed");
  }
  return read_file(sig_file);
}

bool minisign_accepts(const MinisignKey& key, const std::filesystem::path& file,
                      const std::filesystem::path& signature_file) {
  return run("minisign -V -q -p " + quoted(key.public_file) + " -x " + quoted(signature_file) +
             " -m " + quoted(file)) == 0;
}

}  // namespace veldra_test
