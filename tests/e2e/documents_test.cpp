// The real binary with documents on its command line: one window per folder, documents handed
// to the page in order, the recent list written, and bad arguments giving the Drafts window
// without touching what they name.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/data_files.hpp"
#include "support/shell_program.hpp"
#include "support/temp_dir.hpp"
#include "support/x11_tools.hpp"

using namespace veldra_test;
namespace fs = std::filesystem;

namespace {

constexpr auto DEADLINE = std::chrono::seconds(40);

// A page that titles its window with every document it was handed, in order, as
// "got=<folder>/<name>,...". It always reports no document open, so the shell hands it the
// queue at once.
constexpr const char* RECORDING_PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>documents</title></head><body><script>
(function () {
  var B = window.__VELDRA_BRIDGE__;
  if (!B) return;
  var got = [];
  function report() {
    B.invoke("shell_state", { title: "got=" + got.join(","), path: null, docs: 0 });
  }
  function open(p) {
    got.push(String(p).split("/").slice(-2).join("/"));
    report();
  }
  var early = window.__veldraEarly || [];
  window.__veldraEarly = [];
  window.__veldraOpen = open;
  early.forEach(function (c) { if (c[0] === "__veldraOpen") open.apply(null, c[1]); });
  report();
})();
</script></body></html>
)";

class Documents : public ShellProgramTest {
 protected:
  void use_reference_ui() { use_ui(fs::path(VELDRA_SOURCE_DIR) / "ui"); }

  void use_recording_ui() {
    write_file(dir_ / "bin" / "ui" / "win.dc.html", RECORDING_PAGE);
    write_file(dir_ / "bin" / "ui" / "mac.dc.html", RECORDING_PAGE);
  }

  nlohmann::json recent() { return veldra_desktop::read_json_file(data_dir() / "recent.json"); }

  // One window, on the Drafts folder with its engine, and an empty recent list.
  void expect_drafts_window_alone_and_nothing_listed(pid_t pid);
};

std::vector<std::string> window_names(pid_t pid) {
  std::vector<std::string> names;
  for (const auto& id : visible_windows(pid)) names.push_back(window_name(id));
  std::sort(names.begin(), names.end());
  return names;
}

// The value after "--dir" on a process's command line.
std::string engine_dir(pid_t pid) {
  std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::string arg;
  for (char c : cmdline) {
    if (c == '\0') {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += c;
    }
  }
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--dir") return args[i + 1];
  return {};
}

void Documents::expect_drafts_window_alone_and_nothing_listed(pid_t pid) {
  EXPECT_EQ(visible_windows(pid).size(), 1u) << testing::PrintToString(window_names(pid));
  auto engines = children_named(pid, "veldra");
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(engine_dir(engines.front()), fs::canonical(data_dir() / "Drafts").string());
  auto listed = recent();
  EXPECT_TRUE(listed.is_null() || listed == nlohmann::json::array()) << listed.dump();
}

// Ends the program and checks that it takes its engines with it.
void quit_and_check_engines(Program& app) {
  std::vector<pid_t> engines = children_named(app.pid(), "veldra");
  EXPECT_EQ(app.terminate(std::chrono::seconds(10)), 0);
  for (pid_t engine : engines)
    EXPECT_TRUE(wait_until([&] { return !process_alive(engine); }, std::chrono::seconds(5)))
        << "engine " << engine << " outlived the program";
}

}  // namespace

TEST_F(Documents, TwoDocumentsOfOneFolderShareOneWindowAndTheRecentList) {
  use_reference_ui();
  std::string a = doc("Notes", "a.md");
  std::string b = doc("Notes", "b.md");
  auto app = launch({a, b});
  // The reference page titles its window with the current document: the last one handed in.
  auto id = wait_for_window("^b\\.md$", app->pid(), DEADLINE);
  ASSERT_TRUE(id) << "no window titled b.md; windows: "
                  << testing::PrintToString(window_names(app->pid()));
  nlohmann::json expected = nlohmann::json::array({b, a});
  EXPECT_TRUE(wait_until([&] { return recent() == expected; }, DEADLINE)) << recent().dump();
  EXPECT_EQ(visible_windows(app->pid()).size(), 1u)
      << testing::PrintToString(window_names(app->pid()));
  auto engines = children_named(app->pid(), "veldra");
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(engine_dir(engines.front()), fs::canonical(dir_ / "docs" / "Notes").string());
  quit_and_check_engines(*app);
}

