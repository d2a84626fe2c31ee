// The shipped editor page in the real web view, served by the stand-in engine, with the
// shell's side played by the test: tabs, saving through the save dialog, tab drags, update
// notices, and commands that fail.
#include <gtest/gtest.h>

#include <mutex>

#include "support/gtk_harness.hpp"
#include "support/page_probe.hpp"
#include "support/stand_in_engine.hpp"
#include "support/temp_dir.hpp"
#include "support/x11_tools.hpp"

namespace veldra_test {
namespace {

namespace fs = std::filesystem;
using namespace veldra_desktop::runtime;
using nlohmann::json;

// Dumping the text as JSON adds the quotes and escapes what needs it, so a path or name can be
// pasted into a script as a literal: b.txt becomes "b.txt", quotes included. The dump throws on
// bytes that are not UTF-8, so raw file names of that kind cannot go through here.
std::string js(const std::string& text) {
  return json(text).dump();
}

// The page's commands arrive in answer(), which replies as the shell would and records them. Tests
// drive the page with scripts, then compare its DOM, the files on disk and the recorded calls.
// What answer() shares with the test body is guarded by mutex_.
class EditorPage : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_) << "no display: run under xvfb-run";
    // The canonical form has no symlinks left, since later checks compare these paths as strings
    // with what the page reports.
    docs_ = fs::canonical(tmp_.path()) / "docs";
    // Lies beside docs_, not in it, and is not created here: its appearance on disk is how the
    // save test knows that Save As has written.
    saved_ = fs::canonical(tmp_.path()) / "saved.md";
    write_file(docs_ / "a.md", "# A");
    write_file(docs_ / "b.txt", "B text");
    write_file(docs_ / "c.pdf", "%PDF-1.4");
    engine_ = std::make_unique<StandInEngine>(docs_, 0, fs::path(VELDRA_SOURCE_DIR) / "ui");
    ASSERT_TRUE(engine_->started());
    AppHooks hooks;
    // The hook is in place before a window is built, so the page's first state report is caught as
    // well.
    hooks.on_invoke = [this](Invoke& call) { return answer(call); };
    rt_->set_hooks(hooks);
  }

  // The shell's part: the save dialog allows the engine to write before it replies, as
  // the shell does; snapping is a command this build lacks.
  bool answer(Invoke& call) {
    // Answered ahead of the recording below, so this command does not upset the tests that count
    // calls exactly.
    if (call.cmd == BARRIER_COMMAND) {
      call.reply->resolve(nullptr);
      return true;
    }
    // Held until the reply has been sent, so a test that sees a call through take_calls also knows
    // it has been answered.
    std::lock_guard lock(mutex_);
    // A new report replaces the one before, and only the latest state can be read. Reports stay
    // out of calls_ because they would make the expected lists depend on how often the page
    // reports.
    if (call.cmd == "shell_state")
      last_state_ = call.args;
    else
      calls_.push_back({call.cmd, call.args, call.window->label()});
    if (call.cmd == "save_dialog") {
      engine_->grant("allow", saved_.string());
      // The answer is the same path whatever name, type or folder the page proposed; the proposal
      // is checked from the recorded arguments. A second save through the dialog therefore
      // overwrites the first.
      call.reply->resolve(saved_.string());
    } else if (call.cmd == "tab_drag") {
      // Only the end of a drag learns the target; start and move get null. With "main-2" set, the
      // page goes on to ask for dock_tab.
      call.reply->resolve(call.args["phase"] == "end" ? dock_target_ : json(nullptr));
    } else if (call.cmd == "dock_tab" || call.cmd == "tear_off") {
      call.reply->resolve(true);
    } else if (call.cmd == "snap_window") {
      call.reply->reject("command snap_window is not available in this build");
    } else {
      // Unknown commands succeed with null but are still recorded, so a test that expects no calls
      // fails if the page starts sending a new one.
      call.reply->resolve(nullptr);
    }
    return true;
  }

  // The calls so far, state reports aside, forgetting them.
  std::vector<PageCall> take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  // Null until the first report. Indexing the returned copy, as in last_state()["title"], then
  // yields null and not an exception, so it can be polled from the start.
  json last_state() {
    std::lock_guard lock(mutex_);
    return last_state_;
  }

  // extra: a further start-up script, run after the shell's.
  WindowPtr open_page(Runtime& rt, const std::string& extra = "") {
    // The label comes back in each recorded call, and the drag test expects "main-1". The size
    // matters too: the drag test's drop at 200, 200 must lie inside the window, and fourteen long
    // tabs must not fit its width.
    WindowBuilder builder = test_window("main-1", engine_->editor_url());
    builder.tmpl.width = 800;
    builder.tmpl.height = 500;
    builder.init_scripts = {start_script(native_record("main"))};
    if (!extra.empty()) builder.init_scripts.push_back(extra);
    return open_loaded(rt, std::move(builder), engine_->editor_url());
  }

  // Names in strip order, so comparing with a list checks the order of the tabs as well as their
  // presence.
  static json tabs(Window& w) {
    return eval_json(w,
                     "[...document.querySelectorAll('#tabs .tab .name')].map(e => e.textContent)");
  }

  // Set this before the drag, as answer() reads it when the end phase arrives. It stays in force
  // until set again.
  void set_target(json target) {
    std::lock_guard lock(mutex_);
    dock_target_ = std::move(target);
  }

  // Presses the tab named name, pulls it well past the start threshold and lets go at x, y
  // (page coordinates; outside the window when negative).
  static void drag_tab(Window& w, const std::string& name, int x, int y) {
    // The events go straight to the tab element, so the drop point may lie outside the window
    // without a real pointer going there. The pointer moves from 40, 15 through 60, 25 to 90, 40
    // before the release. It all runs in one script, so the page gets the release without waiting
    // for replies to the earlier phases. An unknown name makes the script throw before any event
    // is sent.
    w.eval(
        "(() => { const tab = [...document.querySelectorAll('#tabs .tab')]"
        ".find(t => t.querySelector('.name').textContent === " +
        js(name) +
        ");"
        "const at = (type, cx, cy) => tab.dispatchEvent(new PointerEvent(type, {bubbles: true,"
        " pointerId: 1, button: 0, clientX: cx, clientY: cy, screenX: cx, screenY: cy}));"
        "at('pointerdown', 40, 15); at('pointermove', 60, 25); at('pointermove', 90, 40);"
        "at('pointerup', " +
        std::to_string(x) + ", " + std::to_string(y) + "); })()");
  }

  // Members are destroyed in reverse order, so the folder outlives both the engine that serves
  // from it and the runtime.
  TempDir tmp_;
  fs::path docs_, saved_;
  std::unique_ptr<StandInEngine> engine_;
  std::unique_ptr<Runtime> rt_;
  std::mutex mutex_;
  std::vector<PageCall> calls_;
  json last_state_;
  json dock_target_;
};

