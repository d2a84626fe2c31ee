// The one signature check of a download (release archive or web interface package), and the
// downloads themselves: streamed to a file in the data folder, never held in memory.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "runtime/file_lock.hpp"
#include "runtime/http_client.hpp"
#include "runtime/result.hpp"
#include "update/archive_reading.hpp"

namespace veldra_desktop {

// An optional text written as Some("...") with escapes, or None.
std::string debug_form(const std::optional<std::string>& value);

// A minisign signature by the key over the data (read from the file in one pass, or from
// memory) whose trusted comment's first "version:" field names expected, when one is
// expected. signature and pubkey are base64 of the signature file's and the public key file's
// text. Errors of kind Signature; what names the data in them ("package", "release").
Status verify_signed(const ArchiveSource& data, std::string_view signature, std::string_view pubkey,
                     const std::optional<std::string>& expected, std::string_view what);

// A downloaded file in a folder of its own ("<data>/.download-…"), held locked so that no
// start-up sweep removes it, and removed with its folder when the last owner lets it go.
class DownloadedFile {
 public:
  DownloadedFile(std::filesystem::path folder, runtime::FileLock lock)
      : folder_(std::move(folder)), lock_(std::move(lock)) {}
  ~DownloadedFile();
  DownloadedFile(const DownloadedFile&) = delete;
  DownloadedFile& operator=(const DownloadedFile&) = delete;

  std::filesystem::path file() const { return folder_ / "download"; }
  const std::filesystem::path& folder() const { return folder_; }
  // Removes it now (before the process ends without running destructors).
  void remove();

 private:
  std::filesystem::path folder_;
  runtime::FileLock lock_;
};

// GET url into a new download folder in data_dir, as it arrives; the settings' body limit
// ends the transfer when it is passed, and a failed download leaves nothing behind.
Result<std::shared_ptr<DownloadedFile>> download_to_folder(const std::filesystem::path& data_dir,
                                                           const std::string& url, bool https_only,
                                                           const runtime::HttpSettings& settings,
                                                           std::stop_token stop);

// At start-up: removes the download folders in data_dir that no running copy holds.
void remove_stale_downloads(const std::filesystem::path& data_dir);

// Six random bytes as hexadecimal text, for names that must not meet.
std::string random_suffix();

}  // namespace veldra_desktop
