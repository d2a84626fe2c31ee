#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>

#include "core/app.hpp"
#include "core/data_files.hpp"
#include "main_window/page_state.hpp"
#include "support/shell_fixture.hpp"
#include "support/tar_builder.hpp"
#include "support/tree_snapshot.hpp"
#include "update/ui_package.hpp"
#include "update/ui_package_install.hpp"
#include "update/ui_watchdog.hpp"
#include "update/update_threads.hpp"

namespace veldra_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using veldra_test::read_file;
using veldra_test::write_file;

constexpr const char* ANNOUNCE = R"({"url":"http://127.0.0.1:52000/app/index.dc.html?auth=tok"})";
// The address the window must end up on: same server and auth value as announced, but another page
// and with native=1. It is compared as a whole.
constexpr const char* EDITOR = "http://127.0.0.1:52000/app/win.dc.html?native=1&auth=tok";

class UiPackageChoiceTest : public veldra_test::ShellTest {
 protected:
  fs::path ui() const { return data("ui"); }
  // The key doubles as the file's content. mac.dc.html is the file without which a ready package
  // is not used.
  void put_package(const std::string& key) { write_file(ui() / key / "mac.dc.html", key); }
  void write_state(const nlohmann::json& state) {
    ASSERT_TRUE(write_json_file(ui() / "state.json", state));
  }
  nlohmann::json state() const { return read_json_file(ui() / "state.json"); }
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(ui())) found.insert(e.path().filename().string());
    return found;
  }
  // An engine that notes its arguments and announces at once.
  void install_announcing_engine() {
    // Arguments are appended, so args.txt gathers the lines of successive starts. The announcement
    // goes to stderr, and the sleep keeps the process alive as a running engine would be.
    install_engine_script("echo \"$@\" >> \"$(dirname \"$0\")/args.txt\"; printf '%s' '" +
                          std::string(ANNOUNCE) + "' >&2; exec sleep 30");
  }
  bool on_editor(const std::string& label) {
    return rt().pump_until([&] { return rt().state(label) && rt().state(label)->url == EDITOR; });
  }
  // Returns once every timer task due by now has run: ties run in the order scheduled.
  void timers_settled() {
    std::promise<void> ran;
    (void)rt().timers().after(0ms, [&ran] { ran.set_value(); });
    // The wait also keeps the promise alive until the task, which holds a reference to it, has
    // run.
    ran.get_future().wait();
  }
};