TEST_F(EditorPage, OpensATabPerDocumentAndSavesAnEditWhereTheDialogSays) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open_page(rt);
    ASSERT_TRUE(w);
    // The page's first report lets the shell hand over its queued documents.
    ASSERT_TRUE(wait_for([&] {
      // The whole object is compared: with no document open the title is the folder's name and the
      // path is null.
      return last_state() == json{{"title", "docs"}, {"path", nullptr}, {"docs", 0}};
    }));

    w->eval("__veldraOpen(" + js((docs_ / "a.md").string()) + "); __veldraOpen(" +
            js((docs_ / "b.txt").string()) + ");");
    // The document opened last becomes the current one, so its text in the editor shows that both
    // calls have been worked through.
    ASSERT_TRUE(wait_for(
        [&] { return eval_json(*w, "document.getElementById('editor').value") == "B text"; }));
    EXPECT_EQ(tabs(*w), (json{"a.md", "b.txt"}));
    ASSERT_TRUE(settle(*w));
    EXPECT_EQ(last_state(),
              (json{{"title", "b.txt"}, {"path", (docs_ / "b.txt").string()}, {"docs", 2}}));

    // An edit marks the title; saving writes it in place, with no dialog, and clears the mark.
    w->eval(
        "const e = document.getElementById('editor'); e.value = 'B edited 文档';"
        "e.dispatchEvent(new Event('input'));");
    ASSERT_TRUE(wait_for([&] { return last_state()["title"] == "• b.txt"; }));
    EXPECT_EQ(eval_json(*w, "document.title"), "• b.txt");
    w->eval("document.getElementById('save').click()");
    // The file is awaited first and the title second, because the mark may clear only some time
    // after the write has reached the disk.
    ASSERT_TRUE(wait_for([&] { return read_file(docs_ / "b.txt") == "B edited 文档"; }));
    ASSERT_TRUE(wait_for([&] { return last_state()["title"] == "b.txt"; }));
    ASSERT_TRUE(settle(*w));
    // Nothing has been taken since the page opened, so this covers opening and editing as well as
    // the save in place.
    EXPECT_EQ(take_calls().size(), 0u);
    EXPECT_EQ(tabs(*w), (json{"a.md", "b.txt"}));

    // Save As goes through the save dialog, starting in the document's folder, to the chosen
    // path.
    w->eval("document.getElementById('save-as').click()");
    // The file does not exist before this save, hence the check before reading it.
    ASSERT_TRUE(
        wait_for([&] { return fs::exists(saved_) && read_file(saved_) == "B edited 文档"; }));
    ASSERT_TRUE(wait_for([&] { return tabs(*w) == json{"a.md", "saved.md"}; }));
    ASSERT_TRUE(settle(*w));
    auto calls = take_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cmd, "save_dialog");
    // The proposed name is b.txt without its extension, and the proposed type is md although the
    // document was a .txt.
    EXPECT_EQ(calls[0].args, (json{{"name", "b"}, {"ext", "md"}, {"dir", docs_.string()}}));
    EXPECT_EQ(last_state()["path"], saved_.string());
    // Save As leaves the original with the content of the earlier save in place.
    EXPECT_EQ(read_file(docs_ / "b.txt"), "B edited 文档");

    // A new document's dialog names no folder, so it starts in the user's documents.
    w->eval(
        "document.getElementById('new-tab').click();"
        "const n = document.getElementById('editor'); n.value = 'new';"
        "n.dispatchEvent(new Event('input'));"
        "n.dispatchEvent(new KeyboardEvent('keydown', {key: 's', ctrlKey: true, bubbles: true}));");
    // saved.md already holds the earlier text, so the wait is for its content to change, not for
    // the file to appear.
    ASSERT_TRUE(wait_for([&] { return read_file(saved_) == "new"; }));
    ASSERT_TRUE(settle(*w));
    calls = take_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (json{{"name", "未命名"}, {"ext", "md"}}));
    // The dialog chose a path that was already open in a tab. The strip must end with one
    // saved.md, not two.
    ASSERT_TRUE(wait_for([&] { return tabs(*w) == json{"a.md", "saved.md"}; }));

    // A document without a preview here says so.
    w->eval("__veldraOpen(" + js((docs_ / "c.pdf").string()) + ")");
    ASSERT_TRUE(wait_for([&] { return tabs(*w) == json{"a.md", "saved.md", "c.pdf"}; }));
    EXPECT_EQ(eval_json(*w,
                        "[document.getElementById('editor').hidden, "
                        "document.getElementById('preview').hidden, "
                        "document.getElementById('open-with').hidden]"),
              (json{true, false, false}));

    // A command this build lacks shows its reason and leaves the page working.
    w->eval("document.querySelector('#snap button').click()");
    // The reason given to reject() has to reach the status line word for word.
    ASSERT_TRUE(wait_for([&] {
      return eval_json(*w, "document.getElementById('status').textContent") ==
             "command snap_window is not available in this build";
    }));
    // Closes the current tab, which is c.pdf, so the count of documents falls from three to two.
    w->eval("__veldraMenu('closeTab')");
    ASSERT_TRUE(wait_for([&] { return tabs(*w) == json{"a.md", "saved.md"}; }));
    ASSERT_TRUE(settle(*w));
    EXPECT_EQ(last_state()["docs"], 2);
  });
}

