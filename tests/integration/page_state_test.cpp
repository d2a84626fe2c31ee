/*
 * These tests drive the two handlers a page calls, shell_state for page reports and settings_set
 * for shared settings, and check what follows in the shared state, the data files and the scripts
 * run in the windows. A report sets the window title, records the reported path among the recent
 * documents and decides when queued documents go to the page: at once, or after a delay while
 * documents are open. A setting is stored, written to disk and relayed to the other pages, and may
 * change the theme. The handlers are called directly, so most effects can be checked on return,
 * while timers need the runtime to be pumped.
 */
#include "main_window/page_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <future>
#include <mutex>
#include <thread>

#include "core/data_files.hpp"
#include "core/state.hpp"
#include "documents/documents.hpp"
#include "main_window/main_windows.hpp"
#include "support/shell_fixture.hpp"
#include "update/update_checks.hpp"

using namespace veldra_desktop;
using veldra_test::open_hook;
using veldra_test::read_file;
using veldra_test::ShellTest;
using veldra_test::write_file;
namespace fs = std::filesystem;

namespace {

// Tells whether a data file was replaced: tests compare the number before and after a call. It is
// 0 when the file cannot be read by stat, so a comparison means something only if the file exists.
ino_t inode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class PageState : public ShellTest {
 protected:
  // Starts with one document, so main-1 shows its folder with the document queued.
  void start_with_document() {
    write_file(root_ / "docs" / "a.md", "x");
    doc_ = fs::canonical(root_ / "docs" / "a.md");
    ASSERT_TRUE(start({doc_.string()}));
    ASSERT_EQ(pending("main-1"), std::vector<fs::path>{doc_});
  }
  // Calls the handler on the test's own thread, so the title, the queue and the recent list can be
  // checked as soon as it returns.
  void report(const nlohmann::json& state, const std::string& label = "main-1") {
    shell_state(app(), rt().window(label), state);
  }
  // Keeps the scripts that hand a document to the page, in the order they were run, and leaves out
  // others such as status texts.
  std::vector<std::string> opens(const std::string& label = "main-1") {
    std::vector<std::string> out;
    for (const auto& e : rt().evals(label))
      if (e.starts_with("window.__veldraOpen")) out.push_back(e);
    return out;
  }
  // Timed tasks waiting; with the first update check started already, the delayed flushes.
  size_t timers() { return rt().timers().pending(); }
  // Marks the first update check as already started, so a report does not add that check's timer.
  // Tests that count flush timers call this before they take their starting count.
  void first_check_started() { app().AUTO_CHECK_STARTED = true; }
  // The queue is copied while the state is locked, so the caller compares a snapshot and holds no
  // lock.
  std::vector<fs::path> pending(const std::string& label) {
    auto state = lock_state(app());
    return state->windows[label].pending_opens;
  }
  std::vector<fs::path> recent() { return lock_state(app())->recent; }
  fs::path doc_;
};

}  // namespace

TEST_F(PageState, TitleComesFromTheReport) {
  start_with_document();
  struct Case {
    nlohmann::json title;  // null: no "title" member
    const char* shown;
  };
  const Case cases[] = {
      {"Notes", "Notes"}, {"", "Veldra"},      {5, "Veldra"},
      {{"a"}, "Veldra"},  {nullptr, "Veldra"}, {"  ", "  "},
  };
  // The title is set to "before" each time, since a leftover "Veldra" from the previous case would
  // otherwise hide a report that set nothing. An empty or non-text title falls back to "Veldra",
  // but two spaces are a title and stay.
  for (const auto& c : cases) {
    nlohmann::json state = {{"docs", 0}};
    if (!c.title.is_null()) state["title"] = c.title;
    ASSERT_TRUE(rt().window("main-1")->set_title("before"));
    report(state);
    EXPECT_EQ(rt().state("main-1")->title, c.shown) << c.title;
  }
  // A report that is no object still names the window.
  report(nlohmann::json::array({1}));
  EXPECT_EQ(rt().state("main-1")->title, "Veldra");
}

TEST_F(PageState, ReportFromAWindowWithoutEntryChangesNothing) {
  start_with_document();
  runtime::WindowBuilder aux;
  aux.tmpl.label = "settings";
  aux.tmpl.title = "Settings";
  ASSERT_TRUE(rt().build_window(aux));
  // The report carries a title, a path and a zero count, each of which has an effect when it comes
  // from a main window. The checks below go through those effects one by one, for the sender and
  // for main-1.
  report({{"title", "X"}, {"path", "b.md"}, {"docs", 0}}, "settings");
  EXPECT_EQ(rt().state("settings")->title, "Settings");
  EXPECT_EQ(recent(), std::vector<fs::path>{doc_});
  EXPECT_EQ(pending("main-1"), std::vector<fs::path>{doc_});
  EXPECT_TRUE(opens("settings").empty());
  EXPECT_FALSE(app().AUTO_CHECK_STARTED.load());
  EXPECT_TRUE(lock_state(app())->windows["main-1"].page_state.is_null());
}

