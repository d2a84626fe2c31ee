// Status lines written before the splash page has loaded reach it once it has.
#include <gtest/gtest.h>

#include "core/texts.hpp"
#include "main_window/engine_process.hpp"
#include "support/shell_fixture.hpp"

using namespace veldra_desktop;
using veldra_test::ShellTest;

namespace {

// Builds the script exactly as the shell does. The text is encoded as JSON, which gives a quoted
// and escaped string literal.
std::string status(std::string_view text) {
  return "document.getElementById('status').textContent = " + nlohmann::json(text).dump() + ";";
}

struct EarlyFailure {
  const char* what;
  bool ui;
  const char* engine;  // script body, or nullptr for no engine program
  std::string text;    // the status, or its start
};

// Found by GoogleTest when it prints a parameter, so a failure names the case instead of showing
// the bytes of the struct.
void PrintTo(const EarlyFailure& c, std::ostream* out) {
  *out << c.what;
}

class SplashStatus : public ShellTest, public ::testing::WithParamInterface<EarlyFailure> {
 protected:
  // The evals of main-1 that show a status starting with text.
  std::vector<std::string> shown(const std::string& text) {
    // The last two characters of the script, the closing quote and the semicolon, are cut off
    // before comparing. A status that goes on after the given text, for instance with details,
    // therefore matches too.
    std::vector<std::string> out;
    for (const auto& e : rt().evals("main-1"))
      if (e.starts_with(status(text).substr(0, status(text).size() - 2))) out.push_back(e);
    return out;
  }
};

}  // namespace

TEST_P(SplashStatus, TheLatestTextIsShownAgainWhenTheSplashPageHasLoaded) {
  const EarlyFailure& c = GetParam();
  if (c.ui) install_ui();
  if (c.engine) install_engine_script(c.engine);
  ASSERT_TRUE(start());
  // The shell shows the text in the language of the interface, so the expected one is translated
  // the same way.
  const std::string text(tr(app(), c.text));
  ASSERT_TRUE(rt().pump_until([&] { return !shown(text).empty(); })) << "no status";
  const std::string latest = shown(text).back();
  // The last script may already be the latest status before the page loads. Only a growing count
  // proves that it was run again.
  const std::size_t before = rt().evals("main-1").size();

  rt().finish_load("main-1");
  rt().pump();
  auto evals = rt().evals("main-1");
  ASSERT_GT(evals.size(), before);
  EXPECT_EQ(evals.back(), latest);
}

// The cases fail at different stages: no interface folder, no engine program, an engine that exits
// at once, and one that writes 9000 bytes to standard error and stays alive without announcing
// itself.
INSTANTIATE_TEST_SUITE_P(
    EarlyFailures, SplashStatus,
    ::testing::Values(EarlyFailure{"interface folder missing", false, nullptr, STATUS_UI_MISSING},
                      EarlyFailure{"engine program missing", true, nullptr, STATUS_START_FAILED},
                      EarlyFailure{"engine ends at once", true, "exit 0", STATUS_ENDED_EARLY},
                      EarlyFailure{"engine floods its standard error", true,
                                   "head -c 9000 /dev/zero | tr '\\0' x >&2; exec sleep 30",
                                   STATUS_NO_ANNOUNCEMENT}),
    [](const auto& info) {
      // GoogleTest allows just letters, digits and underscores in these names, so "engine ends at
      // once" becomes engine_ends_at_once.
      std::string name;
      for (char ch : std::string(info.param.what)) name += std::isalnum(ch) ? ch : '_';
      return name;
    });

using SplashStatusPages = ShellTest;

TEST_F(SplashStatusPages, OnlyALoadedSplashPageGetsTheTextAgain) {
  ASSERT_TRUE(start());  // no interface folder: a status at once
  const std::size_t first = rt().evals("main-1").size();
  ASSERT_GT(first, 0u);
  rt().finish_load("main-1", false);  // the splash page failed to load
  rt().pump();
  EXPECT_EQ(rt().evals("main-1").size(), first);

  // The load succeeds this time, but the window has left the splash page, and the script would
  // look for a status element on the editor's page.
  ASSERT_TRUE(rt().window("main-1")->navigate("http://127.0.0.1:52000/app/win.dc.html"));
  rt().finish_load("main-1");
  rt().pump();
  EXPECT_EQ(rt().evals("main-1").size(), first) << "not on the editor page";

  // A newer text replaces the kept one.
  show_status_text(app(), rt().window("main-1"), "newer");
  ASSERT_TRUE(rt().window("main-1")->navigate(runtime::local_url("index.html")));
  rt().finish_load("main-1");
  rt().pump();
  auto evals = rt().evals("main-1");
  // One script ran at once when the newer text was shown, and one more when the splash page had
  // loaded again.
  ASSERT_EQ(evals.size(), first + 2);
  EXPECT_EQ(evals.back(), status("newer"));
}