TEST_F(Documents, ThePageIsHandedEachDocumentOnceInOrderAndFoldersGetTheirOwnWindows) {
  use_recording_ui();
  std::string a = doc("Notes", "a.md");
  std::string b = doc("Notes", "b.md");
  std::string c = doc("Other", "c.md");
  auto app = launch({a, b, c});
  // Both documents of Notes reach its page, a before b, each once.
  auto notes = wait_for_window("^got=Notes/a\\.md,Notes/b\\.md$", app->pid(), DEADLINE);
  ASSERT_TRUE(notes) << testing::PrintToString(window_names(app->pid()));
  auto other = wait_for_window("^got=Other/c\\.md$", app->pid(), DEADLINE);
  ASSERT_TRUE(other) << testing::PrintToString(window_names(app->pid()));
  EXPECT_NE(*notes, *other);
  EXPECT_EQ(window_names(app->pid()),
            (std::vector<std::string>{"got=Notes/a.md,Notes/b.md", "got=Other/c.md"}));
  EXPECT_EQ(children_named(app->pid(), "veldra").size(), 2u);
  nlohmann::json expected = nlohmann::json::array({c, b, a});
  EXPECT_TRUE(wait_until([&] { return recent() == expected; }, DEADLINE)) << recent().dump();
  quit_and_check_engines(*app);
}

TEST_F(Documents, BadArgumentsGiveTheDraftsWindowAndAreLeftAlone) {
  use_reference_ui();
  fs::path program = dir_ / "bin" / "x.exe";
  write_file(program, "MZ");
  fs::path missing = dir_ / "docs" / "Notes" / "missing.md";
  fs::create_directories(dir_ / "docs" / "dir.md");
  // Exists beside the test's folder, not under the program's working directory.
  write_file(dir_ / "docs" / "Notes" / "r.md", "# r");
  fs::path relative = fs::path("docs") / "Notes" / "r.md";
  ASSERT_FALSE(fs::exists(relative));

  auto app = launch(
      {program.string(), missing.string(), (dir_ / "docs" / "dir.md").string(), relative.string()});
  auto id = wait_for_window("^Drafts$", app->pid(), DEADLINE);
  ASSERT_TRUE(id) << testing::PrintToString(window_names(app->pid()));
  // Nothing opened, so nothing is listed; the paths are as they were.
  expect_drafts_window_alone_and_nothing_listed(app->pid());
  EXPECT_EQ(read_file(program), "MZ");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(fs::is_empty(dir_ / "docs" / "dir.md"));
  EXPECT_FALSE(fs::exists(relative));
  EXPECT_EQ(read_file(dir_ / "docs" / "Notes" / "r.md"), "# r");
  quit_and_check_engines(*app);
}

// A page that reports a document whose path holds a NUL, then asks for the recent list and
// opens what it finds there, and titles its window with what it got.
std::string nul_probe_page(const std::string& hidden) {
  return R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title></head><body><script>
(async function () {
  var B = window.__VELDRA_BRIDGE__;
  if (!B) return;
  var hidden = )" +
         nlohmann::json(hidden).dump() + R"(;
  await B.invoke("shell_state", { title: "probing", path: hidden, docs: 1 });
  var listed = await B.invoke("recent_files", {});
  var opened = [];
  for (var p of listed.concat([hidden])) opened.push(await B.invoke("open_recent", { path: p }));
  B.invoke("shell_state", { title: "done=" + listed.length + "," + opened.join(","), path: null,
                            docs: 0 });
})();
</script></body></html>
)";
}

TEST_F(Documents, APageReportingAPathWithANulOpensNothingOfWhatItHides) {
  fs::path secret = dir_ / "secret" / "id_key";
  write_file(secret, "key");
  const std::string hidden = secret.string() + std::string("\0.md", 4);
  for (const char* page : {"win.dc.html", "mac.dc.html"})
    write_file(dir_ / "bin" / "ui" / page, nul_probe_page(hidden));
  auto app = launch({});
  auto id = wait_for_window("^done=", app->pid(), DEADLINE);
  ASSERT_TRUE(id) << testing::PrintToString(window_names(app->pid()));
  EXPECT_EQ(window_name(*id), "done=0,false");
  expect_drafts_window_alone_and_nothing_listed(app->pid());
  quit_and_check_engines(*app);
}
