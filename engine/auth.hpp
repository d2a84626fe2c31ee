// The engine's token: announced once, then carried by the page as ?auth=TOKEN and kept in a
// cookie. Cookies are shared by every port of 127.0.0.1, so each engine names its cookie after
// its own port and two windows never overwrite each other's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veldra_engine {

std::string auth_cookie_name(std::uint16_t port);

// The Set-Cookie value that hands the token to the page: HttpOnly, SameSite=Strict, whole site.
std::string auth_cookie(std::uint16_t port, const std::string& token);

// The value of the first cookie called name in a Cookie header, if any.
std::optional<std::string> find_cookie(std::string_view header, std::string_view name);

// Constant-time comparison, so the token cannot be guessed byte by byte from timings.
bool token_matches(std::string_view given, std::string_view token);

}  // namespace veldra_engine