TEST_F(EditorPage, SaysInWordsWhyADocumentCannotBeReadOrSaved) {
  write_file(docs_ / "big.md", "");
  // One byte over the limit, 67108865 bytes, so the refusal is tested right at its edge.
  fs::resize_file(docs_ / "big.md", 64 * 1024 * 1024 + 1);  // sparse
  // The byte 0xFF cannot occur in UTF-8. The case below hands over the replaced name, which
  // matches no file on disk, yet the page must give a different reason than for a missing
  // document.
  write_file(docs_ / "bad\xff.md", "BAD");
  write_file(docs_ / "ro.txt", "RO");
  fs::permissions(docs_ / "ro.txt", fs::perms(0444));
  const std::string preview = "document.getElementById('preview-text').textContent";
  const std::string status = "document.getElementById('status').textContent";
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open_page(rt);
    ASSERT_TRUE(w);
    struct Case {
      std::string handed;  // as the shell hands the path over
      const char* shown;
    };
    const Case cases[] = {
        {(docs_ / "big.md").string(), "无法读取此文稿：文稿大于 64 MB。"},
        // The shell replaces the bad byte of such a name.
        {(docs_ / "bad\uFFFD.md").string(),
         "无法读取此文稿：文件名不是有效的 UTF-8，此界面无法打开它。"},
        {(docs_ / "missing.md").string(), "无法读取此文稿：此文稿不存在。"},
    };
    // The tabs pile up from case to case. Each expected text differs from the one before, so a
    // message left by the previous case cannot satisfy the wait.
    for (const auto& k : cases) {
      SCOPED_TRACE(k.handed);
      w->eval("__veldraOpen(" + js(k.handed) + ")");
      EXPECT_TRUE(wait_for([&] { return eval_json(*w, preview) == k.shown; }));
    }
    // Reading is permitted, so the document opens normally and only the save fails.
    w->eval("__veldraOpen(" + js((docs_ / "ro.txt").string()) + ")");
    ASSERT_TRUE(
        wait_for([&] { return eval_json(*w, "document.getElementById('editor').value") == "RO"; }));
    w->eval(
        "const e = document.getElementById('editor'); e.value = 'changed';"
        "e.dispatchEvent(new Event('input')); document.getElementById('save').click();");
    EXPECT_TRUE(wait_for(
        [&] { return eval_json(*w, status) == "存储失败：文稿或其所在文件夹是只读的。"; }));
    EXPECT_EQ(read_file(docs_ / "ro.txt"), "RO");
  });
}

