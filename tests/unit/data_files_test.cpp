/*
 * Checks how JSON data files are read, written, replaced and swept, and how stored settings and
 * the data folder's path are worked out. The file tests use real files, links, pipes and modes in
 * a temporary folder, and look at what is left on disk as well as at the return value. Writing and
 * sweeping are tied together by the names of temporary files: a write that is cut short leaves a
 * name that remove_stale_temporaries must recognise, while it has to pass by one still in use. The
 * settings and path tests need no files, but the path test changes the process environment and has
 * to restore it.
 */
#include "core/data_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "runtime/atomic_file.hpp"
#include "runtime/json_text.hpp"
#include "support/temp_dir.hpp"

using namespace veldra_desktop;
using veldra_test::read_file;
using veldra_test::TempDir;
using veldra_test::write_file;

// A caller gets null for a missing file and for a broken one alike, and cannot tell the two apart
// from the result.
TEST(ReadJsonFile, EveryProblemReadsAsNull) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* content;
  };
  // The name of each case is also its file name. nlohmann's parser skips a UTF-8 byte order mark
  // by itself, so refusing one takes a separate check. In the invalid UTF-8 case, C3 opens a
  // two-byte sequence that 28 cannot continue.
  const Case broken[] = {
      {"empty", ""},
      {"not json", "{\"a\": "},
      {"trailing text", "{} x"},
      {"two values", "{} {}"},
      {"byte order mark", "\xEF\xBB\xBF{}"},
      {"invalid utf8", "\"\xC3\x28\""},
      {"comment", "// hi\n{}"},
  };
  for (const auto& c : broken) {
    write_file(dir / c.name, c.content);
    EXPECT_TRUE(read_json_file(dir / c.name).is_null()) << c.name;
  }
  EXPECT_TRUE(read_json_file(dir / "missing").is_null());
  EXPECT_TRUE(read_json_file(dir.path()).is_null()) << "a folder";

  write_file(dir / "ok", " \n[1, \"x\"]\n ");
  EXPECT_EQ(read_json_file(dir / "ok"), nlohmann::json::parse("[1, \"x\"]"));
}

TEST(WriteJsonFile, WritesThePrettyFormWithSortedKeys) {
  TempDir dir;
  // The keys are added out of order; the default json object keeps them sorted, which gives the
  // file a stable layout.
  nlohmann::json v = nlohmann::json::object();
  v["version"] = "0.1.8";
  v["kind"] = "new";
  v["notes"] = "中文 \"q\" \\";
  v["empty"] = nlohmann::json::object();
  v["list"] = nlohmann::json::array();
  v["n"] = 42;
  // Neither a nor b exists yet, so the write has to create the parent folders.
  auto file = dir / "a" / "b" / "x.json";
  ASSERT_TRUE(write_json_file(file, v));
  // The form is fixed to the byte: two spaces of indent, empty containers on one line, non-ASCII
  // text as plain UTF-8 instead of escapes, and no newline at the end.
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"empty\": {},\n"
            "  \"kind\": \"new\",\n"
            "  \"list\": [],\n"
            "  \"n\": 42,\n"
            "  \"notes\": \"中文 \\\"q\\\" \\\\\",\n"
            "  \"version\": \"0.1.8\"\n"
            "}");
  ASSERT_TRUE(write_json_file(dir / "version.json", {{"version", "0.1.8"}}));
  EXPECT_EQ(read_file(dir / "version.json"), "{\n  \"version\": \"0.1.8\"\n}");
}

TEST(WriteJsonFile, ReplacesWholeAndLeavesNoTemporaryFiles) {
  TempDir dir;
  auto file = dir / "f.json";
  // The long content comes first. If the second write only overwrote the start of the file, the
  // rest would be trailing text and the file would read as null.
  ASSERT_TRUE(write_json_file(file, nlohmann::json::array({std::string(5000, 'x')})));
  ASSERT_TRUE(write_json_file(file, nlohmann::json::array({1})));
  EXPECT_EQ(read_json_file(file), nlohmann::json::array({1}));
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteJsonFile, FailureKeepsTheOldFileAndReportsIt) {
  TempDir dir;
  write_file(dir / "plain", "not a folder");
  // plain is a regular file, so no folder of that name can be made for inner.json.
  EXPECT_FALSE(write_json_file(dir / "plain" / "inner.json", {{"a", 1}}));
  EXPECT_EQ(read_file(dir / "plain"), "not a folder");
}

