/*
 * Opens documents by every route the shell offers (start arguments, direct calls, drops, the menu
 * and the page's open_recent) and checks the window, the recent list and the files that result. A
 * document goes to the window of its folder and waits in that window's pending list until the page
 * sends its first shell_state report; after that it is passed to the page at once. The recent list
 * runs newest first, while documents reach the page in the order they were opened. Tests that
 * install an engine script also check which documents each engine was granted.
 */
#include "documents/documents.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/data_files.hpp"
#include "core/state.hpp"
#include "documents/menu_commands.hpp"
#include "documents/recent_list.hpp"
#include "main_window/main_windows.hpp"
#include "main_window/page_state.hpp"
#include "support/grant_engine.hpp"
#include "support/shell_fixture.hpp"

using namespace veldra_desktop;
using veldra_test::ENGINE_ORIGIN;
using veldra_test::ENGINE_PAGE;
using veldra_test::GRANT_ENGINE;
using veldra_test::GrantEngineTest;
using veldra_test::open_hook;
using veldra_test::read_file;
using veldra_test::write_file;
namespace fs = std::filesystem;

namespace {

// A file replaced by renaming a new one over it gets another inode number, so an unchanged number
// shows that no such replacement took place. A file that cannot be read with stat gives 0.
ino_t inode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Documents : public GrantEngineTest {
 protected:
  // Returns a copy; the lock is held only while it is made, so tests can call this between shell
  // calls.
  std::vector<fs::path> recent() { return lock_state(app())->recent; }
  // The engine script works in its own time, so its grants are polled for up to three seconds
  // while the main loop runs. Each expected string is the full grant text of one engine, one
  // "list" line per document.
  bool grants_become(const std::vector<std::string>& expected) {
    return rt().pump_until([&] { return grant_files() == expected; },
                           std::chrono::milliseconds(3000));
  }
  runtime::InvokeOutcome call(const std::string& label, const std::string& cmd,
                              nlohmann::json args) {
    // Set on every call because the label may belong to a window that was opened a moment ago.
    rt().window(label)->set_engine_origin(ENGINE_ORIGIN);
    // Waits without turning the main loop, so it suits only commands that answer without it.
    return rt().invoke(label, cmd, std::move(args), ENGINE_PAGE).get();
  }
};

}  // namespace

TEST_F(Documents, OnlySupportedFilesOpen) {
  fs::create_directories(root_ / "docs" / "notes.md");
  write_file(root_ / "docs" / ".docx", "x");
  write_file(root_ / "docs" / "docx", "x");
  write_file(root_ / "docs" / "archive.tar", "x");
  // A folder named like a document is no document at start-up either.
  ASSERT_TRUE(start({(root_ / "docs" / "notes.md").string(), (root_ / "docs" / "docx").string()}));
  EXPECT_EQ(main_labels(), std::vector<std::string>{"main-1"});
  EXPECT_EQ(rt().state("main-1")->title, "Drafts");

  // A name that is only ".docx" has no extension, since the leading dot belongs to the name, and
  // "docx" has no dot at all.
  for (const char* name : {"notes.md", ".docx", "docx", "archive.tar", "missing.md"})
    open_document(app(), root_ / "docs" / name);
  EXPECT_EQ(main_labels(), std::vector<std::string>{"main-1"});
  EXPECT_TRUE(recent().empty());
  EXPECT_FALSE(fs::exists(data("recent.json")));

  // The extension matches in capitals too, and the "." in the path given is gone from the list,
  // the pending documents and the file.
  fs::path report = doc("docs/Report.DOCX");
  open_document(app(), root_ / "docs" / "." / "Report.DOCX");
  EXPECT_EQ(main_labels(), (std::vector<std::string>{"main-1", "main-2"}));
  EXPECT_EQ(rt().state("main-2")->title, "docs");
  EXPECT_EQ(recent(), std::vector<fs::path>{report});
  EXPECT_EQ(pending("main-2"), std::vector<fs::path>{report});
  EXPECT_EQ(read_json_file(data("recent.json")), nlohmann::json::array({report.string()}));
}

