// default_app on the mock runtime. PATH is a folder of the test's own, so the settings
// programs (and the programs of any default application) are only those placed there.
#include "default_app/default_app.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/data_files.hpp"
#include "support/direct_call.hpp"
#include "support/shell_fixture.hpp"
#include "support/x11_tools.hpp"

using namespace veldra_desktop;
using veldra_test::read_file;
using veldra_test::write_file;
namespace fs = std::filesystem;

namespace {

// Five plain strings in braces make a JSON array, and arrays compare element by element, so the
// order counts as well as the names.
const nlohmann::json TYPES = {".docx", ".xlsx", ".pptx", ".md", ".mm"};

// Swaps the two environment variables for each test's own values before the shell starts and puts
// them back afterwards.
class DefaultApp : public veldra_test::ShellTest {
 protected:
  void SetUp() override {
    // A variable that was not set gets no entry in saved_. TearDown relies on that to unset it
    // again instead of leaving it set but empty.
    for (const char* name : {"PATH", "XDG_CURRENT_DESKTOP"})
      if (const char* v = getenv(name)) saved_[name] = v;
    fs::create_directories(path_dir());
    setenv("PATH", path_dir().c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    ASSERT_TRUE(start());
    // Windows to call from that are not main windows. "main" lacks the number of "main-1" and so
    // must not pass for one.
    for (const char* label : {"settings", "about", "main"}) {
      runtime::WindowBuilder aux;
      aux.tmpl.label = label;
      ASSERT_TRUE(rt().build_window(aux));
    }
  }
  void TearDown() override {
    for (const char* name : {"PATH", "XDG_CURRENT_DESKTOP"}) {
      if (saved_.count(name))
        setenv(name, saved_[name].c_str(), 1);
      else
        unsetenv(name);
    }
  }

  fs::path path_dir() { return root_ / "path"; }
  fs::path record() { return data(DEFAULT_APP_RECORD); }

  // A settings program in PATH that writes its arguments to <name>.args.
  fs::path install_settings(const std::string& name) {
    const fs::path program = path_dir() / name;
    // The arguments go to a temporary file that is then renamed, so a test that sees <name>.args
    // sees it complete. mv needs its full path because PATH holds only the test's folder.
    write_file(program,
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\"\n/bin/mv \"$0.tmp\" \"$0.args\"\n");
    chmod(program.c_str(), 0755);
    return program.string() + ".args";
  }

  runtime::InvokeOutcome default_app(const std::string& action,
                                     const std::string& label = "main-1") {
    return veldra_test::direct_call(app(), rt(), label, "default_app", {{"action", action}});
  }
  nlohmann::json ask(const std::string& label = "main-1") {
    auto out = default_app("ask", label);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value["type"], TYPES);
    return out.value["ask"];
  }

  std::map<std::string, std::string> saved_;
};

// The whole answer to every action but "ask". It has no "ask" key, and the comparisons would fail
// if one appeared.
const nlohmann::json NOT_DEFAULT = {{"isDefault", false}, {"type", TYPES}};

}  // namespace

TEST_F(DefaultApp, OnlyMainWindowsAreAskedAndOnlyOncePerProcess) {
  for (const char* label : {"settings", "about", "main"}) EXPECT_EQ(ask(label), false) << label;
  // None of those used up the one question of this process.
  EXPECT_EQ(ask(), true);
  EXPECT_EQ(ask(), false);
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(DefaultApp, TheRecordOfThisVersionStopsTheQuestion) {
  const struct {
    std::string record;  // empty: no file
    bool asks;
  } cases[] = {
      {"", true},
      {R"({"asked": "0.1.8"})", false},
      {R"({"asked": "0.1.8", "other": 1})", false},
      {R"({"asked": "0.1.7"})", true},
      {R"({"asked": "0.1.8 "})", true},
      {R"({"asked": 18})", true},
      {R"({"other": "0.1.8"})", true},
      {R"(["0.1.8"])", true},
      {R"({"asked": "0.1.8")", true},
  };
  for (const auto& c : cases) {
    fs::remove(record());
    // The shell is already running here, so these cases hold only if the record is read when the
    // question comes, not at start.
    if (!c.record.empty()) write_file(record(), c.record);
    // Without this the first case, which asks, would turn every later answer into false.
    app().ASK_ONCE = false;  // each case is a run of its own
    EXPECT_EQ(ask(), c.asks) << c.record;
  }
}

TEST_F(DefaultApp, LaterRecordsTheVersion) {
  auto out = default_app("later");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value, NOT_DEFAULT);
  EXPECT_EQ(read_json_file(record()), nlohmann::json({{"asked", "0.1.8"}}));
  // Nothing was asked before in this test, so the false comes from "later" itself.
  EXPECT_EQ(ask(), false);
}

TEST_F(DefaultApp, SetRecordsTheVersionAndOpensTheSettings) {
  const fs::path args = install_settings("gnome-control-center");
  auto out = default_app("set");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value, NOT_DEFAULT);
  EXPECT_EQ(read_json_file(record()), nlohmann::json({{"asked", "0.1.8"}}));
  // The settings program runs as a process of its own and may finish after the call has returned.
  ASSERT_TRUE(veldra_test::wait_until([&] { return fs::exists(args); }, std::chrono::seconds(20)));
  EXPECT_EQ(read_file(args), "default-apps\n");
}

TEST_F(DefaultApp, SetWithoutASettingsProgramFailsButKeepsTheRecord) {
  auto out = default_app("set");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "No such file or directory (os error 2)");
  // The record is there although no program could be started, so a failed "set" does not bring the
  // question back.
  EXPECT_EQ(read_json_file(record()), nlohmann::json({{"asked", "0.1.8"}}));
  EXPECT_EQ(ask(), false);
}

TEST_F(DefaultApp, OtherActionsOnlyTellTheStatus) {
  // With a program in place, an action wrongly taken for "set" would succeed and leave a record,
  // which the check below would find.
  install_settings("gnome-control-center");
  for (const char* action : {"Ask", "LATER", "Set", "set ", "", "status"}) {
    auto out = default_app(action);
    ASSERT_TRUE(out.ok) << action << ": " << out.error;
    EXPECT_EQ(out.value, NOT_DEFAULT) << action;
  }
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(ask(), true);
}