TEST_F(EditorPage, PanelsStatusAndTabStripBehaveForTheUser) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open_page(rt);
    ASSERT_TRUE(w);
    // Read as settings first, recent second: [false, true] means that only the settings panel is
    // open.
    const std::string hidden =
        "[document.getElementById('settings').hidden, "
        "document.getElementById('recent').hidden]";
    // Escape, and a press outside, close the settings and recent panels.
    struct Case {
      const char* opener;
      json open;
      const char* close;
    };
    const Case cases[] = {
        {"gear",
         {false, true},
         "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))"},
        {"gear",
         {false, true},
         "document.querySelector('main').dispatchEvent(new PointerEvent('pointerdown', "
         "{bubbles: true}))"},
        {"recent-button",
         {true, false},
         "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))"},
        {"recent-button",
         {true, false},
         "document.querySelector('main').dispatchEvent(new PointerEvent('pointerdown', "
         "{bubbles: true}))"},
    };
    // Each case begins and ends with both panels hidden, and the wait for the open state proves
    // that there was something to close.
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.opener) + ": " + k.close);
      w->eval(std::string("document.getElementById('") + k.opener + "').click()");
      ASSERT_TRUE(wait_for([&] { return eval_json(*w, hidden) == k.open; }));
      w->eval(k.close);
      EXPECT_TRUE(wait_for([&] { return eval_json(*w, hidden) == json{true, true}; }));
    }

    // A check that ends in the shell's failure dialog: the dialog takes the focus, and the
    // status line lets go of its "checking" text once the focus is back.
    const std::string status = "document.getElementById('status').textContent";
    w->eval("document.getElementById('check-update').click()");
    ASSERT_TRUE(wait_for([&] { return eval_json(*w, status) == "正在检查更新…"; }));
    // Stands in for the dialog taking the focus and giving it back. No update notice is delivered
    // in this test.
    w->eval("window.dispatchEvent(new Event('blur')); window.dispatchEvent(new Event('focus'))");
    EXPECT_TRUE(wait_for([&] { return eval_json(*w, status) == ""; }));

    // More tabs than fit: the current one stays in view, and the folder keeps its name.
    std::string opens;
    for (int i = 0; i < 14; ++i) {
      const fs::path file = docs_ / ("a rather long document name " + std::to_string(i) + ".md");
      write_file(file, "x");
      opens += "__veldraOpen(" + js(file.string()) + ");";
    }
    w->eval(opens);
    ASSERT_TRUE(wait_for([&] { return tabs(*w).size() == 14; }));
    // The half pixel allows for fractional layout positions, and the width check keeps a tab that
    // is not laid out, whose rectangle is all zeros, from passing.
    const std::string in_view =
        "(() => { const s = document.getElementById('tabs').getBoundingClientRect();"
        "const t = document.querySelector('#tabs .tab.current').getBoundingClientRect();"
        "return t.width > 0 && t.left >= s.left - 0.5 && t.right <= s.right + 0.5; })()";
    EXPECT_TRUE(wait_for([&] { return eval_json(*w, in_view) == true; }));
    // The last tab opened was current, so the strip had to show its far end. Choosing the first
    // one makes it scroll all the way back. The press alone selects the tab; no release or click
    // is sent.
    w->eval(
        "document.querySelector('#tabs .tab').dispatchEvent(new PointerEvent('pointerdown',"
        " {bubbles: true, button: 0, pointerId: 1}))");
    EXPECT_TRUE(wait_for([&] {
      return eval_json(*w, "document.querySelector('#tabs .tab.current .name').textContent") ==
             "a rather long document name 0.md";
    }));
    EXPECT_TRUE(wait_for([&] { return eval_json(*w, in_view) == true; }));
    // The text must also fit its box: the crowded strip may not squeeze the folder's name until it
    // is cut off.
    EXPECT_EQ(eval_json(*w,
                        "(() => { const f = document.getElementById('folder');"
                        "return f.textContent === 'docs' && f.scrollWidth <= f.clientWidth; })()"),
              true);
  });
}