TEST_F(UiPackageChoiceTest, StartUpChoiceTable) {
  struct Case {
    const char* what;
    nlohmann::json state;  // written unless null
    std::vector<std::string> packages;
    std::optional<uint64_t> build;
    nlohmann::json state_after;
    std::set<std::string> left;  // in "ui"
  };
  const nlohmann::json empty = nlohmann::json::object();
  const std::vector<Case> cases = {
      {"highest ready build wins",
       {{"0.1.8-11", "ready"}, {"0.1.8-12", "ready"}},
       {"0.1.8-11", "0.1.8-12"},
       12,
       {{"0.1.8-12", "ready"}},
       {"0.1.8-12", "state.json"}},
      {"ready build without mac.dc.html",
       {{"0.1.8-12", "ready"}},
       {},
       std::nullopt,
       empty,
       {"state.json"}},
      {"bad stays, its folder goes",
       {{"0.1.8-12", "bad"}, {"0.1.8-13", "ready"}},
       {"0.1.8-12", "0.1.8-13"},
       13,
       {{"0.1.8-12", "bad"}, {"0.1.8-13", "ready"}},
       {"0.1.8-13", "state.json"}},
      {"entries of another version",
       {{"0.1.7-5", "ready"}, {"0.1.7-4", "bad"}},
       {"0.1.7-5", "0.1.7-4"},
       std::nullopt,
       empty,
       {"state.json"}},
      {"broken state, stray file and leftover staging",
       "not an object",
       {"0.1.8-3", ".part-0.1.8-4"},
       std::nullopt,
       empty,
       {"state.json", "stray.txt"}},
      {"a hand-made key for build 12 is no ready build",
       {{"0.1.8-012", "ready"}, {"0.1.8-7", "ready"}},
       {"0.1.8-012", "0.1.8-7"},
       7,
       {{"0.1.8-7", "ready"}},
       {"0.1.8-7", "state.json"}},
      {"other values and odd keys",
       {{"0.1.8-20", "readY"}, {"0.1.8-x", "bad"}, {"0.1.8-7", "ready"}},
       {"0.1.8-20", "0.1.8-7"},
       7,
       {{"0.1.8-7", "ready"}},
       {"0.1.8-7", "state.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ui());
    write_state(c.state);
    for (const auto& key : c.packages) put_package(key);
    write_file(ui() / "stray.txt", "stays");
    // A link to a folder elsewhere: the link goes, the folder stays.
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", ui() / "linked");
    App app{rt(), *ctx_, {}, {}};
    const auto chosen = init_active_ui_package(app);
    ASSERT_EQ(chosen.has_value(), c.build.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->build, *c.build);
      EXPECT_EQ(chosen->dir, ui() / ("0.1.8-" + std::to_string(*c.build)));
    }
    EXPECT_EQ(state(), c.state_after);
    auto left = c.left;
    left.insert("stray.txt");
    EXPECT_EQ(names(), left);
    EXPECT_TRUE(fs::is_directory(root_ / "elsewhere"));
  }
}

// A second copy starting while the first still serves its package (which is no longer the
// one a start chooses: a higher build came meanwhile) leaves that folder alone; once the
// first copy has ended, the next start removes it.
TEST_F(UiPackageChoiceTest, AFolderARunningCopyUsesStays) {
  put_package("0.1.8-12");
  write_state({{"0.1.8-12", "ready"}});
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::fflush(nullptr);
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    App copy{rt(), *ctx_, {}, {}};
    const auto chosen = init_active_ui_package(copy);
    const char said = chosen && chosen->build == 12 ? 'y' : 'n';
    (void)!::write(ready[1], &said, 1);
    char byte;
    (void)!::read(done[0], &byte, 1);  // until the test ends it
    std::_Exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  EXPECT_EQ(said, 'y');

  put_package("0.1.8-13");
  write_state({{"0.1.8-12", "ready"}, {"0.1.8-13", "ready"}});
  {
    App second{rt(), *ctx_, {}, {}};
    const auto chosen = init_active_ui_package(second);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->build, 13u);
  }
  EXPECT_EQ(read_file(ui() / "0.1.8-12" / "mac.dc.html"), "0.1.8-12");

  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  ::close(ready[0]);
  App third{rt(), *ctx_, {}, {}};
  ASSERT_TRUE(init_active_ui_package(third));
  EXPECT_FALSE(fs::exists(ui() / "0.1.8-12"));
  EXPECT_TRUE(fs::exists(ui() / "0.1.8-13" / "mac.dc.html"));
}

// Another copy starting while a package is installed (filled, then moved to its name, not
// yet recorded "ready") leaves it alone; once the install lets go, the next start prunes it.
TEST_F(UiPackageChoiceTest, AFolderBeingInstalledStaysWhileAnotherCopyStarts) {
  const std::string package = veldra_test::make_tar({veldra_test::file("ui/mac.dc.html", "12")});
  auto held = install_ui_package(std::string_view(package), ui(), "0.1.8-12");
  ASSERT_TRUE(held) << held.error();
  std::fflush(nullptr);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    App copy{rt(), *ctx_, {}, {}};
    (void)init_active_ui_package(copy);
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(read_file(ui() / "0.1.8-12" / "mac.dc.html"), "12");

  *held = runtime::FileLock();
  App next{rt(), *ctx_, {}, {}};
  EXPECT_FALSE(init_active_ui_package(next));
  EXPECT_FALSE(fs::exists(ui() / "0.1.8-12"));
}

// A "ui" that is a link (to a folder elsewhere, or to nothing) or a file is not followed:
// the shipped interface serves and nothing there is read, pruned or written.
TEST_F(UiPackageChoiceTest, AUiThatIsNoFolderOfItsOwnIsLeftAlone) {
  const fs::path elsewhere = root_ / "elsewhere";
  write_file(elsewhere / "0.1.8-12" / "mac.dc.html", "package");
  write_file(elsewhere / "mine" / "keep.txt", "keep");
  ASSERT_TRUE(write_json_file(elsewhere / "state.json", {{"0.1.8-12", "ready"}}));
  const auto before = veldra_test::tree_snapshot(elsewhere);
  const std::vector<std::function<void()>> uis = {
      [&] { fs::create_directory_symlink(elsewhere, ui()); },
      [&] { fs::create_directory_symlink(root_ / "missing", ui()); },
      [&] { write_file(ui(), "not a folder"); },
  };
  for (const auto& make_ui : uis) {
    SCOPED_TRACE(&make_ui - uis.data());
    fs::remove_all(ui());
    fs::create_directories(ui().parent_path());
    make_ui();
    App app{rt(), *ctx_, {}, {}};
    EXPECT_FALSE(init_active_ui_package(app));
    EXPECT_EQ(veldra_test::tree_snapshot(elsewhere), before);
    EXPECT_FALSE(fs::exists(root_ / "missing"));
  }
}

