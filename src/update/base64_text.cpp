#include "update/base64_text.hpp"

#include <glib.h>
#include <sodium.h>

namespace veldra_desktop {

Result<std::string> decode_base64(std::string_view text) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    return fail(ErrorKind::Refused, "invalid base64");
  }
  bytes.resize(length);
  // Encoding the bytes again must give the very text: that rules out every other spelling.
  std::string again(sodium_base64_ENCODED_LEN(length, variant), '\0');
  sodium_bin2base64(again.data(), again.size(),
                    reinterpret_cast<const unsigned char*>(bytes.data()), length, variant);
  again.resize(again.size() - 1);  // the terminating NUL
  if (again != text) return fail(ErrorKind::Refused, "non-canonical base64");
  return bytes;
}

bool is_valid_utf8(std::string_view bytes) {
  // NUL is valid UTF-8, but the validator stops at it: check each run between NULs.
  for (;;) {
    const auto nul = bytes.find('\0');
    const auto piece = bytes.substr(0, nul);
    if (!g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    bytes.remove_prefix(nul + 1);
  }
}

Result<std::string> decode_base64_text(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return bytes.failure();
  if (!is_valid_utf8(*bytes)) return fail(ErrorKind::Refused, "base64 text is not valid UTF-8");
  return bytes;
}

}  // namespace veldra_desktop