TEST_F(Documents, StartupDocumentsOfOneFolderShareOneWindowAndArriveInOrder) {
  install_ui();
  install_engine_script(GRANT_ENGINE);
  fs::path a = doc("docs/a.md");
  fs::path b = doc("docs/b.md");
  ASSERT_TRUE(start({a.string(), b.string()}));
  EXPECT_EQ(main_labels(), std::vector<std::string>{"main-1"});
  EXPECT_EQ(rt().state("main-1")->title, "docs");
  EXPECT_EQ(pending("main-1"), (std::vector<fs::path>{a, b}));
  EXPECT_TRUE(opens("main-1").empty()) << "the page has not reported yet";
  // Opened as a, then b, so the newest, b, comes first here, while the pending list above keeps a
  // before b.
  EXPECT_EQ(recent(), (std::vector<fs::path>{b, a}));
  // Its engine has been granted both documents.
  EXPECT_TRUE(grants_become({"list " + a.string() + "\nlist " + b.string() + "\n"}))
      << testing::PrintToString(grant_files());

  // The first report marks the page as ready: the waiting documents go to it in order and the
  // pending list empties.
  shell_state(app(), rt().window("main-1"), {{"docs", 0}});
  EXPECT_EQ(opens("main-1"), (std::vector<std::string>{open_hook(a), open_hook(b)}));
  EXPECT_TRUE(pending("main-1").empty());
}

TEST_F(Documents, SecondDocumentOfAShownFolderGoesToItsWindow) {
  install_ui();
  install_engine_script(GRANT_ENGINE);
  fs::path a = doc("one/a.md");
  fs::path b = doc("one/b.md");
  fs::path c = doc("two/c.md");
  ASSERT_TRUE(start({a.string(), c.string()}));
  ASSERT_EQ(main_labels(), (std::vector<std::string>{"main-1", "main-2"}));
  // Only main-1 reports. Its later document therefore goes straight to the page, while c stays
  // pending in main-2 and opens("main-2") is empty to the end.
  shell_state(app(), rt().window("main-1"), {{"docs", 0}});
  // Minimised and without focus, so that the checks below can see the window being brought back.
  ASSERT_TRUE(rt().window("main-1")->minimize());
  rt().focus("main-2");

  // The detour through ".." must still lead to folder "one" and its window, not to a third window.
  open_document(app(), root_ / "one" / ".." / "one" / "b.md");
  EXPECT_EQ(main_labels(), (std::vector<std::string>{"main-1", "main-2"}));
  auto one = rt().state("main-1");
  EXPECT_FALSE(one->minimized);
  EXPECT_TRUE(one->focused);
  EXPECT_FALSE(rt().state("main-2")->focused);
  EXPECT_EQ(opens("main-1"), (std::vector<std::string>{open_hook(a), open_hook(b)}));
  EXPECT_TRUE(opens("main-2").empty());
  EXPECT_TRUE(grants_become(
      {"list " + a.string() + "\nlist " + b.string() + "\n", "list " + c.string() + "\n"}))
      << testing::PrintToString(grant_files());
}

TEST_F(Documents, DocumentAlreadyFirstChangesNeitherListNorFiles) {
  ASSERT_TRUE(start());
  fs::path a = doc("docs/a.md");
  fs::path b = doc("docs/b.md");
  open_document(app(), b);
  open_document(app(), a);
  // "/elsewhere.md" is not in the recent list, so any rewrite of the bookmarks would drop it. Its
  // survival below shows that the file was left alone.
  write_json_file(data("bookmarks.json"), {{a.string(), {{"line", 3}}}, {"/elsewhere.md", 1}});
  // Taken after the write above, which may itself have replaced the file.
  ino_t recent_file = inode(data("recent.json"));
  ino_t bookmarks_file = inode(data("bookmarks.json"));

  open_document(app(), a);
  EXPECT_EQ(recent(), (std::vector<fs::path>{a, b}));
  EXPECT_EQ(inode(data("recent.json")), recent_file);
  EXPECT_EQ(inode(data("bookmarks.json")), bookmarks_file);
  EXPECT_EQ(read_json_file(data("bookmarks.json")).size(), 2u);
  // Still delivered: it is the list that stays, not the document that is refused.
  EXPECT_EQ(pending("main-2"), (std::vector<fs::path>{b, a, a}));

  // Moving a document back to the front rewrites both files, without the double.
  open_document(app(), b);
  EXPECT_EQ(recent(), (std::vector<fs::path>{b, a}));
  EXPECT_EQ(read_json_file(data("recent.json")), nlohmann::json::array({b.string(), a.string()}));
  // The list changed this time, so the bookmarks were trimmed to it: the entry for a stays as it
  // was and "/elsewhere.md" goes.
  EXPECT_EQ(read_json_file(data("bookmarks.json")), nlohmann::json({{a.string(), {{"line", 3}}}}));
}

