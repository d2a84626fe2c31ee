// Closing a window in the real web view: the page is asked first, so the editor page with an
// unsaved tab keeps its window until the user confirms; every way of closing takes that path.
#include <gtest/gtest.h>

#include <mutex>

#include "documents/menu_commands.hpp"
#include "runtime/gtk/gtk_backend.hpp"
#include "support/gtk_harness.hpp"
#include "support/page_probe.hpp"
#include "support/stand_in_engine.hpp"
#include "support/temp_dir.hpp"

namespace veldra_test {
namespace {

namespace fs = std::filesystem;
using namespace veldra_desktop::runtime;
using Kind = WindowEvent::Kind;
using nlohmann::json;

// Plays the user at WebKit's leave-page question: counts the questions and answers each with
// the answer set last.
struct LeaveQuestions {
  std::mutex mutex;
  int asked = 0;
  bool leave = false;

  static gboolean on_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
      return FALSE;
    auto* self = static_cast<LeaveQuestions*>(data);
    std::lock_guard lock(self->mutex);
    ++self->asked;
    webkit_script_dialog_confirm_set_confirmed(dialog, self->leave);
    return TRUE;
  }
  void answer(bool leave_page) {
    std::lock_guard lock(mutex);
    leave = leave_page;
  }
  int count() {
    std::lock_guard lock(mutex);
    return asked;
  }
};

class PageClose : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_) << "no display: run under xvfb-run";
    docs_ = fs::canonical(tmp_.path()) / "docs";
    write_file(docs_ / "a.md", "# A");
    engine_ = std::make_unique<StandInEngine>(docs_, 0, fs::path(VELDRA_SOURCE_DIR) / "ui");
    ASSERT_TRUE(engine_->started());
    AppHooks hooks;
    hooks.on_invoke = log_.handler();
    hooks.on_window_event = [this](const WindowPtr& w, const WindowEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back({w->label(), e.kind});
    };
    rt_->set_hooks(hooks);
  }

  bool saw(Kind kind, const std::string& label) {
    std::lock_guard lock(mutex_);
    for (const auto& [l, k] : events_)
      if (l == label && k == kind) return true;
    return false;
  }

  // The editor page with a.md open, its question answered by questions_.
  WindowPtr open_editor(Runtime& rt, const std::string& label) {
    WindowBuilder builder = test_window(label, engine_->editor_url());
    builder.init_scripts = {start_script(native_record("main"))};
    auto built = rt.build_window(builder);
    if (!built || !wait_for_load(**built, engine_->editor_url())) return nullptr;
    auto& gtk_window = dynamic_cast<gtk::GtkWebWindow&>(**built);
    gtk_window.main_ptr()->run_and_wait([&] {
      g_signal_connect(gtk_window.view(), "script-dialog", G_CALLBACK(LeaveQuestions::on_dialog),
                       &questions_);
    });
    (*built)->eval("__veldraOpen(" + json((docs_ / "a.md").string()).dump() + ")");
    if (!wait_for([&] {
          return eval_json(**built, "document.getElementById('editor').value") == "# A";
        })) {
      return nullptr;
    }
    return *built;
  }

  // Types into the editor as a user does: WebKit asks before leaving only a page the user
  // has worked in.
  static void type_into_editor(Window& w) {
    auto& gtk_window = dynamic_cast<gtk::GtkWebWindow&>(w);
    w.eval("document.getElementById('editor').focus()");
    ASSERT_TRUE(wait_for([&] {
      return eval_json(w, "document.activeElement && document.activeElement.id") == "editor";
    }));
    gtk_window.main_ptr()->run_and_wait([&] {
      GtkWidget* view = GTK_WIDGET(gtk_window.view());
      gtk_widget_grab_focus(view);
      for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = GDK_KEY_x;
        event->key.string = g_strdup("x");
        event->key.length = 1;
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                              GDK_KEY_x, &keys, &n) &&
            n > 0) {
          event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        }
        g_free(keys);
        gdk_event_set_device(
            event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(view, event);
        gdk_event_free(event);
      }
    });
    ASSERT_TRUE(wait_for(
        [&] { return eval_json(w, "document.getElementById('editor').value") == "# Ax"; }));
  }

  TempDir tmp_;
  fs::path docs_;
  std::unique_ptr<StandInEngine> engine_;
  std::unique_ptr<Runtime> rt_;
  CallLog log_;
  LeaveQuestions questions_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Kind>> events_;
};

