#include "runtime/http_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "runtime/curl_library.hpp"
#include "runtime/spawn_setup.hpp"

namespace veldra_desktop::runtime {
namespace {

struct CurlDeleter {
  // Curl's functions are reached through this pointer, so the library must outlive each handle.
  const CurlLibrary* lib;
  void operator()(CURL* curl) const { lib->easy_cleanup(curl); }
  void operator()(CURLU* url) const { lib->url_cleanup(url); }
};

// The scheme of url in lower case; empty when it does not parse as an absolute address.
std::string scheme_of(const CurlLibrary& lib, const std::string& url) {
  std::unique_ptr<CURLU, CurlDeleter> parsed(lib.url(), CurlDeleter{&lib});
  // With no flags set, curl does not guess a scheme, so "example.com/a" gives an empty result.
  if (!parsed || lib.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* scheme = nullptr;
  if (lib.url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return {};
  // Curl allocated this text, so it is copied before going back through curl's own free.
  std::string text(scheme);
  lib.free(scheme);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool error_status(long status) {
  return status >= 400 && status < 600;
}

// One transfer's sink and what made it stop early.
struct Transfer {
  const CurlLibrary* lib = nullptr;
  CURL* curl = nullptr;
  const std::stop_token* stop = nullptr;
  std::uint64_t max_body = 0;
  std::string* memory = nullptr;  // either memory or fd
  int fd = -1;
  // Bytes accepted so far; on_data keeps this at or below max_body, and its subtraction relies on
  // that.
  std::uint64_t size = 0;
  bool checked_status = false;
  bool discard = false;  // an error status: its body is not wanted
  bool over_limit = false;
  bool cancelled = false;
  int disk_error = 0;
};

// One write may take only part of the data: if 4 of 10 bytes go out, the next round starts at byte
// 4 with 6 left. On false, errno still holds the cause.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Returning less than given ends the transfer with CURLE_WRITE_ERROR; the flags say why.
std::size_t on_data(char* data, std::size_t one, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = one * count;
  if (t.stop->stop_requested()) {
    t.cancelled = true;
    return 0;
  }
  if (!t.checked_status) {
    // Bodies of redirects are not handed to us: the first piece is the final response's.
    long status = 0;
    t.lib->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    t.discard = error_status(status);
    t.checked_status = true;
  }
  // Claiming the piece as consumed lets the transfer finish normally, so perform can report the
  // status rather than a write error.
  if (t.discard) return n;
  // Subtracting avoids the overflow that adding n to size could cause. With a limit of 100 and 90
  // stored, a piece of 10 passes, while one of 11 ends the transfer with none of it stored.
  if (n > t.max_body - t.size) {
    t.over_limit = true;
    return 0;
  }
  t.size += n;
  if (t.memory) {
    t.memory->append(data, n);
  } else if (!write_all(t.fd, data, n)) {
    t.disk_error = errno;
    return 0;
  }
  return n;
}

// Curl also calls this while no data arrives, so a stop request is noticed during a stall; a
// non-zero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.stop->stop_requested()) return 0;
  t.cancelled = true;
  return 1;
}

Result<HttpResponse> perform(const HttpSettings& settings, const HttpRequest& request,
                             Transfer& t) {
  const Result<CurlLibrary>& loaded = curl_library();
  if (!loaded) return loaded.failure();
  const CurlLibrary& lib = *loaded;
  const std::string scheme = scheme_of(lib, request.url);
  if (scheme.empty()) return fail(ErrorKind::Refused, "not an address: " + request.url);
  if (scheme != "https" && (request.https_only || scheme != "http")) {
    return fail(ErrorKind::Refused,
                std::string(request.https_only ? "refused a non-https address: "
                                               : "refused an address neither http nor https: ") +
                    request.url);
  }
  if (request.stop.stop_requested()) return fail(ErrorKind::Cancelled, "the request was cancelled");

  std::unique_ptr<CURL, CurlDeleter> curl(lib.easy_init(), CurlDeleter{&lib});
  if (!curl) return fail(ErrorKind::Network, "cannot start an HTTP request");
  CURL* c = curl.get();
  t.lib = &lib;
  t.curl = c;
  t.stop = &request.stop;
  t.max_body = settings.max_body;

  char message[CURL_ERROR_SIZE] = {};
  const char* protocols = request.https_only ? "https" : "http,https";
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  lib.easy_setopt(c, CURLOPT_URL, request.url.c_str());
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(settings.max_redirects));
  if (!settings.user_agent.empty()) {
    lib.easy_setopt(c, CURLOPT_USERAGENT, settings.user_agent.c_str());
  }
  lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                  static_cast<long>(std::max<std::int64_t>(1, settings.connect_timeout.count())));
  lib.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(settings.low_speed_bytes));
  lib.easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                  static_cast<long>(std::max<std::int64_t>(1, settings.low_speed_time.count())));
  if (settings.total_timeout.count() > 0) {
    lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
  }
  lib.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_body));
  if (!settings.ca_file.empty()) {
    lib.easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
    lib.easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib.easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = lib.easy_perform(c);
  long status = 0;
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  lib.easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string url = effective ? effective : request.url;

  if (t.cancelled || rc == CURLE_ABORTED_BY_CALLBACK) {
    return fail(ErrorKind::Cancelled, "the request was cancelled");
  }
  if (t.disk_error != 0) return fail(ErrorKind::Disk, os_error_text(t.disk_error));
  if (error_status(status)) {
    return fail(ErrorKind::NotFound, "HTTP status " + std::to_string(status) + " from " + url);
  }
  // A redirect's status names no answer yet: a failure then is the way's, not the body's.
  const bool answered = status != 0 && (status < 300 || status >= 400);
  if (t.over_limit || rc == CURLE_FILESIZE_EXCEEDED) {
    return fail(ErrorKind::Refused, "the response from " + url + " is larger than " +
                                        std::to_string(settings.max_body) + " bytes");
  }
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    return fail(ErrorKind::Refused,
                std::string(request.https_only ? "refused a redirect to a non-https address"
                                               : "refused a redirect to a non-http address") +
                    " from " + request.url);
  }
  if (rc != CURLE_OK) {
    return fail(answered ? ErrorKind::Truncated : ErrorKind::Network,
                std::string(lib.easy_strerror(rc)) +
                    (message[0] ? std::string(": ") + message : "") + " (" + url + ")");
  }
  HttpResponse response;
  response.status = status;
  response.size = t.size;
  response.url = url;
  return response;
}

}  // namespace

