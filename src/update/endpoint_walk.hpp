// The one walk over update endpoints, for release manifests and package manifests alike:
// endpoints in order, the first that answers decides.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "runtime/http_client.hpp"
#include "runtime/result.hpp"

namespace veldra_desktop {

// With https_only, an endpoint that does not begin with "https://" (case-sensitive) is
// skipped, and a redirect to plain http is refused. An endpoint that cannot be reached or
// answers an error status makes way for the next. The first that answers is used: its body
// read whole, or the error of reading it (the next endpoint is not asked then). No endpoint
// answering: the last endpoint's error, kind NotFound when none was asked.
Result<runtime::HttpResponse> first_answer(const std::vector<std::string>& endpoints,
                                           bool https_only, const runtime::HttpSettings& settings,
                                           std::stop_token stop);

// Whether the walk moves on past this error.
bool next_endpoint_after(ErrorKind kind);

}  // namespace veldra_desktop
