// The native dialogs, answered by the test as a user would (smoke level).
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

class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_) << "no display: run under xvfb-run";
    main_ = dynamic_cast<gtk::GtkRuntime&>(*rt_).main_ptr();
  }

  // Waits for a shown dialog titled title and runs answer on it on the main thread.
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

  std::unique_ptr<Runtime> rt_;
  gtk::MainThreadPtr main_;
};

TEST_F(GtkDialogsTest, MessageBlocksUntilAnswered) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    struct Case {
      GtkResponseType response;
      bool from_main_thread;
      bool expected;
    };
    for (const Case& c :
         {Case{GTK_RESPONSE_OK, false, true}, Case{GTK_RESPONSE_CANCEL, false, false},
          Case{GTK_RESPONSE_DELETE_EVENT, false, false}, Case{GTK_RESPONSE_OK, true, true}}) {
      std::optional<bool> got;
      const MessageDialogRequest request{"Question", "Go on?", "Yes", "No"};
      std::thread asker([&] {
        if (c.from_main_thread) {
          main_->run_and_wait([&] { got = rt.dialogs().message(request); });
        } else {
          got = rt.dialogs().message(request);
        }
      });
      EXPECT_TRUE(answer("Question", [&](GtkDialog* d) { gtk_dialog_response(d, c.response); }));
      asker.join();
      EXPECT_EQ(got, c.expected) << c.response << " main " << c.from_main_thread;
    }
  });
}

TEST_F(GtkDialogsTest, OpenAnswersOnAThreadOfItsOwn) {
  TempDir dir;
  write_file(dir / "a.md", "a");
  run_with_gtk(*rt_, [&](Runtime& rt) {
    std::promise<std::pair<std::optional<std::vector<PickedFile>>, bool>> result;
    OpenDialogRequest request{"Open", {{"Markdown", {"md"}}}, true, dir.path()};
    rt.dialogs().pick_files(request, [&](std::optional<std::vector<PickedFile>> files) {
      result.set_value({files, main_->is_current()});
    });
    EXPECT_TRUE(answer("Open", [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_CANCEL); }));
    auto [files, on_main] = result.get_future().get();
    EXPECT_FALSE(files);
    EXPECT_FALSE(on_main);
  });
}

TEST_F(GtkDialogsTest, SaveReturnsTheChosenPath) {
  TempDir dir;
  run_with_gtk(*rt_, [&](Runtime& rt) {
    std::optional<std::filesystem::path> got;
    std::atomic<bool> answered{false};
    std::thread asker([&] {
      got = rt.dialogs().save_file({"Save as", {{"Markdown", {"md"}}}, dir.path(), "note.md", ""});
      answered = true;
    });
    // The user takes the proposed name in the proposed folder; the chooser ignores the
    // button until it has looked at that folder, so click again until it answers.
    EXPECT_TRUE(wait_for([&] {
      answer("Save as", [&](GtkDialog* d) {
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_ACCEPT)));
      });
      return wait_for([&] { return answered.load(); }, 300ms);
    }));
    asker.join();
    EXPECT_EQ(got, dir / "note.md");
  });
}

}  // namespace
}  // namespace veldra_test