namespace {

namespace fs = std::filesystem;

// lstat describes a link itself instead of following it, so a link put in place of a file would be
// noticed.
struct stat status_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The mask keeps the permission bits together with the set-ID and sticky bits, and drops the file
// type.
mode_t mode_of(const fs::path& path) {
  return status_of(path).st_mode & 07777;
}

}  // namespace

TEST(WriteJsonFile, WhatCouldNotBeWrittenInPlaceIsKept) {
  TempDir dir;
  const nlohmann::json value = {{"new", 1}};
  const bool root = ::geteuid() == 0;
  // Each of these resists reading for every user, root included.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  // The links point at each other, so following either one never reaches a file that could be
  // written.
  fs::create_symlink("loop-b.json", dir / "loop-a.json");
  fs::create_symlink("loop-a.json", dir / "loop-b.json");
  fs::create_directories(dir / "folder.json");
  write_file(dir / "folder.json" / "inside", "kept");
  // Nothing has the other end of the pipe open, so a plain blocking open would hang here. The
  // write must fail without waiting and without putting a regular file in the pipe's place.
  EXPECT_FALSE(write_json_file(dir / "pipe.json", value));
  EXPECT_TRUE(S_ISFIFO(status_of(dir / "pipe.json").st_mode));
  for (const char* link : {"loop-a.json", "loop-b.json"}) {
    EXPECT_FALSE(write_json_file(dir / link, value)) << link;
    EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
  }
  EXPECT_EQ(fs::read_symlink(dir / "loop-a.json"), "loop-b.json");
  EXPECT_FALSE(write_json_file(dir / "folder.json", value));
  EXPECT_EQ(read_file(dir / "folder.json" / "inside"), "kept");

  // Without access, or read-only: an in-place write fails for a user and works for root,
  // who may read and write anything; either way the file keeps its mode.
  for (mode_t mode : {mode_t{0}, mode_t{0444}, mode_t{0200}}) {
    SCOPED_TRACE(mode);
    // The mode is written in decimal, so 0444 gives mode-292.json and 0200 gives mode-128.json.
    // Each mode gets its own file.
    const fs::path file = dir / ("mode-" + std::to_string(mode) + ".json");
    write_file(file, "{\"old\": true}");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    EXPECT_EQ(write_json_file(file, value), root);
    EXPECT_EQ(mode_of(file), mode);
    ::chmod(file.c_str(), 0600);
    // The chmod just above lets an ordinary user read the file again; with mode 0 or 0200 the read
    // would give null and hide the kept content.
    EXPECT_EQ(read_json_file(file), root ? value : nlohmann::json({{"old", true}}));
  }
  // Nothing was left beside them.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(runtime::temporary_of(e.path().filename().string())) << e.path();
}

TEST(WriteJsonFile, KeepsTheModeAndWritesThroughLinks) {
  TempDir dir;
  const nlohmann::json value = {{"new", 1}};
  write_file(dir / "shared.json", "{}");
  // Set by chmod, so the umask has no say in the mode the test starts from.
  ASSERT_EQ(::chmod((dir / "shared.json").c_str(), 0644), 0);
  ASSERT_TRUE(write_json_file(dir / "shared.json", value));
  EXPECT_EQ(mode_of(dir / "shared.json"), 0644u);
  EXPECT_EQ(read_json_file(dir / "shared.json"), value);

  // The data folder holds links to files kept elsewhere.
  write_file(dir / "elsewhere" / "real.json", "{}");
  ASSERT_EQ(::chmod((dir / "elsewhere" / "real.json").c_str(), 0640), 0);
  fs::create_directories(dir / "data");
  struct Link {
    const char* name;
    fs::path to;
    fs::path file;  // the file the write must land in
  };
  // The order matters, since chain.json goes through absolute.json, made two steps earlier.
  // Relative targets are resolved from data, the folder that holds the link, and the last one
  // leads into a folder that does not exist yet.
  const Link links[] = {
      {"absolute.json", dir / "elsewhere" / "real.json", dir / "elsewhere" / "real.json"},
      {"relative.json", "../elsewhere/real.json", dir / "elsewhere" / "real.json"},
      {"chain.json", "absolute.json", dir / "elsewhere" / "real.json"},
      {"dangling.json", "../elsewhere/new/made.json", dir / "elsewhere" / "new" / "made.json"},
  };
  int n = 0;
  for (const Link& l : links) {
    SCOPED_TRACE(l.name);
    fs::create_symlink(l.to, dir / "data" / l.name);
    // Three of the links end at the same real.json. A new number for each write keeps the content
    // left by the previous link from passing as this one's.
    const nlohmann::json written = {{"n", ++n}};
    ASSERT_TRUE(write_json_file(dir / "data" / l.name, written));
    // The link must still hold its own text: a rename over the link would have replaced it with a
    // regular file.
    EXPECT_EQ(fs::read_symlink(dir / "data" / l.name), l.to);
    EXPECT_EQ(read_json_file(l.file), written);
  }
  EXPECT_EQ(mode_of(dir / "elsewhere" / "real.json"), 0640u);
  // The temporary file was made beside the file, not beside the link.
  for (const auto& e : fs::directory_iterator(dir / "data")) EXPECT_TRUE(e.is_symlink());
}

