/*
 * Reads a release archive once from start to end and notes what stands at the places of the shell
 * and the engine. A regular file there has its first bytes read into a Found, which replaces the
 * one from an earlier entry of that name. The two records are judged after the last entry, since
 * until then a later one could still replace them.
 */
#include "update/release_content.hpp"

#include <archive_entry.h>
#include <elf.h>

#include <array>
#include <bit>
#include <cstring>
#include <optional>

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

// The processors this program is built for.
#if defined(__x86_64__)
constexpr std::uint16_t THIS_MACHINE = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t THIS_MACHINE = EM_AARCH64;
#else
#error "no ELF machine number for this processor"
#endif
constexpr unsigned char THIS_CLASS = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char THIS_BYTE_ORDER =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// e_ident and e_type come before e_machine in either class.
constexpr std::size_t HEAD = EI_NIDENT + 4;

// What was found at a program's place, as the last entry of that name left it.
struct Found {
  bool regular = false;  // a regular file, not a link of either kind
  bool executable = false;
  std::array<unsigned char, HEAD> head{};
  std::size_t head_size = 0;
};

bool same_place(const std::optional<std::vector<std::string>>& name, const fs::path& place) {
  if (!name) return false;
  std::size_t i = 0;
  for (const auto& part : place) {
    if (i == name->size() || (*name)[i] != part.string()) return false;
    ++i;
  }
  // The lengths must agree too: a name one part longer than libexec/veldra/veldra matches it in
  // all three parts but is another place.
  return i == name->size();
}

Status read_head(archive* in, Found& found) {
  // archive_read_data may give fewer bytes than asked for, hence the loop. A file shorter than
  // HEAD is no error here; for_this_machine refuses it by its head_size.
  while (found.head_size < HEAD) {
    const la_ssize_t n =
        archive_read_data(in, found.head.data() + found.head_size, HEAD - found.head_size);
    if (n < 0) return archive_error(in, "cannot read the archive");
    if (n == 0) break;
    found.head_size += static_cast<std::size_t>(n);
  }
  return {};
}

bool for_this_machine(const Found& f) {
  if (f.head_size < HEAD || std::memcmp(f.head.data(), ELFMAG, SELFMAG) != 0) return false;
  if (f.head[EI_CLASS] != THIS_CLASS || f.head[EI_DATA] != THIS_BYTE_ORDER) return false;
  // e_machine follows the 16 bytes of e_ident and the 2 of e_type, so it stands at 18 and 19. It
  // is put together in the file's byte order: the bytes 3E 00 give 0x003E when little-endian.
  const std::uint16_t machine =
      THIS_BYTE_ORDER == ELFDATA2LSB
          ? static_cast<std::uint16_t>(f.head[EI_NIDENT + 2] | f.head[EI_NIDENT + 3] << 8)
          : static_cast<std::uint16_t>(f.head[EI_NIDENT + 2] << 8 | f.head[EI_NIDENT + 3]);
  return machine == THIS_MACHINE;
}

}  // namespace

Status check_release_programs(const ArchiveSource& archive, const Installation& installation) {
  auto in = open_archive(archive);
  if (!in) return in.failure();
  const fs::path places[] = {installation.shell, installation.engine};
  std::optional<Found> found[2];
  for (;;) {
    auto next = next_entry(in->get());
    if (!next) return next.failure();
    archive_entry* entry = *next;
    if (!entry) break;
    const char* raw = archive_entry_pathname(entry);
    const auto name = entry_name_parts(raw ? raw : "");
    for (std::size_t i = 0; i < 2; ++i) {
      if (!same_place(name, places[i])) continue;
      Found f;
      // A hard link entry can carry the type of a regular file, so its link target is asked for as
      // well.
      f.regular = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
      f.executable = (archive_entry_perm(entry) & 0100) != 0;
      if (f.regular)
        if (auto read = read_head(in->get(), f); !read) return read;
      found[i] = f;
    }
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string place = places[i].string();
    if (!found[i]) return fail(ErrorKind::Refused, "the release holds no " + place);
    if (!found[i]->regular || !found[i]->executable)
      return fail(ErrorKind::Refused, "the release's " + place + " is not an executable file");
    if (!for_this_machine(*found[i]))
      return fail(ErrorKind::Refused, "the release's " + place + " is no program for this machine");
  }
  return {};
}

}  // namespace veldra_desktop
