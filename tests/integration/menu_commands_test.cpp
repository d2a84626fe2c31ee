// Menu commands through the framework's menu hook: where forwarded ids go, what the native
// ids do to windows and to the recent list.
#include "documents/menu_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/data_files.hpp"
#include "core/state.hpp"
#include "documents/documents.hpp"
#include "support/shell_fixture.hpp"

using namespace veldra_desktop;
using veldra_test::ShellTest;
using veldra_test::write_file;
namespace fs = std::filesystem;

namespace {

// Gives the exact script a page receives for an id. Tests compare whole strings, so this has to
// match the forwarding code character for character. The && guard lets a page that has not defined
// the hook ignore the call.
std::string menu_hook(const std::string& id) {
  return "window.__veldraMenu && window.__veldraMenu(\"" + id + "\")";
}

// Chooses menu entries and observes their effect in three places: scripts sent to pages, open
// windows, and the recent list in the state.
class MenuEvents : public ShellTest {
 protected:
  // Pumps after choosing, so that work the command queued on the loop is done before a test looks
  // at the result.
  void choose(const std::string& id) {
    rt().choose_menu(id);
    rt().pump();
  }
  // The file is written first because fs::canonical throws for a missing path. The canonical form
  // lets tests compare paths directly with those kept in the recent list.
  fs::path doc(const std::string& rel) {
    write_file(root_ / rel, "x");
    return fs::canonical(root_ / rel);
  }
  // The menu ids each window's page has been handed, taken.
  std::vector<std::string> take_menu_calls(const std::string& label) {
    std::vector<std::string> out;
    // The runtime's list of scripts only grows, so an index per label remembers where the last
    // call stopped. Scripts other than menu calls are filtered out but still count as seen.
    auto& seen = seen_[label];
    auto evals = rt().evals(label);
    for (size_t i = seen; i < evals.size(); ++i)
      if (evals[i].starts_with("window.__veldraMenu")) out.push_back(evals[i]);
    seen = evals.size();
    return out;
  }
  // Goes around create_main_window(), so the window exists for the framework but has no entry in
  // the state. That is what makes it auxiliary.
  void build_aux(const std::string& label) {
    runtime::WindowBuilder builder;
    builder.tmpl.label = label;
    ASSERT_TRUE(rt().build_window(builder));
  }
  std::vector<std::string> open_labels() {
    std::vector<std::string> out;
    for (const auto& w : rt().windows()) out.push_back(w->label());
    return out;
  }
  // Returns a copy, so the state is held only for the length of this call.
  std::vector<fs::path> recent() { return lock_state(app())->recent; }
  std::map<std::string, size_t> seen_;
};

}  // namespace