// Uses the real pointer through xdotool, because scripted events such as those of drag_tab do not
// start the browser's own text selection.
TEST_F(EditorPage, DraggingATabWithTheMouseSelectsNoText) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open_page(rt);
    ASSERT_TRUE(w);
    w->eval("__veldraOpen(" + js((docs_ / "a.md").string()) + "); __veldraOpen(" +
            js((docs_ / "b.txt").string()) + ");");
    ASSERT_TRUE(wait_for(
        [&] { return eval_json(*w, "document.getElementById('editor').value") == "B text"; }));
    ASSERT_TRUE(wait_for([&] { return w->outer_position().ok(); }));
    const auto origin = *w->outer_position();
    const json tab = eval_json(*w,
                               "(() => { const r = document.querySelector('#tabs .tab .name')"
                               ".getBoundingClientRect(); return [Math.round(r.left + 4), "
                               "Math.round(r.top + r.height / 2)]; })()");
    ASSERT_TRUE(tab.is_array());
    // Page coordinates are added directly to the window's outer position, which is right only
    // while no frame or title bar offsets the page.
    const int x = origin.x + tab[0].get<int>(), y = origin.y + tab[1].get<int>();
    // Pressed on a tab, pulled down across the toolbar and the text, let go in the window.
    std::string moves =
        "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1";
    // Six steps of 30 across and 40 down end 180 right of and 240 below the press. Going in steps
    // gives the page moves along the way, not a single jump.
    for (int step = 1; step <= 6; ++step)
      moves += " mousemove " + std::to_string(x + 30 * step) + " " + std::to_string(y + 40 * step);
    moves += " mouseup 1";
    ASSERT_EQ(run_command(moves).status, 0);
    ASSERT_TRUE(settle(*w));
    ASSERT_TRUE(settle(*w));
    // Checks both the document's selection and the editor's own selected range; either one could
    // have been extended by the pull.
    EXPECT_EQ(
        eval_json(
            *w,
            "(() => { const e = document.getElementById('editor');"
            "return [String(window.getSelection()), e.selectionEnd - e.selectionStart]; })()"),
        (json{"", 0}));
  });
}

