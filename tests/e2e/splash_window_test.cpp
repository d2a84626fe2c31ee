// The real binary under X: main-1 opens on Drafts at the template size without a frame and
// shows the splash page, light or dark.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/data_files.hpp"
#include "support/temp_dir.hpp"
#include "support/x11_tools.hpp"

using namespace veldra_test;
namespace fs = std::filesystem;

namespace {

// Runs a copy of the shell from a private bin folder whose engine only sleeps, so the screen keeps
// showing the splash page. SetUp lays out that folder, launch starts the program with its data
// redirected under the same dir_, and the tests find its window by title before they look at
// pixels, X properties, child processes or files. GoogleTest builds a new fixture for each test,
// but launches within one test share dir_. What the program does after its window appears is
// polled with a deadline.
class SplashWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    fs::create_directories(dir_ / "bin" / "ui");
    fs::copy_file(fs::path(VELDRA_BIN_DIR) / "veldra-desktop", dir_ / "bin" / "veldra-desktop");
    write_file(dir_ / "bin" / "ui" / "mac.dc.html", "<!doctype html>");
    // An engine that never announces keeps the splash page on screen.
    write_file(dir_ / "bin" / "veldra", "#!/bin/sh\nexec sleep 60\n");
    // The script is run as a program, so it needs the execute bit. Its exec keeps the pid and
    // turns the process into sleep, the name by which the termination test finds the engine.
    chmod((dir_ / "bin" / "veldra").c_str(), 0755);
  }

  std::unique_ptr<Program> launch(std::map<std::string, std::string> extra_env = {},
                                  std::vector<std::string> args = {}) {
    std::map<std::string, std::string> env{{"XDG_DATA_HOME", (dir_ / "data").string()},
                                           {"LANGUAGE", "zh_CN"},
                                           {"LC_ALL", ""},
                                           {"LANG", "C.UTF-8"}};
    // Assignment lets the caller's value replace a default, as when the test of unusable folders
    // points XDG_DATA_HOME at a file; insert would keep the default.
    for (const auto& [name, value] : extra_env) env[name] = value;
    return std::make_unique<Program>(dir_ / "bin" / "veldra-desktop", args, env);
  }

  // Holds only for launches that keep launch's own XDG_DATA_HOME.
  fs::path data_dir() { return dir_ / "data" / "app.veldra.desktop"; }

  // The page's background a little inside the window's top left corner.
  std::optional<std::array<int, 3>> background(const Geometry& g) {
    // Screen coordinates: a window at (100, 50) is sampled at (112, 62).
    return screen_pixel(g.x + 12, g.y + 12);
  }

  TempDir dir_;
};

}  // namespace

TEST_F(SplashWindow, OpensMainOneOnDraftsWithoutAFrame) {
  auto app = launch();
  auto id = wait_for_window("^Drafts$", app->pid(), std::chrono::seconds(20));
  ASSERT_TRUE(id) << "no window titled Drafts";
  auto g = window_geometry(*id);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1280);
  EXPECT_EQ(g->height, 820);
  // Flags 0x2 marks only the decorations field as set, so the zero in functions carries no
  // meaning.
  auto hints = run_command("xprop -id " + *id + " _MOTIF_WM_HINTS");
  // flags, functions, decorations: decorations 0 means no frame.
  EXPECT_NE(hints.out.find("0x2, 0x0, 0x0"), std::string::npos) << hints.out;
  // The splash page is painted light without a dark preference.
  std::optional<std::array<int, 3>> px;
  // The window can carry its title before the page is drawn, hence the polling. px lives outside
  // the lambda so that a failure prints the last sample's red value, or -1 if no pixel was read.
  ASSERT_TRUE(wait_until(
      [&] {
        px = background(*g);
        return px && (*px)[0] > 240 && (*px)[1] > 240 && (*px)[2] > 240;
      },
      std::chrono::seconds(15)))
      << "background " << (px ? (*px)[0] : -1);
  EXPECT_TRUE(fs::is_directory(data_dir() / "Drafts"));
}

TEST_F(SplashWindow, StoredThemeOrTheSystemPreferencePaintsTheSplash) {
  struct Case {
    const char* stored;  // "veldra-settings" text, or nullptr
    bool prefer_dark;    // the desktop's preference
    bool dark;
  };
  // A stored dark or light wins over the desktop; auto or nothing stored follows it.
  const Case cases[] = {
      {"{\"theme\":\"dark\"}", false, true},
      {nullptr, true, true},
      {"{\"theme\":\"auto\"}", true, true},
      {"{\"theme\":\"light\"}", true, false},
      {nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") +
                 (c.prefer_dark ? " / dark desktop" : ""));
    // Without this the second case, which stores nothing, would find the first one's dark theme
    // and pass without consulting the desktop.
    fs::remove_all(dir_ / "data");
    if (c.stored) {
      // The value is itself JSON text kept as a string, so the settings are encoded twice in the
      // file.
      ASSERT_TRUE(veldra_desktop::write_json_file(data_dir() / "web-storage.json",
                                                  {{"veldra-settings", c.stored}}));
    }
    // A GTK desktop states its preference in the user's GTK settings.
    write_file(dir_ / "config" / "gtk-3.0" / "settings.ini",
               std::string("[Settings]\ngtk-application-prefer-dark-theme=") +
                   (c.prefer_dark ? "1" : "0") + "\n");
    auto app = launch({{"XDG_CONFIG_HOME", (dir_ / "config").string()}});
    auto id = wait_for_window("^Drafts$", app->pid(), std::chrono::seconds(20));
    ASSERT_TRUE(id);
    auto g = window_geometry(*id);
    ASSERT_TRUE(g);
    std::optional<std::array<int, 3>> px;
    EXPECT_TRUE(wait_until(
        [&] {
          px = background(*g);
          if (!px) return false;
          int sum = (*px)[0] + (*px)[1] + (*px)[2];
          // The sum runs from 0 to 765: dark needs an average below 10 per channel, light one
          // above 240. A mid grey of 128 gives 384 and satisfies neither.
          return c.dark ? sum < 30 : sum > 720;
        },
        std::chrono::seconds(15)))
        << "background " << (px ? (*px)[0] : -1);
    // Ends this round's program before the next round deletes the data folder and looks for a
    // window with the same title.
    app->terminate(std::chrono::seconds(10));
  }
}

