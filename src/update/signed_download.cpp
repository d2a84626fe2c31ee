/*
 * Downloads an archive into a folder of its own under the data folder, and checks the signature of
 * archive data in memory or in a file. download_to_folder makes a randomly named folder held by a
 * lock, and the shared DownloadedFile removes the folder and gives up the lock when its last owner
 * lets go. What was left behind is swept up by remove_stale_downloads, which tries the lock to
 * tell a leftover from a folder in use.
 */
#include "update/signed_download.hpp"

#include <sodium.h>

#include <cstdio>
#include <vector>

#include "update/base64_text.hpp"
#include "update/minisign.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view DOWNLOAD_PREFIX = ".download-";

// Recasts a decoding error as kind Signature, so callers see one kind for a bad signature text or
// key text.
Error as_signature(const Error& e, const char* what) {
  return fail(ErrorKind::Signature, std::string(what) + ": " + e.message);
}

Result<std::string> verify_data(const minisign::PublicKey& key, const minisign::Signature& sig,
                                const ArchiveSource& data) {
  if (const auto* file = std::get_if<fs::path>(&data))
    return minisign::verify_file(key, sig, *file);
  const auto bytes = std::get<std::string_view>(data);
  return minisign::verify(key, sig,
                          {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

}  // namespace

std::string debug_form(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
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

Status verify_signed(const ArchiveSource& data, std::string_view signature, std::string_view pubkey,
                     const std::optional<std::string>& expected, std::string_view what) {
  auto sig_text = decode_base64_text(signature);
  if (!sig_text) return as_signature(sig_text.failure(), "the signature");
  auto sig = minisign::parse_signature(*sig_text);
  if (!sig) return sig.failure();
  auto key_text = decode_base64_text(pubkey);
  if (!key_text) return as_signature(key_text.failure(), "the public key");
  auto key = minisign::parse_public_key(*key_text);
  if (!key) return key.failure();
  auto comment = verify_data(*key, *sig, data);
  if (!comment) return comment.failure();
  if (!expected) return {};
  const auto version = minisign::signed_version(*comment);
  // A comment without a version field is a mismatch too, since an empty optional equals no string;
  // the message then says None.
  if (version != *expected)
    return fail(ErrorKind::Signature, "the " + std::string(what) + " is signed for " +
                                          debug_form(version) + ", not " + *expected);
  return {};
}

DownloadedFile::~DownloadedFile() {
  remove();
}

void DownloadedFile::remove() {
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
  folder_.clear();
  // The lock is given up after the removal, so a sweep does not take the folder for a leftover
  // meanwhile. With folder_ cleared, a second call does nothing.
  lock_ = runtime::FileLock();
}

std::string random_suffix() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char bytes[6];
  randombytes_buf(bytes, sizeof bytes);
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Two digits a byte, high half first: 6 bytes give 12 characters, and 0xa7 becomes a7.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Result<std::shared_ptr<DownloadedFile>> download_to_folder(const fs::path& data_dir,
                                                           const std::string& url, bool https_only,
                                                           const runtime::HttpSettings& settings,
                                                           std::stop_token stop) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  const fs::path folder = data_dir / (std::string(DOWNLOAD_PREFIX) + random_suffix());
  auto lock = runtime::make_held_folder(folder);
  if (!lock) return lock.failure();
  auto owned = std::make_shared<DownloadedFile>(folder, std::move(*lock));
  auto response =
      runtime::HttpClient(settings).download({url, https_only, std::move(stop)}, owned->file());
  if (!response) return response.failure();  // the folder goes with owned
  return owned;
}

void remove_stale_downloads(const fs::path& data_dir) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(DOWNLOAD_PREFIX)) found.push_back(it->path());
  // The names were collected first, so nothing is removed from the folder while it is being
  // listed.
  for (const auto& entry : found) {
    // A link is not followed: the link itself is removed, not what it points at.
    if (!fs::is_directory(fs::symlink_status(entry, ec))) {
      fs::remove(entry, ec);
      continue;
    }
    // A folder whose lock cannot be taken is left alone; otherwise unheld keeps the lock during
    // the removal.
    if (auto unheld = runtime::try_exclusive_lock(entry, false)) fs::remove_all(entry, ec);
  }
}

}  // namespace veldra_desktop
