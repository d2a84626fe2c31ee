// Tearing a tab off into a window of its own and docking it into another main window, on
// the in-memory runtime with scripted engines that keep the grant lines they are sent.
#include "windows/tab_moves.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/state.hpp"
#include "documents/documents.hpp"
#include "main_window/engine_grants.hpp"
#include "main_window/engine_process.hpp"
#include "main_window/main_windows.hpp"
#include "support/grant_engine.hpp"
#include "support/shell_fixture.hpp"

using namespace veldra_desktop;
using runtime::MonitorInfo;
using runtime::PhysicalPosition;
using veldra_test::ENGINE_ORIGIN;
using veldra_test::ENGINE_PAGE;
using veldra_test::GRANT_ENGINE_BY_FOLDER;
using veldra_test::GrantEngineTest;
using veldra_test::open_hook;
using veldra_test::read_file;
using veldra_test::write_file;
namespace fs = std::filesystem;

namespace {

// HIGH_DPI begins at physical x 1920, which is logical 960 at its scale of 2, while PRIMARY
// reaches logical 1920. The logical ranges overlap, so a logical position is only clear together
// with its monitor.
const MonitorInfo PRIMARY{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0};
const MonitorInfo HIGH_DPI{{1920, 0}, {3840, 2160}, {1920, 0}, {3840, 2100}, 2.0};

// main-1 shows the drafts, main-2 the folder alpha and main-3 the folder beta. The tests send page
// commands from main-2 and main-3 and then compare window entries, scripts and the grant files the
// engines write.
class TabMoves : public GrantEngineTest {
 protected:
  void SetUp() override {
    install_ui();
    install_engine_script(GRANT_ENGINE_BY_FOLDER);
    ASSERT_TRUE(start());
    // Canonical, so that expected paths still match resolved ones when the temporary folder is
    // reached through a link.
    base_ = fs::canonical(root_.path());
    a_ = doc("alpha/a.md");
    ASSERT_EQ(create_main_window(app(), base_ / "alpha", 0), "main-2");
    ASSERT_EQ(create_main_window(app(), base_ / "beta", 0), "main-3");
    for (const char* label : {"main-2", "main-3"})
      rt().window(label)->set_engine_origin(ENGINE_ORIGIN);
    rt().set_monitors({PRIMARY, HIGH_DPI});
    // A cursor on a monitor is needed for a tear-off to succeed, so the tests begin with a valid
    // one.
    rt().set_cursor(PhysicalPosition{500, 400});
  }

