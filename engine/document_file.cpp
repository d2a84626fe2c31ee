#include "document_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace veldra_engine {

namespace fs = std::filesystem;
using veldra_desktop::Error;
using veldra_desktop::ErrorKind;
using veldra_desktop::fail;

namespace {

// A failure the page can name: a place the user may not change, or a full disk.
ErrorKind kind_of(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::ReadOnly;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorKind::Disk;
    default:
      return ErrorKind::Other;
  }
}

Error system_error(const char* what) {
  return fail(kind_of(errno), std::string(what) + ": " + std::strerror(errno));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // The system may take only part: if 4 of 10 bytes go out, the loop comes back for the other 6.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A fresh hidden file beside target. Made with mode 0666 so that the umask applies, as it
// would to any new file of the user's; mkstemp would make it 0600.
int create_temp(const fs::path& target, std::string& temp) {
  if (sodium_init() < 0) return -1;
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char bytes[6];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    // "notes.md" becomes ".notes.md." plus twelve hex digits. Staying in the same folder lets
    // rename replace the target in one step.
    temp = (target.parent_path() / ("." + target.filename().string() + "." + hex)).string();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

veldra_desktop::Result<std::string> read_document(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot open " + file.string());
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return fail("cannot read " + file.string());
  return bytes;
}

veldra_desktop::Status write_document(const fs::path& file, std::string_view bytes) {
  struct stat old {};
  const bool exists = ::stat(file.c_str(), &old) == 0;
  // Replacing the file would succeed in a writable folder, and for root always: a document
  // the user has marked read-only is left as it is.
  if (exists && ((old.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0))
    return fail(ErrorKind::ReadOnly, "the document is read-only");
  std::string temp;
  int fd = create_temp(file, temp);
  if (fd < 0) return system_error("cannot create a file beside the document");
  bool ok = !exists || ::fchmod(fd, old.st_mode & 07777) == 0;
  ok = ok && write_all(fd, bytes) && ::fsync(fd) == 0;
  Error error = ok ? Error{} : system_error("cannot write the document");
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = system_error("cannot write the document");
  }
  if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
    ok = false;
    error = system_error("cannot replace the document");
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return error;
  }
  // Make the rename itself durable.
  int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace veldra_engine
