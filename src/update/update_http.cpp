/*
 * Builds the settings for update requests and makes single GETs with them. Each fetch_url call
 * builds its settings anew, so a test's adjustment applies from the next request on.
 */
#include "update/update_http.hpp"

#include <mutex>

namespace veldra_desktop {
namespace {

std::mutex adjust_mutex;
std::function<void(runtime::HttpSettings&)> test_adjust;

}  // namespace

runtime::HttpSettings update_http_settings() {
  runtime::HttpSettings s;
  s.user_agent = UPDATE_USER_AGENT;
  s.connect_timeout = std::chrono::seconds(30);
  // A server that sends less than 1 byte/s for a minute has stopped.
  s.low_speed_bytes = 1;
  s.low_speed_time = std::chrono::seconds(60);
  std::lock_guard lock(adjust_mutex);
  // Runs last, so it can override every default above. It runs under adjust_mutex and must not
  // call back into update_http_settings, which would deadlock.
  if (test_adjust) test_adjust(s);
  return s;
}

void adjust_update_http_for_tests(std::function<void(runtime::HttpSettings&)> adjust) {
  std::lock_guard lock(adjust_mutex);
  test_adjust = std::move(adjust);
}

Result<runtime::HttpResponse> fetch_url(const std::string& url, bool https_only,
                                        std::uint64_t max_body) {
  auto settings = update_http_settings();
  // Zero keeps the limit already in the settings; it does not mean an empty body.
  if (max_body) settings.max_body = max_body;
  return runtime::HttpClient(std::move(settings)).get({url, https_only, {}});
}

}  // namespace veldra_desktop