  // A page command of a main window, answered from the pool.
  runtime::InvokeOutcome call(const std::string& label, const std::string& cmd,
                              nlohmann::json args) {
    // The runtime is pumped while waiting, since a bare get() would block this thread and the work
    // queued for it. A failed wait does not return early: get() then still waits for the answer.
    auto f = rt().invoke(label, cmd, std::move(args), ENGINE_PAGE);
    EXPECT_TRUE(rt().pump_until(
        [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return f.get();
  }
  // The file is named after the last part of the window's folder, so a window on alpha/sub writes
  // grants-sub.txt.
  std::string grants(const std::string& folder) {
    return read_file(root_ / "bin" / ("grants-" + folder + ".txt"));
  }
  // Compares the whole file, so a stray line from an earlier refused move fails the test just as a
  // missing one does.
  bool grants_become(const std::string& folder, const std::string& lines) {
    return rt().pump_until([&] { return grants(folder) == lines; });
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& w : rt().windows()) out.push_back(w->label());
    return out;
  }
  // Returns a copy, so callers can look at it without holding the lock. The entry is looked up
  // with find because operator[] would add the label it asks about.
  std::optional<WindowEntry> entry(const std::string& label) {
    auto state = lock_state(app());
    auto it = state->windows.find(label);
    if (it == state->windows.end()) return std::nullopt;
    // The members are given by position and the fifth is left empty instead of copied, so a change
    // in the order of WindowEntry's members has to be followed here.
    return WindowEntry{
        it->second.root, it->second.pending_opens, it->second.origin, it->second.page_state,
        std::nullopt,    it->second.page_ready,    it->second.solo,   it->second.granted};
  }

  fs::path base_;
  fs::path a_;
};

}  // namespace

TEST_F(TabMoves, TearOffOpensASoloWindowUnderTheCursorWithItsDocumentAndGrant) {
  fs::path b = doc("alpha/sub/b.md");
  // Physical (3920, 400) on the monitor of scale 2 is logical (1960, 200).
  rt().set_cursor(PhysicalPosition{3920, 400});
  auto out = call("main-2", "tear_off", {{"path", "sub/b.md"}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value, true);

  auto torn = rt().state("main-4");
  ASSERT_TRUE(torn);
  // Half the window's width of 1280 lies to either side of the cursor and its top is 19 above it,
  // which gives (1320, 181). That fits the work area, so nothing is shifted.
  EXPECT_EQ(torn->tmpl.position, (runtime::LogicalPosition{1960 - 640, 200 - 19}));
  EXPECT_EQ(torn->init_scripts.back(), SOLO_SCRIPT);
  auto e = entry("main-4");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->solo);
  // The new window's folder is the document's own, alpha/sub, not the folder of the window it came
  // from.
  EXPECT_EQ(e->root, base_ / "alpha" / "sub");
  EXPECT_EQ(e->pending_opens, std::vector<fs::path>{b});
  EXPECT_TRUE(grants_become("sub", "list " + b.string() + "\n"));
  // The entry was copied before the wait for the grant file, so the path was already recorded when
  // the command answered.
  EXPECT_EQ(e->granted, std::vector<fs::path>{b});
  // The source keeps its tab until its page closes it; the recent list is not touched.
  EXPECT_TRUE(entry("main-2")->pending_opens.empty());
  EXPECT_TRUE(lock_state(app())->recent.empty());
}

TEST_F(TabMoves, TearOffRefusesWhatCannotOrMayNotMove) {
  // A folder, a FIFO and a link, all with a document's extension. Opening a FIFO to read blocks
  // until a writer comes, so the command must refuse it without opening it that way. The link lies
  // in alpha but leads out of it, and where it leads is what counts.
  fs::create_directories(base_ / "alpha" / "notes.md");
  write_file(base_ / "alpha" / "a.tar", "x");
  fs::path outside = doc("elsewhere/x.md");
  fs::create_symlink(outside, base_ / "alpha" / "link.md");
  ASSERT_EQ(mkfifo((base_ / "alpha" / "pipe.md").c_str(), 0600), 0);

  struct Case {
    std::string path;
    std::function<void()> setup;
  };
  const Case cases[] = {
      {"missing.md", {}},
      {"notes.md", {}},
      {"a.tar", {}},
      {"pipe.md", {}},
      {"", {}},
      {"../elsewhere/x.md", {}},
      {outside.string(), {}},
      {"link.md", {}},
      {"a.md",
       [&] {
         // This point lies on neither monitor.
         rt().set_cursor(PhysicalPosition{-5000, -5000});
       }},
      {"a.md", [&] { rt().set_cursor(std::nullopt); }},
      {"a.md", [&] { rt().fail_builds("no more windows"); }},
  };
  const auto before = labels();
  for (const auto& c : cases) {
    // The last cases spoil the cursor or the window builds, so both are restored before each case
    // and again after the loop.
    rt().set_cursor(PhysicalPosition{500, 400});
    rt().fail_builds(std::nullopt);
    if (c.setup) c.setup();
    auto out = call("main-2", "tear_off", {{"path", c.path}});
    // A refusal is a successful answer of false, not an error.
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, false) << c.path;
    EXPECT_EQ(labels(), before) << c.path;
  }
  rt().fail_builds(std::nullopt);
  rt().set_cursor(PhysicalPosition{500, 400});
  // The three windows from SetUp: a build that fails must leave no entry behind.
  EXPECT_EQ(lock_state(app())->windows.size(), 3u);
  // Not a main window: no folder to take the path from.
  runtime::WindowBuilder aux;
  aux.tmpl.label = "about";
  auto about = rt().build_window(aux);
  ASSERT_TRUE(about);
  // The path is a valid document, so the refusal can only be due to the calling window.
  EXPECT_FALSE(tear_off_command(app(), *about, a_.string()));