TEST_F(UiPackageChoiceTest, NoUiFolderMeansTheShippedInterface) {
  install_ui();
  install_announcing_engine();
  ASSERT_TRUE(start());
  EXPECT_FALSE(active_ui_package(app()));
  EXPECT_FALSE(fs::exists(ui()));
  // The engine logs its arguments before it announces, so once the editor page is reached args.txt
  // is complete.
  ASSERT_TRUE(on_editor("main-1"));
  EXPECT_NE(read_file(root_ / "bin" / "args.txt")
                .find("--ui " + (root_ / "resources" / "ui").string() + " "),
            std::string::npos);
}

// A package made ready by an update is used by the next start; its page never reporting
// condemns it after 20 s, and the start after that is back on the shipped interface.
TEST_F(UiPackageChoiceTest, SilentPageCondemnsThePackageAndRestarts) {
  auto& clock = use_manual_clock();
  install_ui();
  install_announcing_engine();
  put_package("0.1.8-12");
  write_state({{"0.1.8-12", "ready"}});
  ASSERT_TRUE(start());
  ASSERT_TRUE(active_ui_package(app()));
  EXPECT_EQ(active_ui_package(app())->build, 12u);
  ASSERT_TRUE(on_editor("main-1"));
  EXPECT_NE(
      read_file(root_ / "bin" / "args.txt").find("--ui " + (ui() / "0.1.8-12").string() + " "),
      std::string::npos);
  bool ui_build = false;
  const auto window = rt().state("main-1");
  for (const auto& script : window->init_scripts)
    ui_build |= script.find("\"uiBuild\":12") != std::string::npos;
  EXPECT_TRUE(ui_build);

  clock.advance(UI_WATCHDOG_DELAY - 1ms);
  timers_settled();
  EXPECT_FALSE(rt().restart_requested());
  EXPECT_EQ(state(), nlohmann::json({{"0.1.8-12", "ready"}}));
  clock.advance(1ms);
  ASSERT_TRUE(rt().pump_until([&] { return rt().restart_requested(); }));
  EXPECT_EQ(state(), nlohmann::json({{"0.1.8-12", "bad"}}));

  // The next run, once this one has ended: until then the package is in use.
  rt().pump();
  end_start();
  auto next_rt = std::make_unique<runtime::MockRuntime>();
  next_rt->set_executable_dir(root_ / "bin");
  next_rt->set_resource_dir(root_ / "resources");
  fs::remove(root_ / "bin" / "args.txt");
  auto next = std::unique_ptr<App>(new App{*next_rt, *ctx_, {}, {}});
  install_app(*next);
  ASSERT_TRUE(next_rt->start());
  EXPECT_FALSE(active_ui_package(*next));
  // The engine writes its arguments after creating the file: wait for the whole line.
  EXPECT_TRUE(next_rt->pump_until(
      [&] { return read_file(root_ / "bin" / "args.txt").find('\n') != std::string::npos; }));
  EXPECT_NE(read_file(root_ / "bin" / "args.txt")
                .find("--ui " + (root_ / "resources" / "ui").string() + " "),
            std::string::npos);
  EXPECT_EQ(state(), nlohmann::json({{"0.1.8-12", "bad"}}));
  EXPECT_FALSE(fs::exists(ui() / "0.1.8-12"));
  next_rt->request_exit(std::nullopt);
  next_rt->pump();
  // The engine tasks on its pool end with the runtime, before the App goes.
  next_rt.reset();
}

TEST_F(UiPackageChoiceTest, WatchdogSparesReportedPagesAndClosedWindows) {
  // Both ways must leave the package ready after the full delay: a page that has reported, and a
  // window closed before it could. Each round is a complete start of its own, finished by
  // end_start().
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "window closed" : "page reported");
    auto& clock = use_manual_clock();
    install_ui();
    install_announcing_engine();
    put_package("0.1.8-12");
    write_state({{"0.1.8-12", "ready"}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(on_editor("main-1"));
    if (close) {
      rt().user_close("main-1");
      ASSERT_TRUE(rt().pump_until([&] { return rt().loop_ended(); }));
    } else {
      // A report that no documents are open is enough; what counts is that the page spoke at all.
      shell_state(app(), rt().window("main-1"), {{"docs", 0}});
    }
    clock.advance(UI_WATCHDOG_DELAY);
    // Lets the watchdog's task run out before checking that nothing happened; without it the
    // checks could simply come too early.
    timers_settled();
    rt().pump();
    EXPECT_FALSE(rt().restart_requested());
    EXPECT_EQ(state(), nlohmann::json({{"0.1.8-12", "ready"}}));
    end_start();
  }
}

}  // namespace
}  // namespace veldra_desktop