TEST_F(PageClose, AnUnsavedTabKeepsItsWindowUntilTheUserLetsItGo) {
  // Each way of closing: the page's own close button, the menu's close_window, and the
  // user's close of the last window, which then ends the program.
  struct Way {
    const char* what;
    std::function<void(Window&)> close;
  };
  const Way ways[] = {
      {"close button", [](Window& w) { w.eval("document.getElementById('close').click()"); }},
      {"menu",
       [](Window& w) {
         veldra_desktop::close_window(dynamic_cast<gtk::GtkWebWindow&>(w).shared_from_this());
       }},
      {"the user's close",
       [](Window& w) {
         auto& g = dynamic_cast<gtk::GtkWebWindow&>(w);
         g.main_ptr()->run_and_wait([&] { gtk_window_close(g.gtk_window()); });
       }},
  };
  const int code = run_with_gtk(*rt_, [&](Runtime& rt) {
    // Keeps the program running until the last way, which closes its last window.
    auto keep = rt.build_window(test_window("keep", "about:blank"));
    ASSERT_TRUE(keep);
    int asked = 0;
    for (std::size_t i = 0; i < std::size(ways); ++i) {
      SCOPED_TRACE(ways[i].what);
      const std::string label = "main-" + std::to_string(i + 1);
      WindowPtr w = open_editor(rt, label);
      ASSERT_TRUE(w);
      if (i + 1 == std::size(ways)) {
        ASSERT_TRUE((*keep)->close());
        ASSERT_TRUE(wait_for([&] { return saw(Kind::Destroyed, "keep"); }));
      }
      type_into_editor(*w);
      // The user stays: the question came and the window is there to be asked again.
      questions_.answer(false);
      ways[i].close(*w);
      ASSERT_TRUE(wait_for([&] { return questions_.count() == asked + 1; }));
      ways[i].close(*w);
      ASSERT_TRUE(wait_for([&] { return questions_.count() == asked + 2; }));
      EXPECT_FALSE(saw(Kind::Destroyed, label));
      EXPECT_EQ(eval_json(*w, "document.getElementById('editor').value"), "# Ax");
      // The user leaves: the window goes.
      questions_.answer(true);
      ways[i].close(*w);
      ASSERT_TRUE(wait_for([&] { return saw(Kind::Destroyed, label); }));
      asked += 3;
    }
  });
  EXPECT_EQ(code, 0);
}

TEST_F(PageClose, APageWithNothingUnsavedClosesAtOnce) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowPtr keep = open_editor(rt, "main-1");
    WindowPtr w = open_editor(rt, "main-2");
    ASSERT_TRUE(keep && w);
    type_into_editor(*w);
    // Saved in place, the tab is clean again and the page lets the window go.
    w->eval("document.getElementById('save').click()");
    ASSERT_TRUE(wait_for([&] { return read_file(docs_ / "a.md") == "# Ax"; }));
    ASSERT_TRUE(wait_for([&] { return eval_json(*w, "document.title") == "a.md"; }));
    ASSERT_TRUE(w->close());
    ASSERT_TRUE(wait_for([&] { return saw(Kind::Destroyed, "main-2"); }));
    ASSERT_TRUE(keep->close());
    ASSERT_TRUE(wait_for([&] { return saw(Kind::Destroyed, "main-1"); }));
  });
  EXPECT_EQ(questions_.count(), 0);
}

}  // namespace
}  // namespace veldra_test