TEST_F(PageState, NoDocumentsOpenDeliversAtOnce) {
  start_with_document();
  // first_check_started is deliberately not called here, so the one extra timer expected below
  // belongs to the update check.
  size_t before = timers();
  report({{"docs", 0}, {"title", "x"}});
  EXPECT_EQ(opens(), std::vector<std::string>{open_hook(doc_)});
  EXPECT_TRUE(pending("main-1").empty());
  EXPECT_EQ(timers(), before + 1) << "the first update check's only: no delayed flush";
  EXPECT_TRUE(app().AUTO_CHECK_STARTED.load());
  EXPECT_EQ(lock_state(app())->windows["main-1"].page_state,
            nlohmann::json({{"docs", 0}, {"title", "x"}}));

  // From now on documents go straight to the page.
  write_file(root_ / "docs" / "b.md", "x");
  fs::path b = fs::canonical(root_ / "docs" / "b.md");
  // The stored report says that no documents are open, so the new document skips the queue and its
  // script runs within the call.
  open_document(app(), b);
  EXPECT_EQ(opens(), (std::vector<std::string>{open_hook(doc_), open_hook(b)}));
}

TEST_F(PageState, OnlyTheIntegerZeroMeansNoDocuments) {
  start_with_document();
  first_check_started();
  size_t before = timers();
  // Neither a fraction nor a text counts; the first report starts the timer, which the
  // later ones leave alone.
  for (const nlohmann::json& docs : {nlohmann::json(0.0), nlohmann::json("0"), nlohmann::json(1)})
    report({{"docs", docs}});
  EXPECT_TRUE(opens().empty());
  EXPECT_EQ(timers(), before + 1);
  // A parsed 0 is stored as an unsigned integer, while the 0 in the C++ literals of the other
  // tests is a signed one. Both kinds must count as zero.
  report(nlohmann::json::parse(R"({"docs": 0})"));
  EXPECT_EQ(opens(), std::vector<std::string>{open_hook(doc_)});
  // The timer of the first report finds nothing left to deliver.
  ASSERT_TRUE(rt().pump_until([&] { return timers() == before; }, std::chrono::seconds(5)));
  EXPECT_EQ(opens().size(), 1u);
}

