// The start-up step that notes the running version and greets the pages after a change,
// with the notes kept in "update.json" or fetched from the update endpoints.
#include "update/version_bookkeeping.hpp"

#include <gtest/gtest.h>

#include "core/data_files.hpp"
#include "support/update_fixture.hpp"
#include "update/update_notices.hpp"
#include "update/update_threads.hpp"

using namespace veldra_desktop;
using namespace std::chrono_literals;
using nlohmann::json;
using veldra_test::read_file;
using veldra_test::write_file;
namespace fs = std::filesystem;

using VersionBookkeeping = veldra_test::UpdateTest;

TEST_F(VersionBookkeeping, OutcomesOfTheStartUpStep) {
  enum class Stored { None, NotAString, Same, Older };
  struct Case {
    std::string name;
    Stored stored;
    bool settings;  // "web-storage.json" exists
    std::optional<json> update;
    bool writes_version;
    bool removes_update;
    std::optional<json> queued;  // from "update.json"
    bool fetches;
  };
  const json matching = {{"version", "0.1.8"}, {"build", nullptr}, {"notes", "kept notes"}};
  const json other = {{"version", "0.1.9"}, {"build", nullptr}, {"notes", "kept notes"}};
  const json from_file = make_notice("new", "0.1.8", "kept notes");
  // Two questions decide each row. If "update.json" matches the running version, its notes are
  // announced and the file is removed. Otherwise notes are fetched only after a version change,
  // where settings without a usable version record count as coming from an earlier version. A
  // first start has neither and stays silent.
  const Case cases[] = {
      {"first start", Stored::None, false, std::nullopt, true, false, std::nullopt, false},
      {"first start, update for another version", Stored::None, false, other, true, false,
       std::nullopt, false},
      {"no record, settings of an earlier version", Stored::None, true, std::nullopt, true, false,
       std::nullopt, true},
      {"a record that is no string", Stored::NotAString, true, other, true, false, std::nullopt,
       true},
      {"same version, update matches", Stored::Same, true, matching, false, true, from_file, false},
      {"same version, update matches, no settings", Stored::Same, false, matching, false, true,
       from_file, false},
      {"same version, nothing", Stored::Same, true, std::nullopt, false, false, std::nullopt,
       false},
      {"same version, update for another", Stored::Same, true, other, false, false, std::nullopt,
       false},
      {"upgraded, update matches", Stored::Older, false, matching, true, true, from_file, false},
      {"upgraded, update for another", Stored::Older, true, other, true, false, std::nullopt, true},
      {"upgraded, no update", Stored::Older, false, std::nullopt, true, false, std::nullopt, true},
  };
  serve_manifest("0.1.8", "fetched notes");
  ASSERT_TRUE(start());
  // Starting the App already runs the step once. Its threads must be finished before the cases
  // begin, or a late request or notice could be counted in the first case.
  ASSERT_TRUE(update_threads_end(60s));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_dir());
    fs::create_directories(data_dir());
    // The older record is 0.1.8-beta, a pre-release that comes before 0.1.8, so the smallest kind
    // of upgrade is covered. The number 18 gives a record that exists but is not a string.
    const json stored = c.stored == Stored::None         ? json()
                        : c.stored == Stored::NotAString ? json{{"version", 18}}
                        : c.stored == Stored::Same       ? json{{"version", "0.1.8"}}
                                                         : json{{"version", "0.1.8-beta"}};
    if (c.stored != Stored::None) write_file(data("version.json"), pretty_json(stored));
    if (c.settings) write_file(data("web-storage.json"), "{}");
    if (c.update) write_file(data("update.json"), pretty_json(*c.update));
    // The raw text is kept because comparing parsed JSON would not show a file that had been
    // written again in another layout.
    const std::string version_before =
        c.stored == Stored::None ? "" : read_file(data("version.json"));
    // Hits add up over all the cases, so each one looks at the difference from this point: 1 if it
    // fetched notes, otherwise 0.
    const int fetched_before = server_.hits(endpoint_one());
    {
      // The cases share one App: each sees only its own notices.
      std::lock_guard lock(app().update_state.PENDING_NOTICES.mutex);
      app().update_state.PENDING_NOTICES.queue.clear();
    }

    version_bookkeeping(app());
    ASSERT_TRUE(update_threads_end(60s));

    EXPECT_EQ(read_json_file(data("version.json")),
              (c.writes_version ? json{{"version", "0.1.8"}} : stored));
    if (!c.writes_version && c.stored != Stored::None) {
      EXPECT_EQ(read_file(data("version.json")), version_before);
    }
    // An "update.json" for another version stays in place, even when the version record is
    // rewritten. It is removed only in the cases where its notes were used.
    EXPECT_EQ(fs::exists(data("update.json")), c.update && !c.removes_update);
    EXPECT_EQ(server_.hits(endpoint_one()) - fetched_before, c.fetches ? 1 : 0);
    std::vector<json> expected;
    if (c.queued) expected.push_back(*c.queued);
    // No case expects both kinds of notice: notes kept in the file make the fetch unnecessary, so
    // the list holds at most one entry.
    if (c.fetches) expected.push_back(make_notice("new", "0.1.8", "fetched notes"));
    EXPECT_EQ(queued_notices(), expected);
  }
}

