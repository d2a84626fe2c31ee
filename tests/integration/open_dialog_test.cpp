// The open dialog behind the command open_files: what it asks for, and where the documents
// the user picks end up.
#include "documents/open_dialog.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/data_files.hpp"
#include "core/state.hpp"
#include "documents/documents.hpp"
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

// Percent-encodes the path, so a space becomes %20. The path must be absolute, because
// g_filename_to_uri returns null for a relative one. The C string belongs to the caller and is
// freed once copied.
std::string file_url(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out(uri);
  g_free(uri);
  return out;
}

// Adds the page's side of the command; each test then plays the user with answer_pick_files().
class OpenDialog : public GrantEngineTest {
 protected:
  // Asks for the dialog as the page does; the reply comes before any answer.
  void open_files() {
    rt().window("main-1")->set_engine_origin(ENGINE_ORIGIN);
    auto reply = rt().invoke("main-1", "open_files", nlohmann::json::object(), ENGINE_PAGE);
    // A zero wait without pumping shows that the command answers at once. Its null value tells the
    // page nothing about what is picked later.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto out = reply.get();
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.value.is_null());
  }
};

}  // namespace

TEST_F(OpenDialog, AsksForSeveralSupportedDocumentsInTheInterfaceLanguage) {
  ASSERT_TRUE(start());
  struct Case {
    bool english;
    const char* title;
    const char* filter;
  };
  for (const Case& c :
       {Case{false, "打开", "Veldra 文稿"}, Case{true, "Open", "Veldra Documents"}}) {
    SCOPED_TRACE(c.title);
    // The language is switched between two requests in the same run, so the texts must be chosen
    // anew for each dialog.
    app().ENGLISH_UI = c.english;
    open_files();
    auto requests = rt().open_requests();
    ASSERT_FALSE(requests.empty());
    // Requests pile up in the runtime, and the last one belongs to the dialog just asked for.
    const auto& r = requests.back();
    EXPECT_EQ(r.title, c.title);
    EXPECT_TRUE(r.multiple);
    EXPECT_EQ(r.directory, std::nullopt);
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_EQ(r.filters[0].name, c.filter);
    // The four-iterator form also compares lengths, so an extension missing from the filter or
    // added to it fails the check.
    EXPECT_TRUE(std::equal(r.filters[0].extensions.begin(), r.filters[0].extensions.end(),
                           SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end()));
  }
}

// The first pick has the name that sorts last, so a result in alphabetical order would fail.
TEST_F(OpenDialog, PickedDocumentsOfOneFolderReachOneWindowInOrderAfterTheirGrants) {
  install_ui();
  install_engine_script(GRANT_ENGINE);
  ASSERT_TRUE(start());
  fs::path a = doc("docs/b-first.md");
  fs::path b = doc("docs/a-second.md");
  open_files();
  EXPECT_EQ(main_labels(), std::vector<std::string>{"main-1"}) << "nothing before the answer";
  rt().answer_pick_files(std::vector<runtime::PickedFile>{{a, {}}, {b, {}}});
  ASSERT_TRUE(rt().pump_until([&] { return pending("main-2").size() == 2; }));
  EXPECT_EQ(pending("main-2"), (std::vector<fs::path>{a, b}));
  EXPECT_EQ(rt().state("main-2")->title, "docs");
  // Reversed against the picking order, because each opened document goes to the front of the
  // list.
  EXPECT_EQ(lock_state(app())->recent, (std::vector<fs::path>{b, a}));
  // The Drafts window's engine has had none.
  const std::vector<std::string> grants = {"",
                                           "list " + a.string() + "\nlist " + b.string() + "\n"};
  EXPECT_TRUE(rt().pump_until([&] { return grant_files() == grants; }))
      << testing::PrintToString(grant_files());

  // Stands in for the page reporting its state. Only then are the waiting documents handed over as
  // open calls, in the order they were queued.
  shell_state(app(), rt().window("main-2"), {{"docs", 0}});
  std::vector<std::string> opens;
  for (const auto& e : rt().evals("main-2"))
    if (e.starts_with("window.__veldraOpen")) opens.push_back(e);
  EXPECT_EQ(opens, (std::vector<std::string>{open_hook(a), open_hook(b)}));
}

TEST_F(OpenDialog, UrlsOpenWhenTheyNameALocalFile) {
  ASSERT_TRUE(start());
  fs::path a = doc("docs/é a.md");
  fs::path b = doc("docs/b.md");
  open_files();
  // Three of the four must be dropped without spoiling the rest: a scheme other than file, a file
  // URL naming another host, and an escape that is not valid hex. The good one holds a non-ASCII
  // letter and a space, so it opens only if decoding works.
  rt().answer_pick_files(std::vector<runtime::PickedFile>{
      {{}, "sftp://host" + b.string()},
      {{}, "file://elsewhere" + b.string()},
      {{}, file_url(a)},
      {{}, "file:///%ZZ"},
  });
  ASSERT_TRUE(rt().pump_until([&] { return !pending("main-2").empty(); }));
  // Ending the application lets all queued work finish, so a wrongly accepted URL would show up in
  // the checks below and not arrive after them.
  rt().request_exit(std::nullopt);
  rt().pump();
  ASSERT_TRUE(end_app(app(), std::chrono::seconds(60)));  // every pool task has run
  EXPECT_EQ(lock_state(app())->recent, std::vector<fs::path>{a});
  // The counter goes up by one for each main window, so 2 means main-1 and the window for docs.
  EXPECT_EQ(lock_state(app())->main_counter, 2u) << "one window, for the one document";
}

// Covers both shapes of an empty answer, no list at all and a list without entries.
TEST_F(OpenDialog, ACancelledDialogOpensNothing) {
  ASSERT_TRUE(start());
  open_files();
  rt().answer_pick_files(std::nullopt);
  open_files();  // a second dialog: the next answer is its
  rt().answer_pick_files(std::vector<runtime::PickedFile>{});
  rt().request_exit(std::nullopt);
  rt().pump();
  ASSERT_TRUE(end_app(app(), std::chrono::seconds(60)));  // every pool task has run
  EXPECT_EQ(lock_state(app())->recent, std::vector<fs::path>{});
  // The counter does not go back when a window closes, so 1 also rules out one that opened and
  // vanished.
  EXPECT_EQ(lock_state(app())->main_counter, 1u) << "no window beside the first";
}