TEST_F(PageState, OpenDocumentsDelayTheDeliveryOnceByThreeSeconds) {
  auto& clock = use_manual_clock();
  start_with_document();
  first_check_started();
  size_t before = timers();
  report({{"docs", 2}});
  EXPECT_EQ(timers(), before + 1);
  // The steps add up to the delay exactly, even if halving rounds down. With a delay of 3000 ms
  // they are 1500, then 1499, then 1, and the document may go out only after the last. A timer
  // restarted by the second report would still have 1500 ms to go by then.
  clock.advance(OPEN_FLUSH_DELAY / 2);
  // A second report keeps documents open too: it neither flushes nor starts a second timer.
  report({{"docs", 2}, {"path", nullptr}});
  EXPECT_EQ(timers(), before + 1);
  clock.advance(OPEN_FLUSH_DELAY - OPEN_FLUSH_DELAY / 2 - std::chrono::milliseconds(1));
  // Gives a timer that has run out too early the chance to fire, without which the next check
  // could not fail.
  rt().pump();
  EXPECT_TRUE(opens().empty()) << "delivered before the delay of the first report";

  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(rt().pump_until([&] { return !opens().empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(opens(), std::vector<std::string>{open_hook(doc_)});
  EXPECT_TRUE(rt().pump_until([&] { return timers() == before; }));
}

TEST_F(PageState, ReportedPathIsRecordedAgainstTheWindowRoot) {
  start_with_document();
  // An unchanged inode after the first report shows that the file was not even rewritten with the
  // same list.
  ino_t before = inode(data("recent.json"));
  // An empty path delivers at once but names no document.
  report({{"path", ""}, {"docs", 3}});
  EXPECT_EQ(opens(), std::vector<std::string>{open_hook(doc_)});
  EXPECT_EQ(recent(), std::vector<fs::path>{doc_});
  EXPECT_EQ(inode(data("recent.json")), before);

  const fs::path root = doc_.parent_path();
  // Relative paths are joined to the window's root and absolute ones are taken as they are. The
  // file need not exist: nothing here creates sub/b.md. A name such as notes.tar, whose ending is
  // not a document's, leaves the list alone.
  report({{"path", "sub/b.md"}, {"docs", 3}});
  EXPECT_EQ(recent(), (std::vector<fs::path>{root / "sub" / "b.md", doc_}));
  report({{"path", "/elsewhere/c.md"}, {"docs", 3}});
  EXPECT_EQ(recent().front(), fs::path("/elsewhere/c.md"));
  report({{"path", "notes.tar"}, {"docs", 3}});
  EXPECT_EQ(recent().front(), fs::path("/elsewhere/c.md"));
  // The newest document comes first, in the file as in memory.
  EXPECT_EQ(
      read_json_file(data("recent.json")),
      nlohmann::json::array({"/elsewhere/c.md", (root / "sub" / "b.md").string(), doc_.string()}));
}

TEST_F(PageState, APathBeyondTheSystemLimitIsNoDocument) {
  start_with_document();
  const fs::path root = doc_.parent_path();
  // A reported path whose joined form has this many bytes.
  auto reported = [&](size_t joined) {
    return std::string(joined - root.native().size() - 1 - 3, 'a') + ".md";
  };
  // Such a path would make "recent.json" too big to read at the next start, or at least
  // name nothing that can exist.
  // (Compared as booleans: a failure would print megabytes.)
  for (size_t joined : {size_t{PATH_MAX}, size_t{17} << 20}) {
    report({{"path", reported(joined)}, {"docs", 3}});
    EXPECT_TRUE(recent() == std::vector<fs::path>{doc_}) << joined;
  }
  EXPECT_TRUE(read_json_file(data("recent.json")) == nlohmann::json::array({doc_.string()}));

  // One byte below the limit is accepted. Just the last component is reported, so the joined path,
  // not the reported text, is what the limit measures.
  const fs::path longest = root / reported(PATH_MAX - 1);
  report({{"path", longest.filename().string()}, {"docs", 3}});
  EXPECT_TRUE(recent() == (std::vector<fs::path>{longest, doc_}));
  EXPECT_TRUE(read_json_file(data("recent.json")) ==
              nlohmann::json::array({longest.string(), doc_.string()}));
}

TEST_F(PageState, TornOffWindowsDeliverOnEveryReport) {
  start_with_document();
  // The window shows the same folder as main-1 but is created at a given position, which is what
  // sets it apart as torn off.
  auto solo = create_main_window(app(), root_ / "docs", FOLDER_LIST_DEPTH,
                                 runtime::LogicalPosition{400, 300});
  ASSERT_TRUE(solo);
  auto window = rt().window(*solo);
  // The page of this window has not reported yet, so the document waits in the window's own queue.
  deliver_open(app(), window, doc_);
  first_check_started();
  size_t before = timers();
  // In an ordinary window a count of 2 would start the delay. Here the document goes out at once
  // and the timer count stays as it was.
  report({{"docs", 2}}, *solo);
  EXPECT_EQ(opens(*solo), std::vector<std::string>{open_hook(doc_)});
  EXPECT_EQ(timers(), before);
  // The ordinary window of the same folder keeps its own queue.
  EXPECT_EQ(pending("main-1"), std::vector<fs::path>{doc_});
}

TEST_F(PageState, NullReportMakesTheNextOneAFirstReport) {
  start_with_document();
  first_check_started();
  // This report empties the queue and is stored. After the null report clears it, a count of 2
  // starts a timer again although nothing is queued.
  report({{"docs", 0}});
  size_t before = timers();
  report(nullptr);
  EXPECT_TRUE(lock_state(app())->windows["main-1"].page_state.is_null());
  report({{"docs", 2}});
  EXPECT_EQ(timers(), before + 1);
  // Waits until that timer has run out, so its expiry with an empty queue is exercised too.
  EXPECT_TRUE(rt().pump_until([&] { return timers() == before; }, std::chrono::seconds(5)));
}

// Sets up three pages, main-1, main-2 and about, so a setting sent from one can be watched
// arriving at a second main window and at a window that was built without create_main_window.
class SettingsRelay : public ShellTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start());
    ASSERT_TRUE(create_main_window(app(), root_ / "other", FOLDER_LIST_DEPTH));
    runtime::WindowBuilder aux;
    aux.tmpl.label = "about";
    ASSERT_TRUE(rt().build_window(aux));
  }
  void set(const std::string& key, const std::string& value, const std::string& from = "main-1") {
    settings_set(app(), rt().window(from), key, value);
  }
  std::vector<std::string> relays(const std::string& label) {
    std::vector<std::string> out;
    for (const auto& e : rt().evals(label))
      if (e.find("__veldraStore") != std::string::npos) out.push_back(e);
    return out;
  }
  // Counts theme changes logged so far. Tests compare differences, because the start of the app
  // may have logged some already.
  size_t theme_calls() {
    size_t n = 0;
    for (const auto& e : rt().log()) n += e.kind == runtime::MockLogEntry::Kind::Theme;
    return n;
  }
  // Returns a copy, so indexing the result with a key that is missing adds nothing to the real
  // state.
  WebStorage storage() { return lock_state(app())->web_storage; }
};

