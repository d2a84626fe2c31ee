// `cmake --install` into a staging folder: the installed program, started through the link
// in bin/, finds its engine and interface and reaches the editor page; the desktop entry is
// valid and offers Veldra for every document type it opens; the icons are at their sizes.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "documents/documents.hpp"
#include "support/temp_dir.hpp"
#include "support/x11_tools.hpp"

using namespace veldra_test;
namespace fs = std::filesystem;

namespace {

// The values of the [Desktop Entry] group.
std::map<std::string, std::string> desktop_entry(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::istringstream in(read_file(file));
  std::string line, group;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) {
      group = line;
      continue;
    }
    auto eq = line.find('=');
    if (group == "[Desktop Entry]" && eq != std::string::npos)
      keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

std::set<std::string> split(const std::string& list, char sep) {
  std::set<std::string> out;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, sep))
    if (!item.empty()) out.insert(item);
  return out;
}

// Type per file-name pattern, from a compiled MIME database's globs2 ("weight:type:glob").
std::multimap<std::string, std::string> globs(const fs::path& mime_dir) {
  std::multimap<std::string, std::string> out;
  std::istringstream in(read_file(mime_dir / "globs2"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("#")) continue;
    auto a = line.find(':');
    auto b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    auto c = line.find(':', b + 1);
    out.emplace(line.substr(b + 1, c == std::string::npos ? c : c - b - 1),
                line.substr(a + 1, b - a - 1));
  }
  return out;
}

std::pair<uint32_t, uint32_t> png_size(const fs::path& file) {
  std::string head = read_file(file).substr(0, 24);
  if (head.size() < 24 || head.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(head[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

class InstalledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = run_command("DESTDIR='" + root().string() +
                         "' '" VELDRA_CMAKE_COMMAND "' --install '" VELDRA_BUILD_DIR
                         "' --prefix /usr 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
  }

  fs::path root() { return dir_ / "root"; }
  fs::path usr() { return root() / "usr"; }
  fs::path entry_file() { return usr() / "share" / "applications" / "veldra-desktop.desktop"; }

  TempDir dir_;
};

}  // namespace

TEST_F(InstalledProgram, StartsFromThePathAndReachesTheEditorPage) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  auto entry = desktop_entry(entry_file());
  // The entry starts the program by name from the PATH.
  const std::string exec = entry["Exec"];
  const std::string program = exec.substr(0, exec.find(' '));
  ASSERT_TRUE(fs::exists(usr() / "bin" / program)) << exec;

  // A document named on the command line opens a window on its folder; only the editor page
  // renames the window after the document it was handed.
  const fs::path docs = dir_ / "Notes";
  fs::create_directories(docs);
  { std::ofstream(docs / "plan.md") << "# plan\n"; }
  Program app(usr() / "bin" / program, {(docs / "plan.md").string()},
              {{"XDG_DATA_HOME", (dir_ / "data").string()},
               {"LANGUAGE", "en_US"},
               {"LC_ALL", ""},
               {"LANG", "C.UTF-8"}});
  auto id = wait_for_window("^plan\\.md$", app.pid(), std::chrono::seconds(40));
  ASSERT_TRUE(id) << "the editor page never received the document";

  // Its engine is the one installed beside it, serving the installed interface.
  auto engines = children_named(app.pid(), "veldra");
  ASSERT_EQ(engines.size(), 1u);
  const std::string engine = "/proc/" + std::to_string(engines.front());
  EXPECT_EQ(fs::read_symlink(engine + "/exe"), usr() / "libexec" / "veldra" / "veldra");
  std::string cmdline = read_file(engine + "/cmdline");
  const std::string ui = (usr() / "share" / "veldra" / "ui").string();
  EXPECT_NE(cmdline.find(std::string(1, '\0') + ui + std::string(1, '\0')), std::string::npos)
      << cmdline;

  // The desktop matches the window to the entry by its class.
  auto wm_class = run_command("xprop -id " + *id + " WM_CLASS");
  EXPECT_NE(wm_class.out.find(", \"" + entry["StartupWMClass"] + "\""), std::string::npos)
      << wm_class.out << " vs " << entry["StartupWMClass"];

  EXPECT_EQ(app.terminate(std::chrono::seconds(10)), 0);
}

TEST_F(InstalledProgram, DesktopEntryIsValidAndCoversEveryDocumentType) {
  auto valid = run_command("desktop-file-validate '" + entry_file().string() + "' 2>&1");
  EXPECT_EQ(valid.status, 0) << valid.out;
  EXPECT_EQ(valid.out, "");

  auto entry = desktop_entry(entry_file());
  EXPECT_NE(entry["Exec"].find(" %F"), std::string::npos) << entry["Exec"];
  const auto offered = split(entry["MimeType"], ';');

  // Our types join the system's once the installed MIME package is compiled.
  const fs::path ours = usr() / "share" / "mime";
  auto compiled = run_command("update-mime-database '" + ours.string() + "' 2>&1");
  ASSERT_EQ(compiled.status, 0) << compiled.out;
  auto by_glob = globs("/usr/share/mime");
  by_glob.merge(globs(ours));
  std::set<std::string> known;
  for (const auto& [glob, type] : by_glob) known.insert(type);
  known.merge(split(read_file("/usr/share/mime/types") + read_file(ours / "types"), '\n'));

  for (std::string_view ext : veldra_desktop::SUPPORTED_EXTENSIONS) {
    auto [first, last] = by_glob.equal_range("*." + std::string(ext));
    bool covered = false;
    for (auto it = first; it != last; ++it) covered = covered || offered.count(it->second);
    EXPECT_TRUE(covered) << "no offered type names *." << ext;
  }
  for (const auto& type : offered) EXPECT_TRUE(known.count(type)) << type << " is no known type";

  // The entry's icon is in the theme at the sizes its folders name.
  const fs::path theme = usr() / "share" / "icons" / "hicolor";
  ASSERT_TRUE(fs::exists(theme / "48x48" / "apps" / (entry["Icon"] + ".png")));
  EXPECT_TRUE(fs::exists(theme / "scalable" / "apps" / (entry["Icon"] + ".svg")));
  for (const auto& folder : fs::directory_iterator(theme)) {
    const std::string name = folder.path().filename().string();
    if (name == "scalable") continue;
    const auto size = static_cast<uint32_t>(std::stoul(name));
    EXPECT_EQ(png_size(folder.path() / "apps" / (entry["Icon"] + ".png")),
              std::make_pair(size, size))
        << name;
  }
}

// Debian's policy: every package names its copyright and carries its changelog, compressed at
// the highest level without a timestamp, its newest entry the version installed.
TEST_F(InstalledProgram, CarriesItsCopyrightAndChangelog) {
  const fs::path doc = usr() / "share" / "doc" / "veldra-desktop";
  EXPECT_NE(read_file(doc / "copyright").find("Upstream-Name: veldra-desktop"), std::string::npos);
  const std::string packed = read_file(doc / "changelog.gz");
  ASSERT_GE(packed.size(), 10u);
  EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(packed.substr(4, 4), std::string(4, '\0')) << "a timestamp in the gzip header";
  EXPECT_EQ(packed[8], '\x02') << "not compressed at the highest level";
  auto text = run_command("gzip -dc '" + (doc / "changelog.gz").string() + "'");
  ASSERT_EQ(text.status, 0);
  EXPECT_TRUE(text.out.starts_with("veldra-desktop (" VELDRA_VERSION ") ")) << text.out;
}
