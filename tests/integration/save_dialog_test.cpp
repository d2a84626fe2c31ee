// The command save_dialog: what the dialog is asked to show, what the page gets back, and
// that the window's engine may write there before the page knows the path.
#include "storage/save_dialog.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>

#include "core/data_files.hpp"
#include "core/state.hpp"
#include "support/shell_fixture.hpp"

using namespace veldra_desktop;
using veldra_test::ENGINE_ORIGIN;
using veldra_test::ENGINE_PAGE;
using veldra_test::read_file;
using veldra_test::ShellTest;
using veldra_test::TempDir;
using veldra_test::write_file;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An engine that copies its standard input to grants.txt beside itself, so a test can read every
// line the shell sent it. It never announces an address.
constexpr const char* GRANT_ENGINE = "exec cat > \"$(dirname \"$0\")/grants.txt\"";

// GLib reads the configuration folder once per process, so one folder serves the whole
// run; each test rewrites the user folders file in it.
const fs::path& config_home() {
  // Both statics are set up once, on the first call, and in this order, because the variable takes
  // the folder's path. That call has to come before GLib first asks for the configuration folder.
  static TempDir dir;
  static const bool set = setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1) == 0;
  (void)set;
  return dir.path();
}

// The user's documents folder as the desktop names it.
void use_documents_folder(const fs::path& folder) {
  write_file(config_home() / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + folder.string() + "\"\n");
  // GLib caches the user folders, so without this a later test would still be given the previous
  // test's documents folder.
  g_reload_user_special_dirs_cache();
}

// SetUp prepares the documents folder but does not start the app. Each test does that itself,
// after it has installed the engine it wants, if any.
class SaveDialogCommand : public ShellTest {
 protected:
  void SetUp() override {
    documents_ = root_ / "Documents";
    fs::create_directories(documents_);
    use_documents_folder(documents_);
  }
  // Starts a save_dialog call from main-1 and waits until its dialog shows, when one should.
  std::future<runtime::InvokeOutcome> ask(json args, bool shows = true,
                                          const std::string& url = ENGINE_PAGE) {
    // The window must take ENGINE_PAGE for a page of its own engine. A test with a running engine
    // passes that engine's address instead, and the origin the window already has is left alone.
    if (url == ENGINE_PAGE) rt().window("main-1")->set_engine_origin(ENGINE_ORIGIN);
    // Requests pile up over a test, so the wait is for one more than before, not for any.
    const size_t before = rt().save_requests().size();
    auto reply = rt().invoke("main-1", "save_dialog", std::move(args), url);
    if (shows) {
      EXPECT_TRUE(rt().pump_until([&] { return rt().save_requests().size() == before + 1; }));
    }
    return reply;
  }
  json reply_of(std::future<runtime::InvokeOutcome>& reply) {
    // The reply is completed by work on the main loop. Calling get at once would block the loop
    // that has to produce it, hence the pumping with a wait of zero.
    EXPECT_TRUE(rt().pump_until(
        [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto out = reply.get();
    EXPECT_TRUE(out.ok) << out.error;
    return out.value;
  }

  fs::path documents_;
};

}  // namespace

TEST_F(SaveDialogCommand, TheDialogProposesANameAndStartsInAnExistingFolder) {
  ASSERT_TRUE(start());
  fs::path out = root_ / "out";
  fs::create_directories(out);
  write_file(root_ / "file.md", "x");
  fs::create_directory_symlink(out, root_ / "link");
  struct Case {
    json dir;  // absent when discarded
    std::optional<fs::path> start;
  };
  // A missing, null, relative or nonexistent folder, or one that is a file, gives way to the
  // documents folder. A link to a folder is accepted and passed on unresolved. In the last row the
  // length 3 keeps the NUL and what follows it in the string.
  const Case cases[] = {
      {json(json::value_t::discarded), documents_},
      {nullptr, documents_},
      {out.string(), out},
      {(root_ / "link").string(), root_ / "link"},
      {"out", documents_},
      {(root_ / "missing").string(), documents_},
      {(root_ / "file.md").string(), documents_},
      // The folder's name stops at the NUL for the system, not for the page.
      {out.string() + std::string("\0/x", 3), documents_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.dump());
    json args = {{"name", "a/b:c"}, {"ext", "md"}};
    if (!c.dir.is_discarded()) args["dir"] = c.dir;
    auto reply = ask(args);
    auto request = rt().save_requests().back();
    EXPECT_EQ(request.title, "存储");
    // The slash and the colon cannot stay in a file name and become spaces, and the extension is
    // added.
    EXPECT_EQ(request.file_name, "a b c.md");
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].name, "md");
    EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"md"});
    EXPECT_EQ(request.parent_label, "main-1");
    EXPECT_EQ(request.directory, c.start);
    // The call stays open until the dialog is answered. A cancelled dialog is a success with a
    // null value, not an error.
    rt().answer_save_file(std::nullopt);
    EXPECT_EQ(reply_of(reply), nullptr);
  }

  app().ENGLISH_UI = true;
  auto reply = ask({{"name", ""}, {"ext", "docx"}, {"dir", "out"}});
  auto request = rt().save_requests().back();
  EXPECT_EQ(request.title, "Save");
  // The name used for an empty one stays the same in the English interface. Just the dialog's
  // title is translated.
  EXPECT_EQ(request.file_name, "未命名.docx");
  EXPECT_EQ(request.filters[0].name, "docx");
  EXPECT_EQ(request.directory, documents_);
  rt().answer_save_file(std::nullopt);
  EXPECT_EQ(reply_of(reply), nullptr);
}

