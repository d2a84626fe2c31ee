// The build-time resolver run on copies of config/: faults in the files stop the build with a
// message, and the output does not depend on file names or runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, so exit codes are checked before two outputs
// are compared.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// tool is started on it.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// What one run of the tool left: its exit code, or -1 if there was no normal exit, and its error
// output.
struct ToolRun {
  int exit_code;
  std::string errors;
};

// Gives a test its own copy of config/ to damage. The usual order is fresh_copy, edit, resolve;
// the outputs and the captured errors land beside the copy and go away with it.
class Resolver : public ::testing::Test {
 protected:
  void SetUp() override { fresh_copy(); }
  void TearDown() override { fs::remove_all(dir_); }

  // Called by SetUp and again between faults, so it first drops the copy it made before.
  void fresh_copy() {
    if (!dir_.empty()) fs::remove_all(dir_);
    // The process id keeps test programs running side by side apart, and the counter keeps the
    // copies within one program apart.
    static int serial = 0;
    // In the build tree: other tests move $TMPDIR about.
    dir_ = fs::path(VELDRA_BIN_DIR) / ".." / "scratch" /
           ("resolve-caps-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    // An earlier process with the same id may have left this folder behind, and fs::copy fails on
    // files that already exist.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy(fs::path(VELDRA_SOURCE_DIR) / "config", dir_ / "config", fs::copy_options::recursive);
  }

  fs::path file(const std::string& rel) const { return dir_ / "config" / rel; }

  // Replaces one piece of text that must be there, so a stale case fails loudly.
  void edit(const std::string& rel, const std::string& from, const std::string& to) {
    std::string text = read(file(rel));
    auto at = text.find(from);
    // A failed ASSERT returns from edit only; the test is marked as failed, but its caller carries
    // on.
    ASSERT_NE(at, std::string::npos) << from << " not in " << rel;
    // Changes the first match only, so the text searched for has to be specific enough to hit the
    // intended place.
    write(file(rel), text.replace(at, from.size(), to));
  }

  // Runs the built tool through the shell. The single quotes keep paths with spaces whole, and
  // errors.txt is overwritten on each run, so it holds the messages of the latest one.
  ToolRun resolve(const std::string& out_name) const {
    const fs::path tool = fs::path(VELDRA_BIN_DIR) / ".." / "tools" / "resolve_capabilities";
    const fs::path errors = dir_ / "errors.txt";
    std::string cmd = "'" + tool.string() + "' '" + (dir_ / "config").string() + "' '" +
                      (dir_ / out_name).string() + "' 2>'" + errors.string() + "'";
    int status = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked first.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(errors)};
  }

  fs::path dir_;
};

// Three runs must give the same bytes: two on untouched files, and one after renames that change
// the order in which the files sort.
TEST_F(Resolver, OutputIsStableAndFollowsIdentifiersNotFileNames) {
  ToolRun first = resolve("a.cpp");
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  ASSERT_EQ(resolve("b.cpp").exit_code, 0);
  EXPECT_EQ(read(dir_ / "a.cpp"), read(dir_ / "b.cpp"));

  // "default" must still come first when its file sorts last.
  fs::rename(file("capabilities/default.json"), file("capabilities/zz.json"));
  // The opposite move: this file now sorts ahead of those whose names start with a letter.
  fs::rename(file("permissions/window.json"), file("permissions/0.json"));
  ASSERT_EQ(resolve("c.cpp").exit_code, 0);
  EXPECT_EQ(read(dir_ / "a.cpp"), read(dir_ / "c.cpp"));
}

// One textual change to one file of the copy. The file is relative to config/, and from must occur
// in it or edit reports the case as stale.
struct Fault {
  const char* name;
  const char* file;
  const char* from;
  const char* to;
  const char* message;  // part of what the build must print
};

// The changes keep the quotes around a name, so part of a longer name can't match. In the cycle
// case the search text ends in a newline, which picks the "allow-name" that closes its line;
// adding "core:default" there makes the default sets lead back to themselves. Port 70000 is a
// well-formed number, but above 65535.
const Fault FAULTS[] = {
    {"broken JSON", "permissions/app.json", "\"permissions\": [", "\"permissions\": [[",
     "not valid JSON"},
    {"unknown permission", "capabilities/veldra-win-shell.json", "\"allow-tear-off\"",
     "\"allow-tear-of\"", "no permission \"allow-tear-of\""},
    {"unknown list", "capabilities/default.json", "\"core:default\"", "\"kore:default\"",
     "no permission list \"kore\""},
    {"deny reference", "capabilities/veldra-win-shell.json", "\"core:window:allow-close\"",
     "\"core:window:deny-close\"", "deny permission"},
    {"deny reference in a default set", "permissions/app-info.json", "\"allow-version\",",
     "\"deny-version\",", "deny permission"},
    {"default-set cycle", "permissions/app-info.json", "\"allow-name\"\n",
     "\"allow-name\", \"core:default\"\n", "refer to each other"},
    {"default set of a list without one", "capabilities/default.json", "\"core:default\"",
     "\"app:default\"", "has no default set"},
    {"URL pattern without a port", "capabilities/veldra-win-shell.json", "\"http://127.0.0.1:*\"",
     "\"http://127.0.0.1\"", "remote URL pattern"},
    {"URL pattern without a scheme", "capabilities/veldra-win-shell.json", "\"http://127.0.0.1:*\"",
     "\"127.0.0.1:*\"", "remote URL pattern"},
    {"URL pattern port out of range", "capabilities/veldra-win-shell.json",
     "\"http://127.0.0.1:*\"", "\"http://127.0.0.1:70000\"", "port above 65535"},
    {"URL pattern with a wildcard host", "capabilities/veldra-win-shell.json",
     "\"http://127.0.0.1:*\"", "\"http://*:*\"", "remote URL pattern"},
    {"window pattern the check cannot match", "capabilities/default.json", "\"main-*\"",
     "\"main-[0-9]\"", "label pattern"},
    {"misspelt key", "capabilities/default.json", "\"permissions\"", "\"permission\"",
     "unknown key \"permission\""},
    {"local flag as text", "capabilities/default.json", "\"local\": true", "\"local\": \"yes\"",
     "\"local\" must be true or false"},
    {"duplicate permission", "permissions/app-info.json", "\"deny-name\"", "\"allow-name\"",
     "defined twice"},
    {"framework list without an area", "permissions/window.json", "\"area\": \"window\",", "",
     "needs an \"area\""},
    {"capability admitting no page", "capabilities/default.json", "\"local\": true",
     "\"local\": false", "admits neither"},
};

TEST_F(Resolver, FaultsStopTheBuild) {
  for (const Fault& fault : FAULTS) {
    SCOPED_TRACE(fault.name);
    // Without a new copy the faults would add up, and a later case could pass on an earlier case's
    // message.
    fresh_copy();
    edit(fault.file, fault.from, fault.to);
    ToolRun r = resolve("out.cpp");
    EXPECT_NE(r.exit_code, 0);
    // The exit code alone proves little: the shell also returns non-zero when it can't start the
    // tool. The message shows that the intended fault was found.
    EXPECT_NE(r.errors.find(fault.message), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(dir_ / "out.cpp")) << "a failed run left an output file";
  }
}

// The copy differs in file name only, so both files define the same capability, and the message
// has to point to the other definition.
TEST_F(Resolver, DuplicateCapabilityAcrossFiles) {
  fs::copy_file(file("capabilities/default.json"), file("capabilities/copy.json"));
  ToolRun r = resolve("out.cpp");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.errors.find("also defined in"), std::string::npos) << r.errors;
}

}  // namespace
