/*
 * Checks the values built around an update by calling the functions directly, without opening a
 * window. Covered are the script that hands a notice to the page, the text of the running version,
 * the failure dialog in both languages, and the comparison of a stored update record with the
 * version and package now active.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "core/state.hpp"
#include "update/ui_package.hpp"
#include "update/update_checks.hpp"
#include "update/update_notices.hpp"
#include "update/version_bookkeeping.hpp"

using namespace veldra_desktop;
using nlohmann::json;

TEST(UpdateNotice, ScriptAndVersionTexts) {
  // The script pushes the notice onto an array, creating it if absent, and calls the page's
  // handler only if one is defined, so a notice that comes earlier waits in the array.
  // nlohmann::json sorts object keys, which makes the exact string predictable.
  EXPECT_EQ(update_notice_script(make_notice("ready", "0.1.8 (13)", "fixes \"quotes\"")),
            "(window.__veldraUpdates = window.__veldraUpdates || []).push("
            "{\"kind\":\"ready\",\"notes\":\"fixes \\\"quotes\\\"\",\"version\":\"0.1.8 (13)\"}"
            "); window.__veldraUpdate && window.__veldraUpdate()");
  // Without notes the key is left out, not written as null.
  EXPECT_EQ(make_notice("latest", "0.1.8", std::nullopt).dump(),
            R"({"kind":"latest","version":"0.1.8"})");
  EXPECT_EQ(running_version_text("0.1.8", std::nullopt), "0.1.8");
  EXPECT_EQ(running_version_text("0.1.8", ActiveUiPackage{"/x", 12}), "0.1.8 (12)");
}

TEST(UpdateNotice, FailureDialogTexts) {
  const std::string page = DOWNLOAD_PAGE;
  struct Case {
    bool english;
    const char* key;
    std::string title, message, ok, cancel;
  };
  const Case cases[] = {
      {false, "无法检查更新", "无法检查更新", "请稍后再试，或前往 " + page + " 下载最新版本。",
       "前往下载页", "好"},
      {false, "更新失败", "更新失败", "请稍后再试，或前往 " + page + " 下载最新版本。",
       "前往下载页", "好"},
      {true, "无法检查更新", "Couldn’t Check for Updates",
       "Try again later, or download the latest version from " + page + ".", "Open Download Page",
       "OK"},
      {true, "更新失败", "Update Failed",
       "Try again later, or download the latest version from " + page + ".", "Open Download Page",
       "OK"},
  };
  for (const auto& c : cases) {
    // Only the title follows the key; both failures share the message and button labels.
    auto r = failure_dialog_request(c.english, c.key);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.ok_label, c.ok);
    EXPECT_EQ(r.cancel_label, c.cancel);
  }
}

TEST(UpdateNotice, UpdateRecordMatchesWhatRuns) {
  const std::optional<ActiveUiPackage> none;
  const std::optional<ActiveUiPackage> build12 = ActiveUiPackage{"/ui/0.1.8-12", 12};
  struct Case {
    std::string record;
    const std::optional<ActiveUiPackage>& active;
    bool matches;
  };
  // A build that is not an unsigned 64-bit integer is read as absent, so 12.0, "12" and -12 match
  // when no package is active, and 12.0 does not match build 12. 18446744073709551615 still fits
  // and counts as a build; one more is parsed as a floating-point number and so counts as absent.
  const Case cases[] = {
      {R"({"version": "0.1.8", "build": null, "notes": "n"})", none, true},
      {R"({"version": "0.1.8"})", none, true},
      {R"({"version": "0.1.8", "build": 12})", build12, true},
      {R"({"version": "0.1.8", "build": 12})", none, false},
      {R"({"version": "0.1.8", "build": 13})", build12, false},
      {R"({"version": "0.1.8", "build": null})", build12, false},
      {R"({"version": "0.1.8", "build": 12.0})", none, true},
      {R"({"version": "0.1.8", "build": 12.0})", build12, false},
      {R"({"version": "0.1.8", "build": "12"})", none, true},
      {R"({"version": "0.1.8", "build": -12})", none, true},
      {R"({"version": "0.1.8", "build": 18446744073709551615})", none, false},
      {R"({"version": "0.1.8", "build": 18446744073709551616})", none, true},
      {R"({"version": "0.1.9", "build": null})", none, false},
      {R"({"version": "0.1.8 ", "build": null})", none, false},
      {R"({"version": 18})", none, false},
      {R"(["0.1.8"])", none, false},
      {"null", none, false},
  };
  // json::parse throws on malformed text, so records must be valid JSON even when their shape is
  // wrong; an array or null has to give false.
  for (const auto& c : cases)
    EXPECT_EQ(update_record_matches(json::parse(c.record), "0.1.8", c.active), c.matches)
        << c.record << (c.active ? " with build 12" : " with none");
}
