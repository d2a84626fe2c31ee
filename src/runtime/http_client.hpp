// HTTP GET into memory or into a file. Certificates are always verified; redirects are
// followed within a limit; only http and https addresses are asked, and a request may insist
// on https for every address on its way. Calls block: run them off the main thread.
//
// Error kinds: Refused (an address that does not parse, a scheme or redirect our rules
// forbid, a body over the limit), NotFound (an HTTP status from 400 to 599; the text names
// it), Network (connection, TLS, time-outs, too many redirects), Disk (writing the file),
// Cancelled (the stop token), Truncated (the final response's status came, below 400, but
// its body could not be read whole: a broken, stalled or overlong transfer).
// Proxies named in the environment apply.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>

#include "runtime/result.hpp"

namespace veldra_desktop::runtime {

struct HttpSettings {
  std::string user_agent;  // sent with every request, e.g. "Veldra/0.1.8"; empty: none
  std::chrono::milliseconds connect_timeout{30'000};  // name lookup, TCP and TLS handshake
  // A transfer that moves fewer than low_speed_bytes per second for low_speed_time ends.
  std::uint32_t low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{60};
  // The whole transfer, connection included; zero: no limit.
  std::chrono::milliseconds total_timeout{0};
  unsigned max_redirects = 10;
  std::uint64_t max_body = 512ull * 1024 * 1024;
  // Tests only: trust the certificates in this file instead of the system's.
  std::filesystem::path ca_file;
};

struct HttpRequest {
  std::string url;
  bool https_only = false;  // refuse a non-https address, first or after a redirect
  std::stop_token stop;     // a stop request ends the transfer with Cancelled
};

struct HttpResponse {
  long status = 0;         // below 400, or 600 and above
  std::string body;        // empty for a download to a file
  std::uint64_t size = 0;  // bytes of the body
  std::string url;         // after redirects
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings) : settings_(std::move(settings)) {}

  Result<HttpResponse> get(const HttpRequest& request) const;
  // Writes the body to target through a temporary file in the same folder, renamed over
  // target once complete; on any error target is left as it was.
  Result<HttpResponse> download(const HttpRequest& request,
                                const std::filesystem::path& target) const;

 private:
  HttpSettings settings_;
};

}  // namespace veldra_desktop::runtime
