/*
 * Parses minisign keys and signatures and checks them with libsodium. The parsers check line
 * layout, lengths and algorithm tag before they fill the fixed-size arrays. Both verify and
 * verify_file run check_key first, which also starts the library, then bring the message into the
 * form the signature covers, and end in finish. The trusted comment is returned only after both
 * signatures hold, so signed_version should be given that returned text.
 */
#include "update/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "update/base64_text.hpp"

namespace veldra_desktop::minisign {
namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment:";
constexpr std::string_view TRUSTED = "trusted comment: ";

Error bad(std::string text) {
  return fail(ErrorKind::Signature, std::move(text));
}

bool ready() {
  // sodium_init gives 1 when the library was started before, so only a negative result is a
  // failure. The static makes the call happen once, even with several threads.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Splits text into lines at "\n", dropping a "\r" before it; a final line ending is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // An empty text gives no lines, and a text that ends with a line ending gets no empty line after
  // it.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  // Written as the little-endian number it is, as key files name it.
  static const char* const digits = "0123456789ABCDEF";
  std::string text;
  // The last byte is written first: an id stored as 01 02 03 04 05 06 07 08 reads
  // 0807060504030201.
  for (auto b = id.rbegin(); b != id.rend(); ++b) {
    text += digits[*b >> 4];
    text += digits[*b & 15];
  }
  return text;
}

// The global signature covers the 64 signature bytes followed by the trusted comment without its
// prefix. A comment taken from another signature by the same key therefore does not pass.
bool check_global(const PublicKey& key, const Signature& sig) {
  std::vector<unsigned char> signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  return crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(),
                                     signed_part.size(), key.key.data()) == 0;
}

// Everything but the signature over the data.
Status check_key(const PublicKey& key, const Signature& sig) {
  if (!ready()) return bad("the signature library cannot start");
  // The id proves nothing by itself; comparing it first gives a clearer error for the wrong key
  // than a failed signature would.
  if (sig.key_id != key.key_id) {
    return bad("the signature was made with key " + key_id_text(sig.key_id) + ", not " +
               key_id_text(key.key_id));
  }
  return {};
}

// Here message is the whole data for the legacy form and the 64-byte digest for the pre-hashed
// one. The signature over it is checked first, so that mismatch is the one reported when the
// comment's signature is wrong too.
Result<std::string> finish(const PublicKey& key, const Signature& sig, const unsigned char* message,
                           size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0) {
    return bad("the signature does not match the data");
  }
  if (!check_global(key, sig)) return bad("the trusted comment's signature does not match");
  return sig.trusted_comment;
}

// An unkeyed hash fed in pieces: add as often as needed, then digest once, since that ends the
// state.
class Blake2b {
 public:
  Blake2b() { crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX); }
  void add(const unsigned char* data, size_t size) {
    crypto_generichash_update(&state_, data, size);
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest() {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> out{};
    crypto_generichash_final(&state_, out.data(), out.size());
    return out;
  }

 private:
  crypto_generichash_state state_;
};

// A piece the heap serves and the core's cache holds: with pieces of 128 KiB and more (the
// buffer then a mapping of its own) a 200 MiB package took a quarter longer to verify, all of
// it in the copies out of the page cache.
constexpr size_t PIECE = 64 * 1024;

// Fills buf as far as the file goes: the bytes read (0 at the end), or -1.
ssize_t read_piece(int fd, unsigned char* buf, size_t size) {
  size_t got = 0;
  // A read may give less than asked for or be interrupted by a signal; the loop goes on until the
  // buffer is full or the file ends.
  while (got < size) {
    const ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Owns the descriptor, so each return from verify_file closes it. Copying is off because two
// owners would close it twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (!lines.empty() && lines.front().starts_with(UNTRUSTED)) lines.erase(lines.begin());
  if (lines.size() != 1) return bad("not a minisign public key");
  auto raw = decode_base64(lines.front());
  // 2 bytes of algorithm tag, 8 of key id and 32 of key make 42 bytes; the copies below start at 2
  // and 10 accordingly.
  if (!raw || raw->size() != 2 + 8 + 32) return bad("not a minisign public key");
  if (raw->compare(0, 2, "Ed") != 0) return bad("unsupported public key algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED)) {
    return bad("not a minisign signature");
  }
  if (!lines[2].starts_with(TRUSTED)) return bad("the signature has no trusted comment");
  auto raw = decode_base64(lines[1]);
  // 74 bytes: the tag at 0, the key id at 2 and the signature at 10.
  if (!raw || raw->size() != 2 + 8 + 64) return bad("not a minisign signature");
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return bad("the trusted comment has no valid signature");
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return bad("unsupported signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<std::string> verify(const PublicKey& key, const Signature& sig,
                           std::span<const unsigned char> data) {
  if (auto ok = check_key(key, sig); !ok) return ok.failure();
  if (!sig.prehashed) return finish(key, sig, data.data(), data.size());
  Blake2b hash;
  hash.add(data.data(), data.size());
  const auto digest = hash.digest();
  return finish(key, sig, digest.data(), digest.size());
}

Result<std::string> verify_file(const PublicKey& key, const Signature& sig,
                                const std::filesystem::path& file) {
  if (auto ok = check_key(key, sig); !ok) return ok.failure();
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(ErrorKind::Disk, "cannot open " + file.string());
  const Error unreadable = fail(ErrorKind::Disk, "cannot read " + file.string());
  if (!sig.prehashed) {
    // Ed25519 needs the whole message at once: a mapping of the file, not a copy of it.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unreadable;
    const auto size = static_cast<size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file is checked as an empty message, with this byte
    // as a valid address.
    static const unsigned char nothing = 0;
    if (size == 0) return finish(key, sig, &nothing, 0);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) return unreadable;
    // The result holds its own copy of the comment, so it may outlive the mapping.
    auto result = finish(key, sig, static_cast<const unsigned char*>(mapped), size);
    ::munmap(mapped, size);
    return result;
  }
  // One reader, in order: the kernel's read-ahead keeps the disk busy while we hash.
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<unsigned char> piece(PIECE);
  Blake2b hash;
  for (;;) {
    const ssize_t n = read_piece(fd.get(), piece.data(), PIECE);
    if (n < 0) return unreadable;
    if (n == 0) break;
    hash.add(piece.data(), static_cast<size_t>(n));
  }
  const auto digest = hash.digest();
  return finish(key, sig, digest.data(), digest.size());
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view FIELD = "version:";
  // With timestamp:1 and version:0.1.9 separated by a tab, the first field is passed over and
  // 0.1.9 is returned. A field with nothing after the colon gives an empty string, not none.
  for (;;) {
    const auto tab = trusted_comment.find('\t');
    const auto field = trusted_comment.substr(0, tab);
    if (field.starts_with(FIELD)) return std::string(field.substr(FIELD.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

Result<std::string> verify_minisign(std::string_view public_key_text,
                                    std::string_view signature_text,
                                    std::span<const unsigned char> data) {
  auto key = parse_public_key(public_key_text);
  if (!key) return key.failure();
  auto sig = parse_signature(signature_text);
  if (!sig) return sig.failure();
  return verify(*key, *sig, data);
}

}  // namespace veldra_desktop::minisign