  // Once the caller's engine was let at it (the save dialog's grant), it may move.
  ASSERT_TRUE(send_engine_grant(app(), "main-2", "allow", outside));
  // The same path was refused in the table above. Only the grant has changed.
  auto out = call("main-2", "tear_off", {{"path", outside.string()}});
  EXPECT_EQ(out.value, true);
  EXPECT_TRUE(grants_become("elsewhere", "list " + outside.string() + "\n"));
}

TEST_F(TabMoves, DockTabHandsTheDocumentToTheTargetAndBringsItForward) {
  auto beta = rt().window("main-3");
  // A target whose page is ready gets the open call as a script at once, where another would keep
  // the path in pending_opens.
  flush_pending_opens(app(), beta);  // its page is ready
  (void)beta->minimize();
  // With main-3 minimised and main-2 in front, the checks below can only pass if docking itself
  // restores and focuses the target.
  rt().focus("main-2");
  auto out = call("main-2", "dock_tab", {{"path", "a.md"}, {"target", "main-3"}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value, true);
  EXPECT_TRUE(grants_become("beta", "list " + a_.string() + "\n"));
  EXPECT_EQ(opens("main-3"), std::vector<std::string>{open_hook(a_)});
  EXPECT_FALSE(rt().state("main-3")->minimized);
  EXPECT_TRUE(rt().state("main-3")->focused);
  EXPECT_TRUE(lock_state(app())->recent.empty());

  // The document now belongs to the target's engine too, so it may travel on from there.
  fs::path gamma = base_ / "gamma";
  fs::create_directories(gamma);
  ASSERT_EQ(create_main_window(app(), gamma, 0), "main-4");
  flush_pending_opens(app(), rt().window("main-4"));
  // The path is absolute now, because a relative one is taken from the caller's folder, and
  // main-3's is beta.
  out = call("main-3", "dock_tab", {{"path", a_.string()}, {"target", "main-4"}});
  EXPECT_EQ(out.value, true);
  EXPECT_TRUE(grants_become("gamma", "list " + a_.string() + "\n"));
  EXPECT_EQ(opens("main-4"), std::vector<std::string>{open_hook(a_)});
}

TEST_F(TabMoves, DockTabRefusesWrongTargetsAndDocuments) {
  fs::path outside = doc("elsewhere/x.md");
  fs::path gone = doc("alpha/gone.md");
  fs::remove(gone);
  runtime::WindowBuilder aux;
  aux.tmpl.label = "settings";
  ASSERT_TRUE(rt().build_window(aux));
  {
    // An entry whose window is gone.
    auto state = lock_state(app());
    // operator[] creates the entry. The block ends before the first command so that the lock is
    // free for it.
    state->windows["main-50"].root = base_ / "beta";
  }
  rt().focus("main-2");

  // The first six cases pair a good document with a target that is the caller itself, not a main
  // window, unknown, without a window, or spelled in another case. The other four name main-3
  // correctly but give a document that is gone, out of reach or a folder.
  const std::pair<std::string, std::string> cases[] = {
      {"a.md", "main-2"},           {"a.md", "settings"},
      {"a.md", "main-99"},          {"a.md", ""},
      {"a.md", "main-50"},          {"a.md", "Main-3"},
      {"gone.md", "main-3"},        {"../elsewhere/x.md", "main-3"},
      {outside.string(), "main-3"}, {".", "main-3"},
  };
  for (const auto& [path, target] : cases) {
    auto out = call("main-2", "dock_tab", {{"path", path}, {"target", target}});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, false) << path << " -> " << target;
  }
  // A missing or wrongly typed argument is an error, unlike the refusals above, which answer
  // false.
  for (const nlohmann::json& args :
       {nlohmann::json{{"path", "a.md"}}, nlohmann::json{{"path", 1}, {"target", "main-3"}},
        nlohmann::json{{"path", "a.md"}, {"target", nullptr}}}) {
    auto out = call("main-2", "dock_tab", args);
    EXPECT_FALSE(out.ok) << args.dump();
  }
  EXPECT_TRUE(rt().evals("settings").empty());
  // The refused moves that named main-3 must not have brought it forward either.
  EXPECT_FALSE(rt().state("main-3")->focused);
  // The first line the target's engine gets is that of a move that may happen.
  auto out = call("main-2", "dock_tab", {{"path", "a.md"}, {"target", "main-3"}});
  EXPECT_EQ(out.value, true);
  EXPECT_TRUE(grants_become("beta", "list " + a_.string() + "\n"));
  // This page was never marked ready, so the document waits here instead of being sent as a
  // script.
  EXPECT_EQ(entry("main-3")->pending_opens, std::vector<fs::path>{a_});
}

TEST_F(TabMoves, PagePathsHoldingANulNameNoDocument) {
  // Each text ends in a supported extension after the NUL and names a real file before it.
  write_file(base_ / "alpha" / "notes.txt", "x");
  fs::path secret = base_ / "secret" / "id_key";
  write_file(secret, "key");
  // The explicit length keeps the NUL, at which a plain C string would end. A check of the
  // extension sees .md, whereas a system call given the same bytes would stop at id_key.
  const std::string hidden = secret.string() + std::string("\0.md", 4);
  // Nine characters, the NUL and three more make 13. notes.txt lies in main-2's own folder, so
  // being outside it cannot be the reason for the refusal.
  const std::string unsupported = std::string("notes.txt\0.md", 13);

  auto state_out = call("main-2", "shell_state", {{"title", "t"}, {"path", hidden}, {"docs", 1}});
  ASSERT_TRUE(state_out.ok) << state_out.error;
  // A path reported as the page's current document would normally enter the recent list, so the
  // list must stay empty.
  EXPECT_TRUE(lock_state(app())->recent.empty());
  EXPECT_EQ(call("main-2", "recent_files", {}).value, nlohmann::json::array());
  EXPECT_EQ(call("main-2", "open_recent", {{"path", hidden}}).value, false);

  const auto before = labels();
  EXPECT_EQ(call("main-2", "tear_off", {{"path", unsupported}}).value, false);
  EXPECT_EQ(call("main-2", "dock_tab", {{"path", unsupported}, {"target", "main-3"}}).value, false);
  EXPECT_EQ(labels(), before);
  EXPECT_TRUE(entry("main-3")->pending_opens.empty());
  // A later move still reaches the target, and is the first line its engine gets.
  ASSERT_EQ(call("main-2", "dock_tab", {{"path", "a.md"}, {"target", "main-3"}}).value, true);
  EXPECT_TRUE(grants_become("beta", "list " + a_.string() + "\n"));
}

TEST_F(TabMoves, TornOffWindowIsFittedIntoTheWorkAreaUnderTheDrop) {
  // The 1280 x 820 template; logical pixels, the high-DPI monitor's work area being
  // (960, 0) to (2880, 1050) in them.
  struct Case {
    const char* what;
    PhysicalPosition cursor;
    runtime::LogicalPosition position;
  };
  // The wanted place is the cursor less (640, 19), moved just far enough to fit. (1600, 650) asks
  // for (960, 631) and is held at 1920 - 1280 = 640 and 1040 - 820 = 220. (5750, 2150) is logical
  // (2875, 1075), asks for (2235, 1056) and is held at 2880 - 1280 = 1600 and 1050 - 820 = 230.
  const Case cases[] = {
      {"fits where dropped", {900, 200}, {260, 181}},
      {"right and low on the primary monitor", {1600, 650}, {640, 220}},
      {"top left corner of the high-DPI monitor", {1940, 10}, {960, 0}},
      {"bottom right corner of the high-DPI monitor", {5750, 2150}, {1600, 230}},
  };
  // SetUp used the labels up to main-3. The same document can be torn off again and again because
  // the source window keeps it.
  int next = 4;
  for (const auto& c : cases) {
    rt().set_cursor(c.cursor);
    auto out = call("main-2", "tear_off", {{"path", "a.md"}});
    ASSERT_EQ(out.value, true) << c.what;
    auto torn = rt().state("main-" + std::to_string(next++));
    ASSERT_TRUE(torn) << c.what;
    EXPECT_EQ(torn->tmpl.position, c.position) << c.what;
    EXPECT_EQ(torn->tmpl.width, 1280) << c.what;
    EXPECT_EQ(torn->tmpl.height, 820) << c.what;
  }
  // A work area smaller than the window: the window is cut to it and lies inside.
  rt().set_monitors({MonitorInfo{{0, 0}, {1024, 768}, {0, 24}, {1024, 744}, 1.0}});
  rt().set_cursor(PhysicalPosition{1000, 700});
  ASSERT_EQ(call("main-2", "tear_off", {{"path", "a.md"}}).value, true);
  auto small = rt().state("main-" + std::to_string(next));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->tmpl.position, (runtime::LogicalPosition{0, 24}));
  EXPECT_EQ(small->tmpl.width, 1024);
  EXPECT_EQ(small->tmpl.height, 744);
}