TEST(RemoveStaleTemporaries, RemovesWhatInterruptedWritesLeft) {
  TempDir dir;
  const fs::path data = dir / "data";
  struct Entry {
    const char* name;
    bool removed;
  };
  // A temporary name is a dot, the file's name, another dot and six letters or digits, so
  // .recent.json.Ab12Cd belongs to recent.json. The second entry belongs to .window-state.json,
  // which has a leading dot of its own and does not exist here; its temporary goes all the same.
  const Entry entries[] = {
      {".recent.json.Ab12Cd", true},  {"..window-state.json.x9Y8z7", true},
      {".recent.json.Ab12C", false},   // not a temporary name
      {".recent.json.Ab-2Cd", false},  // neither
      {".notes.txt.Ab12Cd", false},    // not one of the folder's JSON files
      {"recent.json", false},         {"engine.json", false},
  };
  for (const Entry& e : entries) write_file(data / e.name, "[]");
  // A link names a file elsewhere; its writes leave their temporaries there.
  write_file(dir / "sync" / "marks.json", "{}");
  write_file(dir / "sync" / ".marks.json.Q1w2E3", "{");
  write_file(dir / "sync" / ".other.json.Q1w2E3", "{");
  // The link is called bookmarks.json but leads to marks.json. The sweep has to go by the target's
  // name and folder, and it leaves .other.json.Q1w2E3 alone because no link in data leads to
  // other.json.
  fs::create_symlink(dir / "sync" / "marks.json", data / "bookmarks.json");

  remove_stale_temporaries(data);
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(data / e.name), !e.removed) << e.name;
  EXPECT_FALSE(fs::exists(dir / "sync" / ".marks.json.Q1w2E3"));
  EXPECT_TRUE(fs::exists(dir / "sync" / ".other.json.Q1w2E3"));
  EXPECT_TRUE(fs::exists(dir / "sync" / "marks.json"));
  EXPECT_TRUE(fs::is_symlink(data / "bookmarks.json"));
}

// Another copy starting while this one writes: its sweep takes no temporary that a write is
// still filling, so no write is lost; what the writer leaves behind is swept at the end.
TEST(RemoveStaleTemporaries, PassesByTheTemporaryOfAWriteInProgress) {
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  constexpr int WRITES = 300;
  int ready[2];
  // The child sends one byte through this pipe when it starts, and the parent reads it before
  // sweeping, so the sweeps overlap with the writes.
  ASSERT_EQ(::pipe(ready), 0);
  // Output still buffered at the fork would be copied into the child, so it is written out first.
  std::fflush(nullptr);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  // The child reports through its exit status alone, because a failed EXPECT in it would not reach
  // the parent's results.
  if (writer == 0) {
    ::close(ready[0]);
    (void)!::write(ready[1], "r", 1);
    int lost = 0;
    for (int i = 0; i < WRITES; ++i) {
      // Both kinds: synced, and replaced with the old content kept aside.
      const nlohmann::json value = {{"n", i}, {"pad", std::string(4096, 'x')}};
      if (i % 2 ? !write_json_file(data / "web-storage.json", value)
                : !replace_json_file(data / "recent.json", value))
        ++lost;
    }
    // Ends the child at once. Returning normally would run the destructors and the remaining tests
    // a second time in this process.
    std::_Exit(lost == 0 ? 0 : 1);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // With WNOHANG, waitpid returns 0 while the child is running, so the loop sweeps again and again
  // until the writer ends and status is filled in.
  int status = 0;
  while (::waitpid(writer, &status, WNOHANG) == 0) remove_stale_temporaries(data);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a sweep took a temporary from a write in progress";
  // i stops at 299. Odd values go to web-storage.json, so its last is 299, and even ones to
  // recent.json, so its last is 298.
  EXPECT_EQ(read_json_file(data / "web-storage.json")["n"], WRITES - 1);
  EXPECT_EQ(read_json_file(data / "recent.json")["n"], WRITES - 2);
  // The child never calls remove_old, so old contents of recent.json may still lie aside. With no
  // writer left, this sweep must take them all.
  remove_stale_temporaries(data);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(data)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"recent.json", "web-storage.json"}));
}

