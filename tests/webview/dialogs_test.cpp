// The native dialogs, answered by the test as a user would: every call returns at once, the
// answer arrives on a worker thread, and the loop goes on serving pages meanwhile.
#include <gtest/gtest.h>

#include <future>

#include "runtime/gtk/gtk_backend.hpp"
#include "runtime/gtk/gtk_runtime.hpp"
#include "support/gtk_harness.hpp"
#include "support/temp_dir.hpp"

namespace veldra_test {
namespace {

using namespace veldra_desktop;
using namespace veldra_desktop::runtime;

// One dialog's answer and the thread it came on.
template <class T>
struct Answer {
  std::shared_ptr<std::promise<std::pair<T, std::thread::id>>> promise =
      std::make_shared<std::promise<std::pair<T, std::thread::id>>>();
  std::future<std::pair<T, std::thread::id>> future = promise->get_future();
  std::function<void(T)> done() {
    return [p = promise](T value) { p->set_value({std::move(value), std::this_thread::get_id()}); };
  }
  bool arrives(std::chrono::milliseconds within = 10s) {
    return future.wait_for(within) == std::future_status::ready;
  }
};

class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_) << "no display: run under xvfb-run";
    main_ = dynamic_cast<gtk::GtkRuntime&>(*rt_).main_ptr();
    main_id_ = std::this_thread::get_id();
  }

  // Waits for a shown dialog titled title and runs act on it on the main thread.
  bool answer(const std::string& title, std::function<void(GtkDialog*)> act) {
    return wait_for([&] {
      bool found = false;
      main_->run_and_wait([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* item = all; item && !found; item = item->next) {
          GtkWindow* window = GTK_WINDOW(item->data);
          const char* t = gtk_window_get_title(window);
          if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) && t &&
              title == t) {
            act(GTK_DIALOG(window));
            found = true;
          }
        }
        g_list_free(all);
      });
      return found;
    });
  }

  // Clicks the accept button until the dialog answers: the chooser ignores it until it has
  // looked at its folder.
  template <class T>
  bool accept(const std::string& title, Answer<T>& answer_,
              std::function<void(GtkDialog*)> prepare = nullptr) {
    return wait_for([&] {
      answer(title, [&](GtkDialog* d) {
        if (prepare) prepare(d);
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_ACCEPT)));
      });
      return answer_.arrives(300ms);
    });
  }

  std::unique_ptr<Runtime> rt_;
  gtk::MainThreadPtr main_;
  std::thread::id main_id_;
};

TEST_F(GtkDialogsTest, MessageAnswersOnAWorkerForEveryButton) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    struct Case {
      GtkResponseType response;
      bool from_main_thread;
      bool expected;
    };
    for (const Case& c :
         {Case{GTK_RESPONSE_OK, false, true}, Case{GTK_RESPONSE_CANCEL, false, false},
          Case{GTK_RESPONSE_DELETE_EVENT, false, false}, Case{GTK_RESPONSE_OK, true, true}}) {
      SCOPED_TRACE(testing::Message() << c.response << " main " << c.from_main_thread);
      Answer<bool> got;
      const MessageDialogRequest request{"Question", "Go on?", "Yes", "No"};
      if (c.from_main_thread) {
        main_->run_and_wait([&] { rt.dialogs().message(request, got.done()); });
      } else {
        rt.dialogs().message(request, got.done());
      }
      EXPECT_FALSE(got.arrives(0ms));
      EXPECT_TRUE(answer("Question", [&](GtkDialog* d) { gtk_dialog_response(d, c.response); }));
      ASSERT_TRUE(got.arrives());
      auto [value, thread] = got.future.get();
      EXPECT_EQ(value, c.expected);
      EXPECT_NE(thread, main_id_);
    }
  });
}

TEST_F(GtkDialogsTest, OpenGivesThePickedFilesOrNothing) {
  TempDir dir;
  write_file(dir / "a.md", "a");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    OpenDialogRequest request{"Open", {{"Markdown", {"md"}}}, true, dir.path()};
    Answer<std::optional<std::vector<PickedFile>>> cancelled;
    rt.dialogs().pick_files(request, cancelled.done());
    EXPECT_TRUE(answer("Open", [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_CANCEL); }));
    ASSERT_TRUE(cancelled.arrives());
    auto [none, thread] = cancelled.future.get();
    EXPECT_FALSE(none);
    EXPECT_NE(thread, main_id_);

    Answer<std::optional<std::vector<PickedFile>>> picked;
    rt.dialogs().pick_files(request, picked.done());
    EXPECT_TRUE(accept("Open", picked, [&](GtkDialog* d) {
      gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(d), (dir / "a.md").c_str());
    }));
    auto files = picked.future.get().first;
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, (std::vector<PickedFile>{{dir / "a.md", std::nullopt}}));
  });
}