TEST_F(SplashWindow, TerminationEndsTheApplicationAndItsEngine) {
  auto app = launch();
  ASSERT_TRUE(wait_for_window("^Drafts$", app->pid(), std::chrono::seconds(20)));
  // The engine may start after the window shows, and front() on an empty list is undefined.
  ASSERT_TRUE(wait_until([&] { return !children_named(app->pid(), "sleep").empty(); },
                         std::chrono::seconds(10)));
  auto engine = children_named(app->pid(), "sleep").front();
  auto status = app->terminate(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(wait_until([&] { return !process_alive(engine); }, std::chrono::seconds(3)));
}

TEST_F(SplashWindow, ToolkitOptionsAreTakenAndTheArgumentsLeftAreDocuments) {
  write_file(dir_ / "docs" / "alpha" / "a.md", "# a");
  // DISPLAY is set here, because SetUp skips the test otherwise; a null pointer could not be
  // appended to the string.
  auto app = launch(
      {}, {"--name=x", "--class=y", std::string("--display=") + getenv("DISPLAY"),
           "--gtk-debug=misc", "--g-fatal-warnings", (dir_ / "docs" / "alpha" / "a.md").string()});
  // The document after the toolkit's options opens its folder's window.
  auto id = wait_for_window("^alpha$", app->pid(), std::chrono::seconds(20));
  ASSERT_TRUE(id) << "no window for the document";
  EXPECT_EQ(run_command("xprop -id " + *id + " WM_CLASS").out, "WM_CLASS(STRING) = \"x\", \"y\"");
  // --g-fatal-warnings turns a GLib warning into an abort, so this also shows that none has ended
  // the program.
  EXPECT_TRUE(app->running());
}

TEST_F(SplashWindow, UserFoldersThatAreFilesStillLetTheWindowOpen) {
  // Creating a folder below a regular file fails even for root, which removing permissions would
  // not ensure.
  write_file(dir_ / "a-file", "not a folder");
  for (const char* variable :
       {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    SCOPED_TRACE(variable);
    auto app = launch({{variable, (dir_ / "a-file").string()}});
    auto id = wait_for_window("^Drafts$", app->pid(), std::chrono::seconds(20));
    ASSERT_TRUE(id);
    auto g = window_geometry(*id);
    ASSERT_TRUE(g);
    // Painted: the page's renderer runs.
    std::optional<std::array<int, 3>> px;
    EXPECT_TRUE(wait_until(
        [&] {
          px = background(*g);
          return px && (*px)[0] > 240 && (*px)[1] > 240 && (*px)[2] > 240;
        },
        std::chrono::seconds(15)))
        << "background " << (px ? (*px)[0] : -1);
    EXPECT_TRUE(app->running());
    EXPECT_EQ(app->terminate(std::chrono::seconds(10)), 0);
  }
}

TEST_F(SplashWindow, WebsiteDataAndCacheLiveInTheApplicationsOwnFolders) {
  auto app = launch({{"XDG_CACHE_HOME", (dir_ / "cache").string()}});
  ASSERT_TRUE(wait_for_window("^Drafts$", app->pid(), std::chrono::seconds(20)));
  // is_empty is asked only once the folder exists, and the error_code overloads keep a change on
  // disk from throwing out of the poll.
  auto filled = [](const fs::path& dir) {
    std::error_code error;
    return fs::is_directory(dir, error) && !fs::is_empty(dir, error);
  };
  EXPECT_TRUE(wait_until([&] { return filled(data_dir() / "webview"); }, std::chrono::seconds(15)));
  EXPECT_TRUE(wait_until([&] { return filled(dir_ / "cache" / "app.veldra.desktop"); },
                         std::chrono::seconds(15)));
  // Stopping first lets the checks below also catch folders created during shutdown.
  EXPECT_EQ(app->terminate(std::chrono::seconds(10)), 0);
  // Nothing in folders named after the program.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "veldra-desktop"));
  EXPECT_FALSE(fs::exists(dir_ / "cache" / "veldra-desktop"));
}

TEST_F(SplashWindow, TheNetworkLibraryIsNotLoadedToStart) {
  // It and what it pulls in cost every start some 15 ms of symbol binding; nothing before the
  // first update check needs it.
  auto app = launch();
  ASSERT_TRUE(wait_for_window("^Drafts$", app->pid(), std::chrono::seconds(20)));
  const std::string maps = read_file("/proc/" + std::to_string(app->pid()) + "/maps");
  // Shows that the map was read and lists libraries; an empty text would let the libcurl check
  // pass for nothing.
  ASSERT_NE(maps.find("libgtk-3"), std::string::npos);
  EXPECT_EQ(maps.find("libcurl"), std::string::npos);
  EXPECT_EQ(app->terminate(std::chrono::seconds(10)), 0);
}
