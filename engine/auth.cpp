/*
 * Builds the port-named cookie that carries the token, finds a cookie by name in a request header,
 * and compares a given token with the expected one.
 */
#include "auth.hpp"

#include <sodium.h>

namespace veldra_engine {

namespace {

std::string_view trim(std::string_view s) {
  auto begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  auto end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

}  // namespace

std::string auth_cookie_name(std::uint16_t port) {
  return "veldra_auth_" + std::to_string(port);
}

std::string auth_cookie(std::uint16_t port, const std::string& token) {
  return auth_cookie_name(port) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
}

std::optional<std::string> find_cookie(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semicolon = header.find(';');
    std::string_view pair = trim(header.substr(0, semicolon));
    auto equals = pair.find('=');
    if (equals != std::string_view::npos && trim(pair.substr(0, equals)) == name)
      return std::string(trim(pair.substr(equals + 1)));
    // After the last pair, npos + 1 would wrap to 0, remove nothing and loop forever.
    if (semicolon == std::string_view::npos) break;
    header.remove_prefix(semicolon + 1);
  }
  return std::nullopt;
}

bool token_matches(std::string_view given, std::string_view token) {
  // sodium_memcmp reads token.size() bytes from both sides, so the lengths must agree first. An
  // empty token matches nothing, not even an empty one.
  if (token.empty() || given.size() != token.size()) return false;
  return sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace veldra_engine