// Both files are whole when the call returns; their syncs run on the pool, never on the
// calling thread, and the exit waits for them.
TEST_F(Documents, RecentWritesLeaveTheirSyncsToThePool) {
  ASSERT_TRUE(start());
  const fs::path a = doc("docs/a.md");
  std::mutex mutex;
  std::vector<fs::path> synced;
  bool on_caller = false;
  const auto caller = std::this_thread::get_id();
  // Stands in for the real sync and only notes the file and the thread. It runs on pool threads
  // while the test thread also uses these variables, hence the mutex.
  app().data_flush.set_sync([&](const fs::path& file) {
    std::lock_guard lock(mutex);
    on_caller = on_caller || std::this_thread::get_id() == caller;
    synced.push_back(file);
  });
  // In sorted order, because the two syncs may finish in either order and the result is sorted
  // before the comparison.
  const std::vector<fs::path> both = {data("bookmarks.json"), data("recent.json")};
  struct Case {
    const char* what;
    std::function<void()> write;
    nlohmann::json recent;
  } cases[] = {
      {"add", [&] { open_document(app(), a); }, nlohmann::json::array({a.string()})},
      {"clear", [&] { handle_menu_event(app(), "recentClear"); }, nlohmann::json::array()},
  };
  for (const Case& c : cases) {
    c.write();
    // Read before wait_idle, to show that the content does not depend on the syncs having run.
    EXPECT_EQ(read_json_file(data("recent.json")), c.recent) << c.what;
    EXPECT_EQ(read_json_file(data("bookmarks.json")), nlohmann::json::object()) << c.what;
    // Must come before the lock is taken: the sync function needs the same mutex, so waiting with
    // it held would never end.
    app().data_flush.wait_idle();
    std::lock_guard lock(mutex);
    std::sort(synced.begin(), synced.end());
    EXPECT_EQ(synced, both) << c.what;
    EXPECT_FALSE(on_caller) << c.what << ": a sync ran on the calling thread";
    synced.clear();
  }
  // A temporary file left in the folder would mean that a write had not been completed by its
  // rename.
  for (const auto& e : fs::directory_iterator(data_dir()))
    EXPECT_FALSE(runtime::temporary_of(e.path().filename().string())) << e.path();

  const fs::path b = doc("docs/b.md");
  EXPECT_TRUE(exit_waits_for_syncs_of([&] { open_document(app(), b); }));
}

TEST_F(Documents, EleventhDocumentPushesTheOldestOutOfListAndBookmarks) {
  ASSERT_TRUE(start());
  std::vector<fs::path> docs;
  for (int i = 1; i <= 11; ++i) docs.push_back(doc("docs/d" + std::to_string(i) + ".md"));
  nlohmann::json marks = nlohmann::json::object();
  // Values are kept whatever they hold.
  for (size_t i = 0; i < docs.size(); ++i)
    marks[docs[i].string()] = i % 2 ? nlohmann::json::array({i}) : nlohmann::json({{"n", i}});
  // Ten documents fill the list exactly. The bookmarks are written only afterwards, because each
  // of these opens would have removed the marks of documents not yet listed.
  for (size_t i = 0; i < 10; ++i) open_document(app(), docs[i]);
  write_json_file(data("bookmarks.json"), marks);

  open_document(app(), docs[10]);
  // Reversed and without the last step, this is d11 down to d2; d1, the oldest, falls out.
  std::vector<fs::path> expected(docs.rbegin(), docs.rend() - 1);
  EXPECT_EQ(recent(), expected);
  nlohmann::json file_list = nlohmann::json::array();
  for (const auto& p : expected) file_list.push_back(p.string());
  EXPECT_EQ(read_json_file(data("recent.json")), file_list);
  nlohmann::json kept = marks;
  // Only the mark of d1 goes. The mark of d11 was in the file before its document was opened and
  // stays, as the trimming uses the list that already holds d11.
  kept.erase(docs[0].string());
  EXPECT_EQ(read_json_file(data("bookmarks.json")), kept);
}