TEST_F(SettingsRelay, ValuesUpToTheLimitAreKept) {
  std::string largest(MAX_SETTING_BYTES, 'a');
  set("veldra-settings", largest);
  EXPECT_EQ(storage()["veldra-settings"], largest);
  set("veldra-settings", largest + "b");
  EXPECT_EQ(storage()["veldra-settings"], largest);
  EXPECT_EQ(relays("main-2").size(), 1u);
  // The limit counts bytes: 21846 three-byte characters are 65538 bytes.
  std::string wide;
  for (int i = 0; i < 21846; ++i) wide += "\xE4\xB8\xAD";
  set("veldra-mac", wide);
  EXPECT_EQ(storage().count("veldra-mac"), 0u);
}

TEST_F(SettingsRelay, OnlyTheSharedKeysAreAccepted) {
  // Keys are compared exactly, so a capital letter or a trailing space is enough to be refused. A
  // refused key leaves no trace: no stored value, no file, no relay.
  for (const char* key : {"veldra-other", "Veldra-settings", "veldra-settings ", ""})
    set(key, "{}");
  EXPECT_TRUE(storage().empty());
  EXPECT_FALSE(fs::exists(data("web-storage.json")));
  EXPECT_TRUE(relays("main-2").empty());
}

TEST_F(SettingsRelay, TheSameValueTwiceIsWrittenAndRelayedOnce) {
  set("veldra-mac", "{\"dock\":true}");
  ino_t written = inode(data("web-storage.json"));
  // Without this, a file that was never written would give 0 both times and the comparison below
  // would pass.
  ASSERT_NE(written, 0u);
  set("veldra-mac", "{\"dock\":true}", "main-2");
  EXPECT_EQ(inode(data("web-storage.json")), written);
  EXPECT_EQ(relays("main-2").size(), 1u);
  EXPECT_EQ(relays("about").size(), 1u);
  // The repeat came from main-2, so a relay of it would have shown up here. The first call came
  // from main-1 itself, which gets no echo.
  EXPECT_TRUE(relays("main-1").empty());
}

TEST_F(SettingsRelay, RelayReachesEveryOtherPageInItsExactForm) {
  set("veldra-settings", "{\"theme\":\"dark\",\"q\":\"a\\\"b\"}", "main-2");
  // The value is JSON text placed inside a script as a string literal, so it is escaped once more:
  // a\"b in the value becomes a\\\"b in the script. The leading test makes the script do nothing
  // on a page that has not defined the hook.
  const std::string expected =
      "window.__veldraStore && window.__veldraStore(\"veldra-settings\", "
      "\"{\\\"theme\\\":\\\"dark\\\",\\\"q\\\":\\\"a\\\\\\\"b\\\"}\")";
  EXPECT_EQ(relays("main-1"), std::vector<std::string>{expected});
  EXPECT_EQ(relays("about"), std::vector<std::string>{expected});
  EXPECT_TRUE(relays("main-2").empty()) << "no echo to the caller";
}

TEST_F(SettingsRelay, OnlyTheSettingsKeyChangesTheTheme) {
  size_t calls = theme_calls();
  set("veldra-settings", "{\"theme\":\"light\"}");
  set("veldra-mac", "{\"theme\":\"dark\"}");
  EXPECT_EQ(theme_calls(), calls + 1);
  EXPECT_EQ(rt().theme(), runtime::Theme::Light);
  EXPECT_EQ(storage()["veldra-mac"], "{\"theme\":\"dark\"}");
  EXPECT_EQ(relays("main-2").size(), 2u);

  set("veldra-settings", "{\"theme\":\"dark\"}");
  EXPECT_EQ(rt().theme(), runtime::Theme::Dark);
  // Anything but light or dark follows the system.
  set("veldra-settings", "{\"theme\":\"sepia\"}");
  EXPECT_EQ(rt().theme(), std::nullopt);
  // The three calls are light, dark and the fall back to the system. The value under veldra-mac
  // was stored and relayed but made none, even though it has a theme member.
  EXPECT_EQ(theme_calls(), calls + 3);
}

