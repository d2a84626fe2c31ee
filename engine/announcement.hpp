// The engine's first words on standard error: one compact JSON object naming its index page,
// {"url":"http://127.0.0.1:PORT/app/index.dc.html?auth=TOKEN"} and a line feed.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/result.hpp"

namespace veldra_engine {

// 32 lower-case hex characters from the system's random source.
veldra_desktop::Result<std::string> make_token();

std::string announcement_text(std::uint16_t port, const std::string& token);

// Writes text to fd in full, retrying short writes.
bool write_all(int fd, const std::string& text);

}  // namespace veldra_engine
