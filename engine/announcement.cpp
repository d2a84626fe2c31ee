/*
 * Draws a random token, puts it with a port into a one-line JSON text, and writes text to a
 * descriptor in full; the functions share no state.
 */
#include "announcement.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace veldra_engine {

using veldra_desktop::fail;

veldra_desktop::Result<std::string> make_token() {
  if (sodium_init() < 0) return fail("the random source is unavailable");
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // Two digits per byte and a closing zero: 16 bytes need 33 chars.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex);
}

std::string announcement_text(std::uint16_t port, const std::string& token) {
  nlohmann::json object = {
      {"url", "http://127.0.0.1:" + std::to_string(port) + "/app/index.dc.html?auth=" + token}};
  return object.dump() + "\n";
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted call wrote nothing, so done stays put and the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace veldra_engine