TEST_F(Documents, BookmarksThatAreNoObjectBecomeEmpty) {
  ASSERT_TRUE(start());
  fs::path a = doc("docs/a.md");
  fs::path b = doc("docs/b.md");
  for (const char* content : {"[1, 2]", "{broken", ""}) {
    write_file(data("bookmarks.json"), content);
    open_document(app(), a);
    // Opening the document that is already first would write nothing, so the two take turns: a, b,
    // a. Each pass then changes the list and rewrites the bookmarks.
    std::swap(a, b);
    EXPECT_EQ(read_json_file(data("bookmarks.json")), nlohmann::json::object()) << content;
  }
}

TEST_F(Documents, DraftsDocumentsStayOutOfTheRecentList) {
  ASSERT_TRUE(start());
  fs::path drafts = drafts_dir(app());
  write_file(drafts / "a.md", "x");
  write_file(drafts / "sub" / "b.md", "x");
  // Shares the beginning of its name with the Drafts folder but lies outside it, so a comparison
  // by text prefix alone would wrongly keep it out of the list.
  write_file(data("Drafts2") / "c.md", "x");

  open_document(app(), drafts / "a.md");
  open_document(app(), drafts / "sub" / "b.md");
  EXPECT_TRUE(recent().empty());
  EXPECT_FALSE(fs::exists(data("recent.json")));
  // Both open normally: the first in the Drafts window, the second in a window of its own.
  EXPECT_EQ(pending("main-1"), std::vector<fs::path>{drafts / "a.md"});
  EXPECT_EQ(pending("main-2"), std::vector<fs::path>{drafts / "sub" / "b.md"});

  fs::path c = fs::canonical(data("Drafts2") / "c.md");
  open_document(app(), c);
  EXPECT_EQ(recent(), std::vector<fs::path>{c});
}

TEST_F(Documents, DroppedFilesOpenInTheOrderGiven) {
  ASSERT_TRUE(start());
  fs::path a = doc("docs/a.md");
  fs::path b = doc("docs/b.pdf");
  write_file(root_ / "docs" / "c.tar", "x");
  // The unsupported file and the missing one are passed over without stopping the rest, so b still
  // opens after them.
  rt().drop_files("main-1", {a, root_ / "docs" / "c.tar", root_ / "docs" / "gone.md", b});
  EXPECT_EQ(main_labels(), (std::vector<std::string>{"main-1", "main-2"}));
  EXPECT_EQ(pending("main-2"), (std::vector<fs::path>{a, b}));
  EXPECT_EQ(recent(), (std::vector<fs::path>{b, a}));
}

TEST_F(Documents, DocumentWithoutAWindowStillEntersTheRecentList) {
  ASSERT_TRUE(start());
  fs::path a = doc("docs/a.md");
  // From here every attempt to build a window fails, until the nullopt below ends it.
  rt().fail_builds("no display");
  open_document(app(), a);
  rt().fail_builds(std::nullopt);
  EXPECT_EQ(main_labels(), std::vector<std::string>{"main-1"});
  EXPECT_EQ(recent(), std::vector<fs::path>{a});
  // The failed window used up its label.
  open_document(app(), a);
  // The failed attempt had taken main-2, and labels are not given out again. The document also
  // opens although it already heads the list.
  EXPECT_EQ(main_labels(), (std::vector<std::string>{"main-1", "main-3"}));
}