Result<HttpResponse> HttpClient::get(const HttpRequest& request) const {
  std::string body;
  Transfer t;
  t.memory = &body;
  Result<HttpResponse> response = perform(settings_, request, t);
  // On failure, whatever part of the body had arrived is dropped with the local string.
  if (response) response->body = std::move(body);
  return response;
}

Result<HttpResponse> HttpClient::download(const HttpRequest& request,
                                          const std::filesystem::path& target) const {
  // A bare name such as "a.zip" has no parent, so the current directory is used. The temporary
  // file shares the target's folder because rename cannot cross file systems.
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::string temp = (folder / (target.filename().string() + ".part-XXXXXX")).string();
  // Replaces the six X's inside temp, which from here on holds the real name.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return fail(ErrorKind::Disk,
                "cannot write in " + folder.string() + ": " + os_error_text(errno));
  }
  Transfer t;
  t.fd = fd;
  Result<HttpResponse> response = perform(settings_, request, t);
  // First failure among sync, close and rename; it stays 0 when the transfer failed, since
  // response then carries the error.
  int err = 0;
  // Syncing before the rename keeps a crash from leaving the target name on data that never
  // reached the disk.
  if (response && ::fsync(fd) != 0) err = errno;
  // Closes the descriptor even after a failed transfer, but records an error only if none came
  // earlier.
  if (::close(fd) != 0 && err == 0 && response) err = errno;
  if (response && err == 0 && std::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (response && err == 0) return response;
  ::unlink(temp.c_str());
  if (!response && response.error_kind() == ErrorKind::Disk) {
    return fail(ErrorKind::Disk, "cannot write " + target.string() + ": " + response.error());
  }
  if (!response) return response;
  return fail(ErrorKind::Disk, "cannot write " + target.string() + ": " + os_error_text(err));
}

}  // namespace veldra_desktop::runtime
