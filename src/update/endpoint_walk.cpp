/*
 * Asks the endpoints in order through one HTTP client and returns the first response, or the first
 * error that next_endpoint_after does not pass over.
 */
#include "update/endpoint_walk.hpp"

#include <optional>

namespace veldra_desktop {

bool next_endpoint_after(ErrorKind kind) {
  return kind == ErrorKind::Network || kind == ErrorKind::NotFound || kind == ErrorKind::Refused;
}

Result<runtime::HttpResponse> first_answer(const std::vector<std::string>& endpoints,
                                           bool https_only, const runtime::HttpSettings& settings,
                                           std::stop_token stop) {
  const runtime::HttpClient client(settings);
  // Stays empty when the list is empty or each endpoint was skipped, which the end tells apart
  // from a failed request.
  std::optional<Error> last;
  for (const std::string& url : endpoints) {
    if (https_only && !url.starts_with("https://")) continue;
    auto response = client.get({url, https_only, stop});
    if (response || !next_endpoint_after(response.error_kind())) return response;
    last = response.failure();
  }
  return last.value_or(fail(ErrorKind::NotFound, "no endpoint to ask"));
}

}  // namespace veldra_desktop