TEST_F(Documents, OpenRecentMatchesTheSlashFormWithAsciiLettersFolded) {
  ASSERT_TRUE(start());
  fs::path notes = doc("Users/Ann/Notes.md");
  fs::path ete = doc("Users/Ann/Été.md");
  fs::path gone = root_ / "Users" / "Ann" / "Gone.md";
  {
    auto state = lock_state(app());
    // Set directly, since opening could never list a file that does not exist. The deleted file
    // comes first, so the order can be checked at the end.
    state->recent = {gone, notes, ete};
  }
  std::string folded = notes.string();
  // Works byte by byte on A to Z only, so the bytes of a letter such as É stay as they are.
  std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  std::string backslashed = folded;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');

  struct Case {
    std::string text;
    bool opened;
  };
  // The text must match an entry in full: one character more or one less finds nothing. A match is
  // still not enough, as the last case names an entry whose file is gone.
  const Case cases[] = {
      {backslashed, true},
      {folded + "x", false},
      {folded.substr(0, folded.size() - 1), false},
      {(root_ / "Users" / "Ann" / "été.md").string(), false},  // only A-Z fold
      {gone.string(), false},
  };
  for (const auto& c : cases) {
    auto out = call("main-1", "open_recent", {{"path", c.text}});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, c.opened) << c.text;
  }
  // The entry's own path is opened, not the text given.
  ASSERT_EQ(main_labels(), (std::vector<std::string>{"main-1", "main-2"}));
  EXPECT_EQ(rt().state("main-2")->title, "Ann");
  EXPECT_EQ(pending("main-2"), std::vector<fs::path>{notes});
  // Opening moved notes from second place to the front, and the other two kept their order.
  EXPECT_EQ(recent(), (std::vector<fs::path>{notes, gone, ete}));
  // The deleted entry stays listed but is not reported.
  auto files = call("main-1", "recent_files", nlohmann::json::object());
  EXPECT_EQ(files.value, nlohmann::json::array({notes.string(), ete.string()}));
}

TEST_F(Documents, RecentFilesOfAnEmptyListIsAnEmptyList) {
  ASSERT_TRUE(start());
  auto files = call("main-1", "recent_files", nlohmann::json::object());
  ASSERT_TRUE(files.ok) << files.error;
  EXPECT_EQ(files.value, nlohmann::json::array());
}

TEST_F(Documents, NamesThatAreNotUtf8NeitherStopNorCorruptTheList) {
  install_ui();
  install_engine_script(GRANT_ENGINE);
  fs::path good = doc("docs/good.md");
  fs::path bad = doc("docs/bad\xff.md");
  ASSERT_TRUE(start({good.string(), bad.string()}));
  EXPECT_EQ(recent(), (std::vector<fs::path>{bad, good}));
  // The file keeps the entry it can represent; the page gets the name with a replacement.
  EXPECT_EQ(read_json_file(data("recent.json")), nlohmann::json::array({good.string()}));
  auto files = call("main-1", "recent_files", nlohmann::json::object());
  ASSERT_TRUE(files.ok) << files.error;
  // The three bytes are U+FFFD in UTF-8, standing for the single byte 0xff.
  std::string shown = (root_ / "docs").string() + "/bad\xEF\xBF\xBD.md";
  EXPECT_EQ(files.value, nlohmann::json::array({shown, good.string()}));

  shell_state(app(), rt().window("main-1"), {{"docs", 0}});
  EXPECT_EQ(opens("main-1"), (std::vector<std::string>{open_hook(good),
                                                       "window.__veldraOpen && "
                                                       "window.__veldraOpen(\"" +
                                                           shown + "\")"}));
  // No grant line can carry the name; the engine gets only the other one.
  EXPECT_TRUE(grants_become({"list " + good.string() + "\n"}));

  // The page's slash form leads back to the entry.
  auto again = call("main-1", "open_recent", {{"path", shown}});
  EXPECT_EQ(again.value, true);
}

TEST_F(Documents, AStoredRecentPathHoldingANulIsNoFile) {
  // As an earlier run could have written it: a secret file, then the NUL and an extension.
  fs::path secret = doc("secret/id_key");
  fs::path good = doc("notes/a.md");
  write_json_file(data("recent.json"),
                  nlohmann::json::array({secret.string() + std::string("\0.md", 4), good}));
  install_ui();
  install_engine_script(GRANT_ENGINE);
  ASSERT_TRUE(start());
  EXPECT_EQ(call("main-1", "recent_files", {}).value, nlohmann::json::array({good.string()}));
  // Choosing the entry opens nothing: it is dropped from the list, and the valid one remains.
  rt().choose_menu("recent:0");
  ASSERT_TRUE(rt().pump_until([&] { return recent().size() == 1; }));
  EXPECT_EQ(recent(), std::vector<fs::path>{good});
  EXPECT_EQ(main_labels(), std::vector<std::string>{"main-1"});
}