TEST_F(VersionBookkeeping, ReleaseNotesComeOnlyFromAReleaseOfExactlyThisVersion) {
  struct Case {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> fetched;
  };
  // Notes that hold some text come back untouched, with their outer blanks, while notes of nothing
  // but white space count as none. The version has to be the same text: 0.1.8+1 is refused here,
  // although it ranks equal to 0.1.8 when versions are ordered.
  const Case cases[] = {
      {"0.1.8", "  Notes\n with blanks  ", "  Notes\n with blanks  "},
      {"0.1.8", " \n\t\r ", std::nullopt},
      {"0.1.8", "\u3000\u00a0\u2003\n", std::nullopt},  // Unicode white space only
      {"0.1.8", "", std::nullopt},
      {"0.1.8", std::nullopt, std::nullopt},
      {"0.1.8+1", "build metadata differs", std::nullopt},
      {"0.1.9", "newer", std::nullopt},
      {"0.1.8-rc.1", "older", std::nullopt},
  };
  ASSERT_TRUE(start());
  for (const auto& c : cases) {
    serve_manifest(c.version, c.notes);
    EXPECT_EQ(fetch_release_notes(app()), c.fetched) << c.version << " " << c.notes.value_or("-");
  }
  // A server error and an unreadable manifest both end as no notes, so the caller has no failure
  // to handle.
  server_.serve(endpoint_one(), "", 500);
  EXPECT_EQ(fetch_release_notes(app()), std::nullopt);
  server_.serve(endpoint_one(), "not json");
  EXPECT_EQ(fetch_release_notes(app()), std::nullopt);
}

TEST_F(VersionBookkeeping, FetchedNotesReachAPageThatHasReported) {
  serve_manifest("0.1.8", "fetched notes");
  ASSERT_TRUE(start());
  report("main-1");
  // The function is called directly on the test's thread, so there is no thread to wait for. The
  // start before it was a first start, which fetches nothing, so the one notice comes from this
  // call.
  whats_new_thread(app(), "0.1.8");
  EXPECT_EQ(notices("main-1"), std::vector<json>{make_notice("new", "0.1.8", "fetched notes")});
  EXPECT_TRUE(queued_notices().empty());
}

TEST_F(VersionBookkeeping, APreparedPackageIsGreetedOnceItIsActive) {
  // Prepared by a check of the last run: build 12 of this version, now the active package.
  veldra_test::write_file(data("ui") / "0.1.8-12" / "mac.dc.html", "build 12");
  ASSERT_TRUE(write_json_file(data("ui") / "state.json", json{{"0.1.8-12", "ready"}}));
  // The record already names 0.1.8, so this start is no upgrade. What leads to the greeting is the
  // match between build 12 in "update.json" and the active package.
  ASSERT_TRUE(write_json_file(data("version.json"), json{{"version", "0.1.8"}}));
  ASSERT_TRUE(write_json_file(data("update.json"),
                              json{{"build", 12}, {"notes", "Build 12"}, {"version", "0.1.8"}}));
  ASSERT_TRUE(start());
  ASSERT_TRUE(update_threads_end(60s));
  // The build number becomes part of the announced version, giving "0.1.8 (12)". The notes come
  // from the file, which is then removed so that the next start does not greet again, and no
  // endpoint is asked.
  EXPECT_EQ(queued_notices(), std::vector<json>{make_notice("new", "0.1.8 (12)", "Build 12")});
  EXPECT_FALSE(fs::exists(data("update.json")));
  EXPECT_EQ(server_.hits(endpoint_one()), 0);
}