TEST(StoredSettings, ThemeAndLanguageFromTheSettingsEntry) {
  struct Case {
    nlohmann::json entry;  // value under "veldra-settings"; null = absent
    std::optional<runtime::Theme> theme;
    std::string lang;
  };
  // An entry is a string that holds JSON text and is parsed a second time. Text that does not
  // parse, a value that is not an object and an entry that is not a string all give no theme and
  // an empty language. Names match exactly, so Dark is no theme.
  const Case cases[] = {
      {nullptr, std::nullopt, ""},
      {"{\"theme\":\"dark\",\"lang\":\"English\"}", runtime::Theme::Dark, "English"},
      {"{\"theme\":\"light\"}", runtime::Theme::Light, ""},
      {"{\"theme\":\"Dark\"}", std::nullopt, ""},
      {"{\"theme\":\"auto\",\"lang\":123}", std::nullopt, ""},
      {"not json", std::nullopt, ""},
      {"[\"theme\"]", std::nullopt, ""},
      {nlohmann::json::object({{"theme", "dark"}}), std::nullopt, ""},  // not a string
      {"{\"lang\":\"简体中文\"}", std::nullopt, "简体中文"},
  };
  for (const auto& c : cases) {
    WebStorage storage;
    if (!c.entry.is_null()) storage["veldra-settings"] = c.entry;
    // A neighbour with a valid dark theme, which must not be used when the settings entry is
    // absent or unusable.
    storage["veldra-mac"] = "{\"theme\":\"dark\"}";
    EXPECT_EQ(stored_theme(storage), c.theme) << c.entry.dump();
    EXPECT_EQ(stored_language(storage), c.lang) << c.entry.dump();
  }
}

TEST(JsonStringPaths, KeepsOnlyStrings) {
  // Only strings at the top level count: /x sits in a nested array and is dropped, while the order
  // of the others is kept.
  auto paths =
      json_string_paths(nlohmann::json::parse("[1, \"/a.md\", null, [\"/x\"], \"/b.md\"]"));
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/a.md");
  EXPECT_EQ(paths[1], "/b.md");
  EXPECT_TRUE(json_string_paths(nlohmann::json::array()).empty());
  EXPECT_TRUE(json_string_paths(nlohmann::json::object()).empty());
}