TEST_F(EditorPage, ADraggedTabDocksOrTearsOffAndAnOnlyTabCarriesItsWindow) {
  struct Case {
    const char* what;
    std::vector<std::string> open;
    const char* dragged;
    // What answer() replies when the drag ends: the label of the window to dock onto, or null for
    // none.
    json target;
    int x, y;
    std::vector<PageCall> expected;  // beside tab_drag; labels filled in below
    json tabs_after;
  };
  const std::string a = (docs_ / "a.md").string(), b = (docs_ / "b.txt").string(),
                    c = (docs_ / "c.pdf").string();
  // The reply counts before the drop point: the first case lets go at 100, 20, inside this window,
  // and still docks because a target is named. Without a target, only a drop outside tears the tab
  // off, and an only tab is not torn off even then.
  const Case cases[] = {
      {"onto another window's strip",
       {a, b},
       "a.md",
       "main-2",
       100,
       20,
       {{"dock_tab", {{"path", a}, {"target", "main-2"}}, ""}},
       {"b.txt"}},
      {"out of the window",
       {b, c},
       "c.pdf",
       nullptr,
       -50,
       20,
       {{"tear_off", {{"path", c}}, ""}},
       {"b.txt"}},
      {"inside the window", {b, c}, "c.pdf", nullptr, 200, 200, {}, {"b.txt", "c.pdf"}},
      {"the only tab, out of the window", {b}, "b.txt", nullptr, -50, 20, {}, {"b.txt"}},
  };
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open_page(rt);
    ASSERT_TRUE(w);
    for (const auto& k : cases) {
      SCOPED_TRACE(k.what);
      // Starts the case with an empty strip, without the tabs the previous one left.
      ASSERT_TRUE(reload(*w));
      std::string opens;
      for (const auto& p : k.open) opens += "__veldraOpen(" + js(p) + ");";
      w->eval(opens);
      ASSERT_TRUE(wait_for([&] { return tabs(*w).size() == k.open.size(); }));
      ASSERT_TRUE(settle(*w));
      // Discards what opening the documents may have sent, so only the drag's calls are compared.
      take_calls();
      set_target(k.target);
      drag_tab(*w, k.dragged, k.x, k.y);
      // Where the strip is expected to stay as it was, this passes at once. It is then the
      // settling below that gives an unwanted call time to show up.
      ASSERT_TRUE(wait_for([&] { return tabs(*w) == k.tabs_after; }));
      // Twice: a dock or tear-off follows the reply to the drag's end.
      ASSERT_TRUE(settle(*w));
      ASSERT_TRUE(settle(*w));
      // With a single tab the drag carries the whole window, and the page must say so in every
      // phase.
      const bool carry = k.open.size() == 1;
      std::vector<PageCall> drags, others;
      for (auto& call : take_calls()) (call.cmd == "tab_drag" ? drags : others).push_back(call);
      // The number of moves is left open; only a start at the front, an end at the back and
      // nothing but moves between them are required.
      ASSERT_GE(drags.size(), 2u);
      EXPECT_EQ(drags.front().args, (json{{"phase", "start"}, {"carry", carry}}));
      EXPECT_EQ(drags.back().args, (json{{"phase", "end"}, {"carry", carry}}));
      // Written as i + 1 < size so that the unsigned size is not subtracted from.
      for (std::size_t i = 1; i + 1 < drags.size(); ++i)
        EXPECT_EQ(drags[i].args, (json{{"phase", "move"}, {"carry", carry}}));
      std::vector<PageCall> expected = k.expected;
      for (auto& e : expected) e.label = "main-1";
      EXPECT_EQ(others, expected);
    }
    // The shell lights the strip of the window a tab would dock onto.
    const std::string lit = "document.body.classList.contains('dock-hint')";
    w->eval("__veldraDockHint(true)");
    // Read without waiting, so the class has to change within the call itself.
    EXPECT_EQ(eval_json(*w, lit), true);
    w->eval("__veldraDockHint(false)");
    EXPECT_EQ(eval_json(*w, lit), false);
  });
}

