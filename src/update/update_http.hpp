// The HTTP client settings of every update request: the fixed user agent, and limits that
// keep a silent or trickling server from holding an update check for ever: a minimum
// transfer rate, and an overall time that real manifests and releases never come near.
#pragma once

#include <stop_token>

#include "build_values.hpp"
#include "runtime/http_client.hpp"
#include "runtime/result.hpp"

namespace veldra_desktop {

inline constexpr const char* UPDATE_USER_AGENT = build::USER_AGENT;

struct App;

// For release archives and packages, as the App's update setup adjusts them (tests only).
runtime::HttpSettings update_http_settings(const App& app);
// For manifests: the same with a small body and a shorter overall time.
runtime::HttpSettings manifest_http_settings(const App& app);

// One GET with a fresh client: the response of a status below 400 (or 600 and above), or an
// error; https_only refuses a non-https address, also after a redirect.
Result<runtime::HttpResponse> fetch_url(const std::string& url, bool https_only,
                                        const runtime::HttpSettings& settings,
                                        std::stop_token stop);

}  // namespace veldra_desktop
