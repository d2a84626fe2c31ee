#include "update/update_http.hpp"

#include <algorithm>

#include "core/app.hpp"

namespace veldra_desktop {
namespace {

constexpr std::uint64_t MAX_MANIFEST_BYTES = 1024 * 1024;
constexpr auto MAX_MANIFEST_TIME = std::chrono::minutes(5);

}  // namespace

runtime::HttpSettings update_http_settings(const App& app) {
  runtime::HttpSettings s;
  s.user_agent = UPDATE_USER_AGENT;
  s.connect_timeout = std::chrono::seconds(30);
  // Slower than 512 bytes a second for a minute: a 400 MiB package would take 9 days.
  s.low_speed_bytes = 512;
  s.low_speed_time = std::chrono::seconds(60);
  // A release takes minutes on a slow line; six hours is a server that trickles.
  s.total_timeout = std::chrono::hours(6);
  if (app.updates.adjust_http) app.updates.adjust_http(s);
  return s;
}

runtime::HttpSettings manifest_http_settings(const App& app) {
  runtime::HttpSettings s = update_http_settings(app);
  s.max_body = std::min<std::uint64_t>(s.max_body, MAX_MANIFEST_BYTES);
  const std::chrono::milliseconds most = MAX_MANIFEST_TIME;
  if (s.total_timeout.count() <= 0 || s.total_timeout > most) s.total_timeout = most;
  return s;
}

Result<runtime::HttpResponse> fetch_url(const std::string& url, bool https_only,
                                        const runtime::HttpSettings& settings,
                                        std::stop_token stop) {
  return runtime::HttpClient(settings).get({url, https_only, std::move(stop)});
}

}  // namespace veldra_desktop