TEST_F(SaveDialogCommand, AnExtensionOutsideTheListShowsNoDialog) {
  install_ui();
  install_engine_script(GRANT_ENGINE);
  ASSERT_TRUE(start());
  // The comparison is exact, so "MD" and "md " are refused along with unlisted types. The page
  // gets the same null as for a cancelled dialog.
  for (const char* ext : {"MD", "txt", "", "md "}) {
    auto reply = ask({{"name", "a"}, {"ext", ext}}, false);
    EXPECT_EQ(reply_of(reply), nullptr) << ext;
  }
  EXPECT_TRUE(rt().save_requests().empty());
}

TEST_F(SaveDialogCommand, TheEngineMayWriteTheChosenPathBeforeThePageHearsOfIt) {
  install_ui();
  install_engine_script(GRANT_ENGINE);
  ASSERT_TRUE(start());
  // Resolved first, so that the expected texts match even if the temporary folder is reached
  // through a link.
  fs::path out = fs::canonical(root_.path()) / "out";
  fs::create_directories(out);
  auto grants = [&] { return read_file(root_ / "bin" / "grants.txt"); };
  struct Case {
    std::function<void()> user;  // what the user does in the dialog
    json reply;
  };
  // A name without an extension gets the requested one, while an extension the user typed is kept,
  // even .txt when md was asked for. A file address is decoded before the extension is added. A
  // remote address, a relative path and a cancelled dialog all give null.
  const Case cases[] = {
      {[&] { rt().answer_save_file(out / "report"); }, (out / "report.md").string()},
      {[&] { rt().answer_save_file(out / "report.txt"); }, (out / "report.txt").string()},
      {[&] { rt().answer_save_url("file://" + (out / "r%C3%A9sum%C3%A9").string()); },
       (out / "résumé.md").string()},
      {[&] { rt().answer_save_url("sftp://host" + (out / "far.md").string()); }, nullptr},
      {[&] { rt().answer_save_file(fs::path("relative.md")); }, nullptr},
      {[&] { rt().answer_save_file(std::nullopt); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    auto reply = ask({{"name", "Report"}, {"ext", "md"}, {"dir", out.string()}});
    c.user();
    EXPECT_EQ(reply_of(reply), c.reply);
  }
  // Three of the six answers are granted, in the order they were given. The ones that came back as
  // null must leave no line.
  const std::string expected = "allow " + (out / "report.md").string() + "\nallow " +
                               (out / "report.txt").string() + "\nallow " +
                               (out / "résumé.md").string() + "\n";
  // The engine is another process and writes its file in its own time, so the text is polled for.
  EXPECT_TRUE(rt().pump_until([&] { return grants() == expected; })) << grants();
}

TEST_F(SaveDialogCommand, AWindowWithoutAnEngineGetsNoPath) {
  ASSERT_TRUE(start());  // no engine program: the window's engine never started
  // The user picks a perfectly usable path, but with no engine to be told of it the page could not
  // save there, so the reply is null as if the dialog had been cancelled.
  auto reply = ask({{"name", "Report"}, {"ext", "md"}});
  rt().answer_save_file(root_ / "report.md");
  EXPECT_EQ(reply_of(reply), nullptr);
}

TEST_F(SaveDialogCommand, TheStandInEngineWritesWhereTheReplySays) {
  install_real_engine();
  ASSERT_TRUE(start());
  std::string editor;
  // The window moves to the editor's address once the engine has announced itself. That address
  // carries the port and the token used below.
  ASSERT_TRUE(rt().pump_until([&] {
    editor = rt().state("main-1")->url;
    return editor.starts_with("http://127.0.0.1:");
  }));
  fs::path out = fs::canonical(root_.path()) / "out";
  fs::create_directories(out);
  auto reply = ask({{"name", "Report"}, {"ext", "md"}, {"dir", out.string()}}, true, editor);
  rt().answer_save_file(out / "report");
  json path = reply_of(reply);
  ASSERT_EQ(path, (out / "report.md").string());

  // As the page does next: ask the engine to write there, at once.
  httplib::Client client(editor.substr(0, editor.find('/', 7)));
  std::string token = editor.substr(editor.find("auth=") + 5);
  auto put =
      client.Put("/api/doc?path=" + httplib::detail::encode_query_param(path) + "&auth=" + token,
                 "saved", "text/plain");
  // The result is empty if no answer came at all, so it is checked before it is read.
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 204);
  EXPECT_EQ(read_file(out / "report.md"), "saved");
}

TEST_F(SaveDialogCommand, OpenDialogsHoldNoWorker) {
  ASSERT_TRUE(start());
  // More dialogs open at once than the pool has workers.
  std::vector<std::future<runtime::InvokeOutcome>> replies;
  for (int i = 0; i < 64; ++i) replies.push_back(ask({{"name", "a"}, {"ext", "md"}}));
  // Another asynchronous command still gets its answer.
  rt().window("main-1")->set_engine_origin(ENGINE_ORIGIN);
  // What tear_off answers does not matter here, just that it answers while all 64 dialogs are
  // open. If each dialog held a worker, this call would wait for one forever.
  auto other = rt().invoke("main-1", "tear_off", {{"path", "a.md"}}, ENGINE_PAGE);
  EXPECT_TRUE(rt().pump_until(
      [&] { return other.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  // One answer for each open dialog, so no call is left unfinished when the test ends.
  for (size_t i = 0; i < replies.size(); ++i) rt().answer_save_file(std::nullopt);
  for (auto& reply : replies) EXPECT_EQ(reply_of(reply), nullptr);
}