TEST_F(GtkDialogsTest, SaveBelongsToItsWindowAndGivesTheChosenPath) {
  TempDir dir;
  LocalServer server;
  server.page("/app", "<title>app</title>");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto w = rt.build_window(test_window("main", server.url("/app")));
    ASSERT_TRUE(w);
    GtkWindow* parent = dynamic_cast<gtk::GtkWebWindow&>(**w).gtk_window();
    Answer<std::optional<PickedFile>> got;
    rt.dialogs().save_file({"Save as", {{"Markdown", {"md"}}}, dir.path(), "note.md", "main"},
                           got.done());
    GtkWindow* transient = nullptr;
    // The user takes the proposed name in the proposed folder.
    EXPECT_TRUE(accept("Save as", got, [&](GtkDialog* d) {
      transient = gtk_window_get_transient_for(GTK_WINDOW(d));
    }));
    EXPECT_EQ(transient, parent);
    auto [chosen, thread] = got.future.get();
    EXPECT_EQ(chosen, (PickedFile{dir / "note.md", std::nullopt}));
    EXPECT_NE(thread, main_id_);
  });
}

TEST_F(GtkDialogsTest, PageCallsGoOnWhileADialogIsOpen) {
  LocalServer server;
  server.page("/app", "<title>app</title>");
  AppHooks hooks;
  Runtime& rt_ref = *rt_;
  // Handlers run one at a time: a dialog that ran a loop of its own would serve the next
  // call from inside the handler that asked.
  auto asking = std::make_shared<bool>(false);
  auto nested = std::make_shared<bool>(false);
  hooks.on_invoke = [&rt_ref, asking, nested](Invoke& call) {
    if (*asking) *nested = true;
    if (call.cmd == "echo") {
      call.reply->resolve(call.args);
      return true;
    }
    if (call.cmd != "ask") return false;
    // As a command asks the user: the handler returns at once, the answer replies later.
    *asking = true;
    ReplyPtr reply = call.reply;
    rt_ref.dialogs().message({"Question", "Go on?", "Yes", "No"},
                             [reply](bool yes) { reply->resolve(yes); });
    *asking = false;
    return true;
  };
  rt_->set_hooks(hooks);
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto w = rt.build_window(test_window("main", server.url("/app")));
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for_load(**w, server.url("/app")));
    (*w)->eval("window.asked = __VELDRA_BRIDGE__.invoke('ask');");
    EXPECT_TRUE(answer("Question", [&](GtkDialog*) {}));
    // The dialog is open: the page still gets its answers.
    EXPECT_EQ(eval_async(**w, "return await __VELDRA_BRIDGE__.invoke('echo', {n: 1});"),
              (nlohmann::json{{"ok", {{"n", 1}}}}));
    EXPECT_TRUE(answer("Question", [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_OK); }));
    EXPECT_EQ(eval_async(**w, "return await window.asked;"), (nlohmann::json{{"ok", true}}));
  });
  EXPECT_FALSE(*nested);
}

TEST_F(GtkDialogsTest, TheEndOfTheLoopCancelsAnOpenDialog) {
  TempDir dir;
  Answer<std::optional<PickedFile>> got;
  run_with_gtk(*rt_, [&](Runtime& rt) {
    rt.dialogs().save_file({"Save as", {{"Markdown", {"md"}}}, dir.path(), "note.md", ""},
                           got.done());
    // Shown, and left open when the loop ends.
    EXPECT_TRUE(answer("Save as", [](GtkDialog*) {}));
  });
  ASSERT_TRUE(got.arrives());
  auto [chosen, thread] = got.future.get();
  EXPECT_EQ(chosen, std::nullopt);
  EXPECT_NE(thread, main_id_);

  // A dialog asked for after the end answers "cancelled" at once.
  Answer<bool> late;
  rt_->dialogs().message({"Late", "Go on?", "Yes", "No"}, late.done());
  ASSERT_TRUE(late.arrives());
  EXPECT_FALSE(late.future.get().first);
}

}  // namespace
}  // namespace veldra_test