TEST_F(MenuEvents, ForwardedIdsReachTheMainWindowTheUserWorksIn) {
  ASSERT_TRUE(start());
  open_document(app(), doc("docs/a.md"));  // main-2
  build_aux("settings");
  using Calls = std::vector<std::string>;
  struct Case {
    std::string focus;  // empty: no window has focus
    std::string id;
    Calls main1, main2;
  };
  // The rows depend on their order. "settings" forwards to main-2 because the row before focused
  // it, and the rows without focus reach main-1 because the "closeTab" row focused that one. A
  // malformed or out-of-range recent id is swallowed, while the unknown "Bold" is passed on
  // unchanged, case included.
  const Case cases[] = {
      {"main-2", "bold", {}, {menu_hook("bold")}},
      // An auxiliary window passes its ids to the main window focused last.
      {"settings", "bold", {}, {menu_hook("bold")}},
      {"main-1", "closeTab", {menu_hook("closeTab")}, {}},
      {"", "closeTab", {menu_hook("closeTab")}, {}},
      {"", "new", {menu_hook("new")}, {}},
      {"main-2", "recent:x", {}, {}},
      {"main-2", "recent:9", {}, {}},
      {"main-2", "Bold", {}, {menu_hook("Bold")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focus + " " + c.id);
    if (c.focus.empty()) {
      for (const auto& label : open_labels()) rt().unfocus(label);
    } else {
      rt().focus(c.focus);
    }
    rt().pump();
    choose(c.id);
    EXPECT_EQ(take_menu_calls("main-1"), c.main1);
    EXPECT_EQ(take_menu_calls("main-2"), c.main2);
    EXPECT_TRUE(take_menu_calls("settings").empty());
  }
  // closeTab went to the page each time and closed no window, and "recent:9" opened none.
  EXPECT_EQ(open_labels(), (std::vector<std::string>{"main-1", "main-2", "settings"}));
}

// closeTab closes a focused auxiliary window itself, whereas on a main window it goes to the page.
// closeWindow closes whatever has focus, main windows included.
TEST_F(MenuEvents, CloseTabAndCloseWindowCloseWhatHasFocus) {
  ASSERT_TRUE(start());
  open_document(app(), doc("docs/a.md"));
  build_aux("settings");
  build_aux("about");

  rt().focus("settings");
  choose("closeTab");
  EXPECT_EQ(open_labels(), (std::vector<std::string>{"main-1", "main-2", "about"}));

  rt().focus("about");
  choose("closeWindow");
  rt().focus("main-1");
  choose("closeWindow");
  EXPECT_EQ(open_labels(), std::vector<std::string>{"main-2"});

  // Without focus closeWindow does nothing. It has no fallback to the last focused main window,
  // unlike closeTab.
  rt().unfocus("main-2");
  choose("closeWindow");
  EXPECT_EQ(open_labels(), std::vector<std::string>{"main-2"});
  EXPECT_TRUE(take_menu_calls("main-2").empty()) << "closeWindow is never forwarded";
}

TEST_F(MenuEvents, WithoutAMainWindowNewIdsAndCheckUpdateOpenADraftsWindow) {
  ASSERT_TRUE(start());
  build_aux("about");
  rt().user_close("main-1");
  rt().pump();
  ASSERT_TRUE(lock_state(app())->windows.empty());
  rt().focus("about");

  choose("bold");  // no page to take it: dropped
  EXPECT_EQ(open_labels(), std::vector<std::string>{"about"});
  for (const char* id : {"new", "newTab", "checkUpdate"}) {
    SCOPED_TRACE(id);
    choose(id);
    auto labels = open_labels();
    ASSERT_EQ(labels.size(), 2u);
    // Picks the label that is not "about", so the check does not depend on the order in which
    // windows are listed.
    std::string opened = labels[0] == "about" ? labels[1] : labels[0];
    EXPECT_EQ(rt().state(opened)->title, "Drafts");
    fs::path root = lock_state(app())->windows[opened].root;
    EXPECT_TRUE(paths_equal(root, drafts_dir(app())));
    // Closed again so that the next id also starts without a main window.
    rt().user_close(opened);
    rt().pump();
  }
  // With a main window open, checkUpdate opens nothing.
  choose("new");
  choose("checkUpdate");
  EXPECT_EQ(open_labels().size(), 2u);
}

// Bookmarks are keyed by document path and go together with the list. The files are not deleted
// but reset to their empty forms, an array for recent.json and an object for bookmarks.json.
TEST_F(MenuEvents, RecentClearEmptiesTheListAndBothFiles) {
  ASSERT_TRUE(start());
  fs::path a = doc("docs/a.md");
  open_document(app(), a);
  write_json_file(data("bookmarks.json"), {{a.string(), {{"line", 1}}}});
  choose("recentClear");
  EXPECT_TRUE(recent().empty());
  EXPECT_EQ(read_json_file(data("recent.json")), nlohmann::json::array());
  EXPECT_EQ(read_json_file(data("bookmarks.json")), nlohmann::json::object());
}

TEST_F(MenuEvents, RecentIdsOpenByIndex) {
  ASSERT_TRUE(start());
  fs::path a = doc("one/a.md"), b = doc("two/b.md"), c = doc("three/c.md");
  // Opened in reverse, since each opened document moves to the front: c, b, a gives the list a, b,
  // c with indexes 0 to 2.
  for (const auto& p : {c, b, a}) open_document(app(), p);
  ASSERT_EQ(recent(), (std::vector<fs::path>{a, b, c}));
  // Gathers the waiting documents of all windows, as the three folders have separate ones. Sorting
  // makes the result independent of window order.
  auto queued = [&] {
    std::vector<fs::path> all;
    for (const auto& [label, entry] : lock_state(app())->windows)
      all.insert(all.end(), entry.pending_opens.begin(), entry.pending_opens.end());
    std::sort(all.begin(), all.end());
    return all;
  };
  const auto before = queued();
  rt().focus("main-1");

  // Covers an empty number, a lone sign, a negative, trailing text, an index one past the end,
  // 2^64, which overflows 64 bits, and a leading space. None may fall back to some valid entry
  // such as index 0.
  for (const char* id : {"recent:", "recent:+", "recent:-1", "recent:2a", "recent:3",
                         "recent:18446744073709551616", "recent: 1", "Recent:1"}) {
    SCOPED_TRACE(id);
    choose(id);
    EXPECT_EQ(recent(), (std::vector<fs::path>{a, b, c}));
    EXPECT_EQ(queued(), before);
  }
  // Only the id that is no "recent:" id at all reaches the page.
  EXPECT_EQ(take_menu_calls("main-1"), std::vector<std::string>{menu_hook("Recent:1")});

  // The third entry moves to the front and reaches the window of its folder again.
  choose("recent:+2");
  EXPECT_EQ(recent(), (std::vector<fs::path>{c, a, b}));
  auto after = before;
  after.push_back(c);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(queued(), after);
}

// Choosing the missing a drops it from memory and opens no window, but recent.json still names
// both files because this path does not write it.
TEST_F(MenuEvents, ARecentEntryWhoseFileIsGoneLeavesTheListInMemoryOnly) {
  ASSERT_TRUE(start());
  fs::path a = doc("docs/a.md"), b = doc("docs/b.md");
  open_document(app(), b);
  open_document(app(), a);
  fs::remove(a);
  const size_t windows = rt().windows().size();
  choose("recent:0");
  EXPECT_EQ(recent(), std::vector<fs::path>{b});
  EXPECT_EQ(read_json_file(data("recent.json")), nlohmann::json::array({a.string(), b.string()}));
  EXPECT_EQ(rt().windows().size(), windows);
}
