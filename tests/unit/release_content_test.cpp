// Whether a release archive holds the shell and the engine as programs for this machine,
// told from the entries alone.
#include "update/release_content.hpp"

#include <elf.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <functional>

#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"

namespace veldra_desktop {
namespace {

using veldra_test::dir;
using veldra_test::file;
using veldra_test::hardlink;
using veldra_test::make_tar;
using veldra_test::symlink;
using veldra_test::TarEntry;
using veldra_test::with_mode;

// The folder comes first, then the paths of the shell and the engine relative to it. The archive's
// entries are compared with these relative paths.
const Installation INSTALLATION{"/opt/veldra", "libexec/veldra/veldra-desktop",
                                "libexec/veldra/veldra"};
const std::string SHELL = "libexec/veldra/veldra-desktop", ENGINE = "libexec/veldra/veldra";

// The first bytes of a program of this machine (this test's own), changed as a case asks.
std::string elf(const std::function<void(std::string&)>& change = {}) {
  // A 64-bit ELF header is 64 bytes long. Reading it from the running test gives the right class,
  // byte order and processor on whatever machine the tests are built for.
  std::string head(64, '\0');
  std::ifstream("/proc/self/exe", std::ios::binary).read(head.data(), 64);
  if (change) change(head);
  // Adds filler after the header, for 164 bytes in all; the "cut short" case takes its 19 bytes
  // from this.
  return head + std::string(100, 'x');
}

// The mode makes the entry executable; the case for a missing permission sets 0644 itself.
TarEntry program(const std::string& path, std::string bytes = elf()) {
  return with_mode(file(path, std::move(bytes)), 0755);
}

TEST(ReleaseContent, ProgramsForThisMachineAreFoundByTheirHeaders) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    bool holds;
    const char* reason = "";  // a part of the error text
  };
  // The processor field starts at byte 18 of the header. Choosing whichever of the two differs
  // from this machine keeps the case valid on both.
  const std::uint16_t other_machine = elf()[18] == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  // Entry names are compared after "./" and doubled slashes are resolved. Cutting at 19 bytes
  // leaves only the first half of the two-byte processor field. Links are refused even where their
  // target is a proper program, because the entry itself must be a regular executable file. When a
  // name occurs twice the later entry decides, in both directions.
  const Case cases[] = {
      {"both programs", {program(SHELL), program(ENGINE)}, true},
      {"names with ./ and folders around",
       {dir("./"), dir("./libexec"), program("./" + SHELL), program("libexec//veldra/./veldra")},
       true},
      {"an interface package", {file("ui/mac.dc.html", "<!doctype html>")}, false, "holds no"},
      {"no engine", {program(SHELL)}, false, "holds no libexec/veldra/veldra"},
      {"no shell", {program(ENGINE)}, false, "holds no libexec/veldra/veldra-desktop"},
      {"the engine at another place", {program(SHELL), program("bin/veldra")}, false, "holds no"},
      {"a script", {program(SHELL, "#!/bin/sh\nexit 0\n"), program(ENGINE)}, false, "machine"},
      {"another processor",
       {program(SHELL, elf([&](std::string& h) { std::memcpy(h.data() + 18, &other_machine, 2); })),
        program(ENGINE)},
       false,
       "machine"},
      {"a 32-bit program",
       {program(SHELL), program(ENGINE, elf([](std::string& h) { h[EI_CLASS] = ELFCLASS32; }))},
       false,
       "machine"},
      {"the other byte order",
       {program(SHELL, elf([](std::string& h) { h[EI_DATA] = h[EI_DATA] == 1 ? 2 : 1; })),
        program(ENGINE)},
       false,
       "machine"},
      {"cut short in the header",
       {program(SHELL, elf().substr(0, 19)), program(ENGINE)},
       false,
       "machine"},
      {"not executable",
       {with_mode(file(SHELL, elf()), 0644), program(ENGINE)},
       false,
       "not an executable"},
      {"a link",
       {program("x"), symlink(SHELL, "../../x"), program(ENGINE)},
       false,
       "not an executable"},
      {"a hard link",
       {program("x"), hardlink(SHELL, "x"), program(ENGINE)},
       false,
       "not an executable"},
      {"a folder", {dir(SHELL), program(ENGINE)}, false, "not an executable"},
      // Unpacking leaves the last entry of a name.
      {"a program replaced by a script",
       {program(SHELL), program(ENGINE), program(SHELL, "#!/bin/sh\n")},
       false,
       "machine"},
      {"a script replaced by a program",
       {program(SHELL, "#!/bin/sh\n"), program(ENGINE), program(SHELL)},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = make_tar(c.entries);
    const auto result = check_release_programs(std::string_view(archive), INSTALLATION);
    // Stops this test on a wrong verdict, so error() below is read only from a result that failed.
    ASSERT_EQ(result.ok(), c.holds) << (result ? "" : result.error());
    if (!c.holds) {
      // Looks for a fragment only, so the wording around it may change. The fragment still shows
      // that the archive was refused for the intended reason.
      EXPECT_NE(result.error().find(c.reason), std::string::npos) << result.error();
    }
  }
}

TEST(ReleaseContent, DamagedOrUncompressedArchivesAreErrors) {
  const std::string good = make_tar({program(SHELL), program(ENGINE)});
  // Half of a compressed archive, text that is no archive, and a complete tar without compression.
  // The last is refused although both programs are in it.
  const std::string cases[] = {good.substr(0, good.size() / 2), "plain text",
                               make_tar({program(SHELL), program(ENGINE)}, false)};
  for (const auto& archive : cases)
    EXPECT_FALSE(check_release_programs(std::string_view(archive), INSTALLATION));
}

TEST(ReleaseContent, AnArchiveFileIsReadAsWell) {
  // This local name hides the dir() helper for folder entries within the test.
  veldra_test::TempDir dir;
  const auto path = dir / "release.tar.gz";
  veldra_test::write_file(path, make_tar({program(SHELL), program(ENGINE)}));
  EXPECT_TRUE(check_release_programs(path, INSTALLATION));
  std::filesystem::remove(path);
  // With the file gone, the check reports an error result like any other refusal.
  EXPECT_FALSE(check_release_programs(path, INSTALLATION));
}

}  // namespace
}  // namespace veldra_desktop