TEST_F(EditorPage, TakesDocumentsHandedOverWhileItIsStillLoading) {
  // The shell's call arrives while the document is still being parsed: here, as soon as the
  // element of the page's main script exists, before that script has run.
  const std::string early =
      "new MutationObserver((changes, observer) => {"
      "  if (!document.querySelector('script[src=\"win.js\"]')) return;"
      "  observer.disconnect();"
      "  window.__veldraOpen && window.__veldraOpen(" +
      js((docs_ / "a.md").string()) +
      ");"
      "}).observe(document, {childList: true, subtree: true});";
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open_page(rt, early);
    ASSERT_TRUE(w);
    // The early script calls __veldraOpen only if it exists and does not try again, so this tab
    // appears only if the function was there before win.js ran and the document was kept until the
    // page could open it.
    ASSERT_TRUE(wait_for([&] { return tabs(*w) == json{"a.md"}; }));
    EXPECT_TRUE(wait_for(
        [&] { return eval_json(*w, "document.getElementById('editor').value") == "# A"; }));
  });
}

TEST_F(EditorPage, ShowsEachUpdateNoticeOnce) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr w = open_page(rt);
    ASSERT_TRUE(w);
    // As the shell delivers a notice.
    auto deliver = [&](const json& notice) {
      // The notice is queued first and the page's function called only if defined, so one that
      // comes too early stays in the queue for the page to find.
      w->eval("(window.__veldraUpdates = window.__veldraUpdates || []).push(" + notice.dump() +
              "); window.__veldraUpdate && window.__veldraUpdate()");
    };
    // Gives kind, text and notes for each notice. Only the first text node of the body is read,
    // and a notice without notes yields null.
    const std::string shown =
        "[...document.querySelectorAll('#notices .notice')].map(n => [n.dataset.kind, "
        "n.querySelector('.body').firstChild.textContent, "
        "(n.querySelector('.notes') || {}).textContent || null])";
    deliver({{"kind", "ready"}, {"notes", "Faster saving"}, {"version", "0.1.9"}});
    deliver({{"kind", "latest"}, {"version", "0.1.8 (12)"}});
    // The second delivery makes the page look at the queue again. Showing the first notice once
    // more would give three entries and fail here or in the comparison below.
    ASSERT_TRUE(wait_for([&] { return eval_json(*w, shown).size() == 2; }));
    EXPECT_EQ(eval_json(*w, shown),
              (json{{"ready", "Veldra 0.1.9 已准备就绪，将在退出时安装。", "Faster saving"},
                    {"latest", "已是最新版本（0.1.8 (12)）。", nullptr}}));
  });
}

}  // namespace
}  // namespace veldra_test