// The shell's readers take the typed fields, which must follow every stored value.
TEST_F(SettingsRelay, TheTypedSettingsFollowTheSettingsEntry) {
  // Reads a fresh copy under the lock on each call, so the checks see the state after the latest
  // set.
  auto settings = [&] { return lock_state(app())->settings; };
  set("veldra-settings", R"({"theme":"dark","lang":"English","autoUpdate":false})");
  EXPECT_EQ(settings(), (veldra_desktop::SharedSettings{runtime::Theme::Dark, "English", false}));
  EXPECT_FALSE(auto_update_enabled(app()));
  set("veldra-mac", R"({"theme":"light","autoUpdate":true})");
  EXPECT_EQ(settings().theme, runtime::Theme::Dark);
  set("veldra-settings", "{}");
  // An empty object resets every field to its default. The earlier language and the switched-off
  // updates must not linger, since the new value replaces the old one and is not merged into it.
  EXPECT_EQ(settings(), veldra_desktop::SharedSettings{});
  EXPECT_TRUE(auto_update_enabled(app()));
}

TEST_F(SettingsRelay, SettingsFileIsTheWholeMapPrettyPrinted) {
  set("veldra-settings", "{\"theme\":\"dark\"}");
  set("veldra-mac", "m");
  // Keys come out sorted, so veldra-mac is first although it was set last. Values are strings
  // whatever they hold: the JSON in one is escaped, and "m", which is no JSON, is kept as it is.
  // No line break follows the closing brace.
  EXPECT_EQ(read_file(data("web-storage.json")),
            "{\n"
            "  \"veldra-mac\": \"m\",\n"
            "  \"veldra-settings\": \"{\\\"theme\\\":\\\"dark\\\"}\"\n"
            "}");
}

TEST_F(SettingsRelay, TheFileIsCurrentWhenTheCommandReturnsAndItsSyncFollows) {
  std::mutex mutex;
  std::vector<std::string> seen;  // the file at the start of each sync
  bool on_caller = false;
  // started tells the test that the first sync has begun, and release lets it finish. In between,
  // the test can make a second change while the disk is still busy.
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  const auto caller = std::this_thread::get_id();
  // Stands in for the real sync. It notes what the file holds as each sync begins, then holds up
  // the first one, while later ones return at once.
  app().data_flush.set_sync([&](const fs::path& file) {
    EXPECT_EQ(file, data("web-storage.json"));
    bool first = false;
    {
      std::lock_guard lock(mutex);
      first = seen.empty();
      seen.push_back(read_file(file));
    }
    if (!first) return;
    // Written before started is set and read after the test has waited for it, so the two threads
    // need no lock for this flag.
    on_caller = std::this_thread::get_id() == caller;
    started.set_value();
    // Waiting on the caller's own thread would stall the test, because that thread is the one that
    // releases. The time limit keeps a failed test from hanging for good.
    if (!on_caller) released.wait_for(std::chrono::seconds(60));
  });

  set("veldra-settings", "{\"theme\":\"dark\"}");
  const std::string one = pretty_json({{"veldra-settings", "{\"theme\":\"dark\"}"}});
  EXPECT_EQ(read_file(data("web-storage.json")), one);
  EXPECT_EQ(relays("main-2").size(), 1u);
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(on_caller) << "the command waited for the disk";

  // While the first sync is held, the next change is written whole all the same.
  set("veldra-mac", "{\"dock\":true}");
  const std::string both =
      pretty_json({{"veldra-mac", "{\"dock\":true}"}, {"veldra-settings", "{\"theme\":\"dark\"}"}});
  EXPECT_EQ(read_file(data("web-storage.json")), both);
  release.set_value();
  // After this no sync is running, so seen can be read without the mutex.
  app().data_flush.wait_idle();

  // The second change got a sync of its own, begun after it.
  EXPECT_EQ(seen, (std::vector<std::string>{one, both}));
  // Files are written under a temporary name first, and none of those may remain in the data
  // folder.
  for (const auto& e : fs::directory_iterator(data_dir()))
    EXPECT_FALSE(runtime::temporary_of(e.path().filename().string())) << e.path();
}

TEST_F(SettingsRelay, ExitWaitsForTheSettingsSync) {
  // The helper gets the change as a callback, so that it can make it itself and then watch the
  // exit.
  EXPECT_TRUE(exit_waits_for_syncs_of([&] { set("veldra-mac", "{}"); }));
}