namespace {
// Restores the variables a test changes, so later tests in the process see the real ones.
struct SavedEnv {
  explicit SavedEnv(std::vector<std::string> names) {
    for (auto& n : names) {
      // The value is copied into a string because a later setenv or unsetenv may invalidate the
      // pointer from getenv. An unset variable is stored as nullopt, which keeps it apart from one
      // set to an empty value.
      const char* v = getenv(n.c_str());
      saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  // A variable that was unset is removed again, as setting it to an empty string would not bring
  // back the same state.
  ~SavedEnv() {
    for (auto& [n, v] : saved) {
      if (v)
        setenv(n.c_str(), v->c_str(), 1);
      else
        unsetenv(n.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};
}  // namespace

TEST(AppDataDir, XdgDataHomeElseTemporaryFolder) {
  SavedEnv env({"XDG_DATA_HOME", "HOME", "TMPDIR"});
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(app_data_dir("app.x"), "/data/home/app.x");
  // A relative XDG_DATA_HOME is passed over as if it were not set, so HOME decides.
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(app_data_dir("app.x"), "/home/ann/.local/share/app.x");
  // With both variables gone the temporary folder is used, and the last part becomes Veldra
  // instead of the name passed in.
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  setenv("TMPDIR", "/tmp/t", 1);
  EXPECT_EQ(app_data_dir("app.x"), "/tmp/t/Veldra");
}

TEST(ReadJsonFile, DeepNestingReadsAsNullAndOrdinaryNestingReads) {
  TempDir dir;
  // The brackets balance, so this is well-formed JSON; the null comes from the limit on depth, not
  // from a syntax error.
  write_file(dir / "deep.json", std::string(20000, '[') + std::string(20000, ']'));
  EXPECT_TRUE(read_json_file(dir / "deep.json").is_null());
  // Brackets inside strings do not count.
  write_file(dir / "ok.json", "{\"a\": [[\"[[[[[[[[\\\"]]\"]], \"b\": {\"c\": {}}}");
  EXPECT_EQ(read_json_file(dir / "ok.json")["b"],
            nlohmann::json({{"c", nlohmann::json::object()}}));
  // The limit is inclusive: 128 open brackets pass and 129 do not. Braces and square brackets both
  // count, and the text need not be complete JSON.
  EXPECT_TRUE(runtime::json_depth_within(std::string(128, '{'), 128));
  EXPECT_FALSE(runtime::json_depth_within(std::string(129, '['), 128));
}

TEST(ReplaceJsonFile, TheOldContentWaitsAsideUnderATemporaryName) {
  TempDir dir;
  const nlohmann::json value = {{"new", 1}};
  write_file(dir / "elsewhere" / "real.json", "{\"old\": true}");
  ASSERT_EQ(::chmod((dir / "elsewhere" / "real.json").c_str(), 0644), 0);
  fs::create_symlink(dir / "elsewhere" / "real.json", dir / "link.json");

  auto done = replace_json_file(dir / "link.json", value);
  ASSERT_TRUE(done);
  // The result names the file at the end of the link, since that is the one to flush and the one
  // the old content lies beside.
  EXPECT_EQ(done->file, dir / "elsewhere" / "real.json");
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(read_file(dir / "elsewhere" / "real.json"), pretty_json(value));
  EXPECT_EQ(mode_of(dir / "elsewhere" / "real.json"), 0644u);
  // Beside the file, named so that start-up removes it should the program end here.
  ASSERT_TRUE(done->old);
  EXPECT_EQ(done->old->parent_path(), dir / "elsewhere");
  EXPECT_EQ(runtime::temporary_of(done->old->filename().string()), "real.json");
  EXPECT_EQ(read_file(*done->old), "{\"old\": true}");
  // The order matters: the new content is flushed before the old is removed, so an interruption in
  // between leaves a whole copy on disk.
  EXPECT_TRUE(runtime::flush_to_disk(done->file));
  runtime::remove_old(*done);
  for (const auto& e : fs::directory_iterator(dir / "elsewhere"))
    EXPECT_EQ(e.path().filename(), "real.json");

  // A first write has nothing to keep.
  auto first = replace_json_file(dir / "new.json", value);
  ASSERT_TRUE(first);
  // Success and kept content are separate: the result is set, but old is empty because there was
  // no earlier file.
  EXPECT_FALSE(first->old);
  EXPECT_EQ(read_json_file(dir / "new.json"), value);
  EXPECT_FALSE(runtime::flush_to_disk(dir / "missing.json"));
}

// Writers racing on one file each get temporary names of their own: every replacement lands
// whole, every old content kept aside has a name of its own, and nothing else is left.
TEST(ReplaceJsonFile, RacingWritersEachGetTheirOwnTemporaryNames) {
  TempDir dir;
  const fs::path file = dir / "f.json";
  ASSERT_TRUE(write_json_file(file, {{"writer", -1}}));
  constexpr int WRITERS = 8, WRITES = 40;
  // Each thread appends only to its own inner vector, and the outer one has its full size before
  // the threads start, so no lock is needed.
  std::vector<std::vector<runtime::Replacement>> done(WRITERS);
  std::vector<std::thread> threads;
  for (int w = 0; w < WRITERS; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < WRITES; ++i)
        if (auto r = replace_json_file(file, {{"writer", w}, {"text", std::string(3000, 'x')}}))
          done[w].push_back(std::move(*r));
    });
  for (auto& t : threads) t.join();
  std::set<fs::path> aside;
  for (const auto& writer : done) {
    // A failed replacement is not recorded, so a count of 40 shows that every write of this thread
    // succeeded.
    EXPECT_EQ(writer.size(), static_cast<size_t>(WRITES));
    for (const auto& r : writer) {
      // The old content can be gone before it is linked aside, when another writer's rename
      // dropped it first.
      if (!r.old) continue;
      EXPECT_EQ(runtime::temporary_of(r.old->filename().string()), "f.json");
      // A name seen twice would mean that one writer's kept content had taken the place of
      // another's.
      EXPECT_TRUE(aside.insert(*r.old).second) << "two replacements kept " << *r.old;
    }
  }
  // Which writer comes last is left open; the full 3000 characters show that its content landed
  // whole.
  const auto last = read_json_file(file);
  ASSERT_TRUE(last.is_object());
  EXPECT_EQ(last["text"], std::string(3000, 'x'));
  // remove_old is also called for the replacements that kept nothing aside, so it has to accept an
  // empty old.
  for (const auto& writer : done)
    for (const auto& r : writer) runtime::remove_old(r);
  // Any other name here would be a temporary that no replacement had reported.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "f.json");
}
