/*
 * Runs update_ui_package against local servers, from asking the endpoints for ui.json through
 * download and signature check to the installed folder and state.json. The fixture makes
 * certificates, a minisign key and a TLS file server; publish puts a manifest and package on it,
 * and update runs one round with the App from shell(). An error, an empty result (nothing new) and
 * an installed build are told apart throughout. Request counters show what was asked for, and the
 * data folder shows what was left behind.
 */
#include "update/ui_package_update.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/data_files.hpp"
#include "support/file_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/shell_fixture.hpp"
#include "support/silent_server.hpp"
#include "support/tar_builder.hpp"
#include "support/tree_snapshot.hpp"
#include "support/trickle_server.hpp"
#include "update/base64_text.hpp"
#include "update/ui_package.hpp"
#include "update/update_http.hpp"

namespace veldra_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using veldra_test::base64;
using veldra_test::FileServer;
using veldra_test::read_file;
using veldra_test::write_file;

// Publishes signed builds and updates from them. The public key goes into the config in the
// constructor, before shell() creates the App on first use; settings() then builds on that same
// config.
class UiPackageUpdateTest : public veldra_test::ShellTest {
 protected:
  UiPackageUpdateTest()
      : certs_(veldra_test::make_test_certificates(root_.path(), "server")),
        key_(veldra_test::make_minisign_key(root_ / "keys", "update")),
        tls_(&certs_) {
    ctx_->config.plugin_settings["updater"]["pubkey"] = key_.pubkey;
  }

  // Created on first use and then kept, so a test can later replace adjust_http through
  // shell().updates. A replacement drops this whole function, so it has to set ca_file again or
  // the test server's certificate is not trusted.
  App& shell() {
    if (!app_) {
      UpdateSetup setup;
      setup.adjust_http = [ca = certs_.ca_file](runtime::HttpSettings& s) {
        s.ca_file = ca;
        s.connect_timeout = 2s;  // for the silent endpoint
      };
      app_ = std::unique_ptr<App>(new App{rt(), *ctx_, {}, {}, setup});
    }
    return *app_;
  }
  fs::path ui() const { return data("ui"); }
  // The App's updater settings with these package endpoints, transport rule and key.
  UpdaterSettings settings(const json& endpoints, bool insecure,
                           const json& pubkey = json()) const {
    // Works on a copy of the block, so one case's endpoints and key do not reach the next. A null
    // pubkey keeps the configured key, whereas an empty string is passed on as the key, which one
    // signature case relies on.
    json block = ctx_->config.plugin_settings["updater"];
    block["uiEndpoints"] = endpoints;
    block["dangerousInsecureTransportProtocol"] = insecure;
    if (!pubkey.is_null()) block["pubkey"] = pubkey;
    return read_updater_settings(json{{"updater", block}});
  }

  // The package of a build and its signature (base64 of the file's text).
  std::string package(uint64_t build) const {
    return veldra_test::make_tar(
        {veldra_test::file("ui/mac.dc.html", "build " + std::to_string(build))});
  }
  // Returns the signature file's text in base64, the form ui.json carries. The comment becomes the
  // signed trusted comment, which names the version. Without a key argument the fixture's own key
  // signs, the one in the config.
  std::string sign(const std::string& bytes, const std::string& comment, bool legacy = false,
                   const veldra_test::MinisignKey* key = nullptr) {
    write_file(root_ / "to-sign", bytes);
    return base64(
        veldra_test::minisign_sign(key ? *key : key_, root_ / "to-sign", comment, legacy));
  }
  // The fields are separated by tabs. Build 12 is signed as version 0.1.8-ui.12, while its folder
  // and its entry in state.json are named 0.1.8-12.
  std::string signed_for(uint64_t build) const {
    return "timestamp:1700000000\tversion:0.1.8-ui." + std::to_string(build);
  }
  // Publishes ui.json at /ui.json and the package at /pkg.tgz.
  void publish(uint64_t build, const std::string& bytes, const std::string& signature,
               const std::string& notes = "notes") {
    // Build, bytes and signature are taken as given and not checked against each other, so a test
    // can publish a manifest that disagrees with its package.
    tls_.serve("/ui.json", json({{"base", "0.1.8"},
                                 {"build", build},
                                 {"url", tls_.url("/pkg.tgz")},
                                 {"signature", signature},
                                 {"notes", notes}})
                               .dump());
    tls_.serve("/pkg.tgz", bytes);
  }
  // Callers check twice: the Result for an error, then the optional inside it, which is empty when
  // there is nothing new to install.
  Result<std::optional<UiPackageUpdate>> update(json endpoints, bool insecure = false) {
    return update_ui_package(shell(), settings(endpoints, insecure), "0.1.8", ui());
  }
  Result<std::optional<UiPackageUpdate>> update() {
    return update(json::array({tls_.url("/ui.json")}));
  }

  // What downloads left in the data folder.
  std::vector<std::string> downloads() const {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code passed in, a data folder that cannot be opened gives an empty list
    // instead of an exception.
    for (const auto& e : fs::directory_iterator(data_dir(), ec))
      if (e.path().filename().string().starts_with(".download-"))
        found.push_back(e.path().filename().string());
    return found;
  }

  veldra_test::TestCertificates certs_;
  veldra_test::MinisignKey key_;
  FileServer tls_;
};

// The package goes to a file of the data folder as it arrives, not into memory: past the
// size limit the transfer stops, and whatever the outcome no download is left behind.
TEST_F(UiPackageUpdateTest, TheDownloadStreamsToTheDataFolderAndGoes) {
  std::string noise(256 * 1024, '\0');
  // Random bytes hardly compress, so the gzipped package stays well above the 64 KiB limit set
  // below; zeros would shrink to almost nothing. The fixed seed gives the same bytes on each run.
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  const std::string big = veldra_test::make_tar(
      {veldra_test::file("ui/mac.dc.html", "big"), veldra_test::file("ui/noise.bin", noise)});
  ASSERT_GT(big.size(), 64u * 1024);
  publish(12, big, sign(big, signed_for(12)));
  shell().updates.adjust_http = [ca = certs_.ca_file](runtime::HttpSettings& s) {
    s.ca_file = ca;
    // Well below the package of more than 256 KiB, so the transfer has to be cut off on the way.
    s.max_body = 64 * 1024;
  };
  auto over = update();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error_kind(), ErrorKind::Refused) << over.error();
  EXPECT_NE(over.error().find("larger than"), std::string::npos) << over.error();
  EXPECT_TRUE(downloads().empty());
  // An aborted download must not even create the packages folder.
  EXPECT_FALSE(fs::exists(ui()));

  // Replaces the function with the size limit, so the same package now arrives in full.
  shell().updates.adjust_http = [ca = certs_.ca_file](runtime::HttpSettings& s) { s.ca_file = ca; };
  // The manifest offers build 12 but the signature names build 11, so the refusal comes after a
  // complete download, a different path to the cleanup than the transfer cut off above.
  publish(12, big, sign(big, "timestamp:1\tversion:0.1.8-ui.11"));
  ASSERT_FALSE(update());
  EXPECT_TRUE(downloads().empty()) << "a refused package is removed";
  publish(12, big, sign(big, signed_for(12)));
  auto done = update();
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(*done);
  EXPECT_EQ(read_file(ui() / "0.1.8-12" / "mac.dc.html"), "big");
  EXPECT_TRUE(downloads().empty()) << "an installed package is removed";
}

TEST_F(UiPackageUpdateTest, ANewerBuildIsInstalledReadyAndChosenAtTheNextStart) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "pre-hashed signature");
    // The second round needs a higher number than the first: build 12 is installed by then, and
    // offering it again would count as nothing new.
    const uint64_t build = legacy ? 13 : 12;
    const auto bytes = package(build);
    publish(build, bytes, sign(bytes, signed_for(build), legacy), "what changed");
    auto result = update();
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->build, build);
    EXPECT_EQ((*result)->notes, "what changed");
    const auto key = "0.1.8-" + std::to_string(build);
    EXPECT_EQ(read_file(ui() / key / "mac.dc.html"), "build " + std::to_string(build));
    EXPECT_EQ(read_json_file(ui() / "state.json")[key], "ready");
    EXPECT_FALSE(fs::exists(ui() / (".part-" + key)));
  }
  // Installing 13 keeps the entry of 12, so the next start has two ready builds to choose from.
  EXPECT_EQ(read_json_file(ui() / "state.json"),
            json({{"0.1.8-12", "ready"}, {"0.1.8-13", "ready"}}));
  // Covers the requests for ui.json as well as those for the packages.
  for (const auto& agent : tls_.user_agents()) EXPECT_EQ(agent, "Veldra/0.1.8");

  // Asked again: nothing new, nothing downloaded.
  const int downloads = tls_.hits("/pkg.tgz");
  // The server still offers build 13, which is now installed, so the round ends after ui.json and
  // the package counter stays put.
  auto again = update();
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
  EXPECT_EQ(tls_.hits("/pkg.tgz"), downloads);

  // The next start takes the highest ready build.
  App next{rt(), *ctx_, {}, {}};
  // Of the ready builds 12 and 13 the higher one is chosen, and the folder of the other is
  // expected to be gone afterwards.
  const auto& active = active_ui_package(next);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->build, 13u);
  EXPECT_EQ(active->dir, ui() / "0.1.8-13");
  EXPECT_FALSE(fs::exists(ui() / "0.1.8-12"));
}

TEST_F(UiPackageUpdateTest, EndpointsAreAskedInOrderUnderTheHttpsRule) {
  FileServer plain;
  veldra_test::SilentServer silent;
  const auto bytes = package(12);
  const auto signature = sign(bytes, signed_for(12));
  // The manifests differ in their notes alone, so the notes of the result tell which endpoint was
  // used.
  const auto manifest = [&](const std::string& note) {
    return json({{"base", "0.1.8"},
                 {"build", 12},
                 {"url", tls_.url("/pkg.tgz")},
                 {"signature", signature},
                 {"notes", note}})
        .dump();
  };
  tls_.serve("/pkg.tgz", bytes);
  // Both servers offer the same paths, so a skipped endpoint is passed over because of its URL and
  // not because nothing is there.
  for (auto* server : {&tls_, &plain}) {
    server->serve("/a.json", manifest("a"));
    server->serve("/b.json", manifest("b"));
    server->serve("/invalid.json", "{not json");
  }
  struct Case {
    const char* what;
    json endpoints;
    bool insecure;
    // Exactly one of used and error is set in each case, and the loop branches on used.
    const char* used;  // the notes of the manifest used; none: this error
    const char* error;
  };
  const std::string tls_upper = "HTTPS" + tls_.url("/a.json").substr(5);
  // An endpoint that is skipped, answers 404 or stays silent hands over to the next one. One that
  // answers with an invalid body ends the round, even though a good endpoint follows.
  const std::vector<Case> cases = {
      {"plain http skipped", {plain.url("/a.json"), tls_.url("/b.json")}, false, "b", nullptr},
      {"capital scheme skipped", {tls_upper, tls_.url("/b.json")}, false, "b", nullptr},
      {"non-strings skipped",
       {5, nullptr, json::object(), tls_.url("/b.json")},
       false,
       "b",
       nullptr},
      {"404 moves on", {tls_.url("/missing.json"), tls_.url("/b.json")}, false, "b", nullptr},
      {"silent server moves on",
       {silent.url("https", "/a.json"), tls_.url("/b.json")},
       false,
       "b",
       nullptr},
      {"insecure asks plain http", {plain.url("/a.json"), tls_.url("/b.json")}, true, "a", nullptr},
      {"an invalid body stops",
       {tls_.url("/invalid.json"), tls_.url("/b.json")},
       false,
       nullptr,
       "ui.json is not JSON"},
      {"only plain http", {plain.url("/a.json")}, false, nullptr, "no ui.json"},
      {"nothing answers",
       {tls_.url("/missing.json"), tls_.url("/gone.json")},
       false,
       nullptr,
       "no ui.json"},
      {"not a list", tls_.url("/a.json"), false, nullptr, "no ui.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, build 12 would already be installed after the first successful case and the
    // later ones would find nothing new.
    fs::remove_all(ui());
    // The counters run on through the whole test, so a failing case compares with the count from
    // just before it.
    const int b_before = tls_.hits("/b.json");
    auto result = update(c.endpoints, c.insecure);
    if (c.used) {
      ASSERT_TRUE(result) << result.error();
      ASSERT_TRUE(*result);
      EXPECT_EQ((*result)->notes, c.used);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(tls_.hits("/b.json"), b_before) << "no later endpoint is asked";
    }
  }
  // The one hit comes from the case with the insecure flag; the two other cases that list this URL
  // must not add to it.
  EXPECT_EQ(plain.hits("/a.json"), 1) << "only when insecure";
  // The case that gives a bare string instead of a list names this URL too, so it must not be
  // asked there either.
  EXPECT_EQ(tls_.hits("/a.json"), 0) << "the capital scheme is never asked";

  // An answer whose body stalls while it is read is an error, and the next is not asked.
  veldra_test::TrickleServer trickle;
  // With these limits the slow body is given up after about a second. The timeout for the silent
  // endpoint goes away with the function replaced here, and this part does not need it.
  shell().updates.adjust_http = [ca = certs_.ca_file](runtime::HttpSettings& s) {
    s.ca_file = ca;
    s.low_speed_bytes = 1000;
    s.low_speed_time = 1s;
  };
  const int b_before = tls_.hits("/b.json");
  // The second endpoint would work, so moving on after the stall would show as a success and as a
  // hit on /b.json.
  auto stalled = update({trickle.url("/ui.json"), tls_.url("/b.json")}, true);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error_kind(), ErrorKind::Truncated) << stalled.error();
  EXPECT_EQ(tls_.hits("/b.json"), b_before);
}

TEST_F(UiPackageUpdateTest, ManifestsOfTheWrongShape) {
  const auto bytes = package(12);
  const auto signature = sign(bytes, signed_for(12));
  tls_.serve("/pkg.tgz", bytes);
  const json good = {
      {"base", "0.1.8"}, {"build", 12}, {"url", tls_.url("/pkg.tgz")}, {"signature", signature}};
  // Both helpers change a copy of good by one key, so the outcome of a case can be put down to
  // that key.
  const auto with = [&](const char* key, json value) {
    json m = good;
    m[key] = std::move(value);
    return m.dump();
  };
  const auto without = [&](const char* key) {
    json m = good;
    m.erase(key);
    return m.dump();
  };
  struct Case {
    const char* what;
    std::string body;
    // Three meanings: null expects success with nothing new, an empty text accepts whatever error
    // comes, and other text must match exactly.
    const char* error;  // none: nothing new
    // Whether /pkg.tgz is fetched. A missing url is noticed before the download, a missing
    // signature only after it, so the signature cases still count one request.
    bool downloads;
  };
  // A wrong base or build means nothing new, not an error. The build has to be written as a
  // positive integer: 12.0 and 1e1 are whole numbers in value but not in form, and
  // 18446744073709551616 is 2^64, one more than 64 bits hold. The last two numbers are raw text,
  // since building them as json values would not keep that spelling.
  const std::vector<Case> cases = {
      {"another base", with("base", "0.1.7"), nullptr, false},
      {"base with a blank", with("base", "0.1.8 "), nullptr, false},
      {"base a number", with("base", 0.18), nullptr, false},
      {"no base", without("base"), nullptr, false},
      {"an array", json::array({good}).dump(), nullptr, false},
      {"a string", json("0.1.8").dump(), nullptr, false},
      {"null", "null", nullptr, false},
      {"build 12.0", with("build", 12.0), nullptr, false},
      {"build a string", with("build", "12"), nullptr, false},
      {"build negative", with("build", -12), nullptr, false},
      {"build with an exponent", R"({"base":"0.1.8","build":1e1,"url":"x","signature":"x"})",
       nullptr, false},
      {"build beyond 64 bits",
       R"({"base":"0.1.8","build":18446744073709551616,"url":"x","signature":"x"})", nullptr,
       false},
      {"build 0", with("build", 0), nullptr, false},
      {"no build", without("build"), nullptr, false},
      {"no url", without("url"), "ui.json has no url", false},
      {"url a number", with("url", 7), "ui.json has no url", false},
      {"url answers 404", with("url", tls_.url("/nothing.tgz")), "", false},
      {"no signature", without("signature"), "ui.json has no signature", true},
      {"signature a list", with("signature", json::array({signature})), "ui.json has no signature",
       true},
      {"not JSON", "{\"base\":", "ui.json is not JSON", false},
      {"two values", good.dump() + good.dump(), "ui.json is not JSON", false},
  };
  size_t tried = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tls_.serve("/ui.json", c.body);
    const int downloads = tls_.hits("/pkg.tgz");
    auto result = update();
    ++tried;
    if (!c.error) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_FALSE(*result);
    } else {
      ASSERT_FALSE(result);
      if (*c.error) {
        EXPECT_EQ(result.error(), c.error);
      }
    }
    // Compares the growth of the counter, which keeps running from case to case.
    EXPECT_EQ(tls_.hits("/pkg.tgz") - downloads, c.downloads ? 1 : 0);
    // As no case installs or records anything, the next one starts from the same empty state.
    EXPECT_FALSE(fs::exists(ui()));
  }
  EXPECT_EQ(tried, cases.size());

  // Notes that are not a string are empty notes.
  tls_.serve("/ui.json", with("notes", 5));
  auto result = update();
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(*result);
  // The notes are for display and do not decide on the update, so a wrong type does not stop the
  // install.
  EXPECT_EQ((*result)->notes, "");
}

TEST_F(UiPackageUpdateTest, ABadBuildIsNeverFetchedAgain) {
  // Build 12 is marked bad before it is offered. The entry of the other base has a higher number,
  // 40, which must not make build 13 of 0.1.8 look old.
  write_json_file(ui() / "state.json", {{"0.1.8-12", "bad"}, {"0.1.7-40", "ready"}});
  const auto twelve = package(12);
  publish(12, twelve, sign(twelve, signed_for(12)));
  auto result = update();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(*result);
  // The mark is consulted before the download, so not even the package is requested.
  EXPECT_EQ(tls_.hits("/pkg.tgz"), 0);

  const auto thirteen = package(13);
  publish(13, thirteen, sign(thirteen, signed_for(13)));
  result = update();
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->build, 13u);
  // Recording build 13 leaves the other entries in place, the bad mark among them, so build 12
  // stays refused.
  EXPECT_EQ(read_json_file(ui() / "state.json"),
            json({{"0.1.7-40", "ready"}, {"0.1.8-12", "bad"}, {"0.1.8-13", "ready"}}));
}

TEST_F(UiPackageUpdateTest, HostileSignaturesAreRefusedAndNothingIsWritten) {
  const auto bytes = package(12);
  const auto other_key = veldra_test::make_minisign_key(root_ / "keys", "other");
  // A trusted comment of a length whose base64 needs padding, so it can carry stray bits.
  std::string good_text;
  // Signs again with a longer comment while the length divides by three, since base64 then has no
  // padding. The added tab and x are two bytes, so 300 would become 302, with remainder 2 and one
  // "=". The extra field follows the version, which therefore still reads 0.1.8-ui.12.
  for (std::string extra; good_text.empty() || good_text.size() % 3 == 0; extra += "\tx") {
    good_text = *decode_base64(sign(bytes, signed_for(12) + extra));
  }
  // The signature file's four lines, each to be changed on its own.
  std::vector<std::string> lines;
  // Splits at the line ends. The last line must end in one as well for the loop to reach the end
  // of the text.
  for (size_t at = 0; at < good_text.size();) {
    const auto nl = good_text.find('\n', at);
    lines.push_back(good_text.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  const auto joined = [](std::vector<std::string> l) {
    return base64(l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\n");
  };
  // Decodes the line, flips the lowest bit of one byte and encodes it again, so the base64 stays
  // valid and the damage shows in the contents. Lines count from 0, and this works for the two
  // base64 lines, 1 and 3.
  const auto flip_in_line = [&](size_t line, size_t byte) {
    auto l = lines;
    auto raw = *decode_base64(l[line]);
    raw[byte] ^= 0x01;
    l[line] = base64(raw);
    return joined(l);
  };
  // Swaps the trusted comment and keeps both signatures. The one in the last line covers the
  // comment, so it no longer fits.
  const auto comment = [&](const std::string& text) {
    auto l = lines;
    l[2] = "trusted comment: " + text;
    return joined(l);
  };
  const std::string good = joined(lines);
  struct Case {
    const char* what;
    std::string signature;
    std::string served;  // the package bytes served
    std::string pubkey;
    const char* error;  // a part of the error text
  };
  // Flips one bit in the middle, so the length stays the same and only the contents tell the
  // packages apart.
  const auto changed_package = [&] {
    auto b = bytes;
    b[b.size() / 2] ^= 0x01;
    return b;
  }();
  const std::vector<Case> cases = {
      {"algorithm byte", flip_in_line(1, 1), bytes, key_.pubkey, ""},
      {"key id byte", flip_in_line(1, 5), bytes, key_.pubkey, "key"},
      {"first signature byte", flip_in_line(1, 10), bytes, key_.pubkey, "does not match the data"},
      {"last signature byte", flip_in_line(1, 73), bytes, key_.pubkey, "does not match the data"},
      {"global signature byte", flip_in_line(3, 0), bytes, key_.pubkey, "trusted comment"},
      {"global signature last byte", flip_in_line(3, 63), bytes, key_.pubkey, "trusted comment"},
      {"trusted comment naming another build", comment(signed_for(13)), bytes, key_.pubkey,
       "trusted comment"},
      {"trusted comment with a byte added", comment(signed_for(12) + " "), bytes, key_.pubkey,
       "trusted comment"},
      {"another key", sign(bytes, signed_for(12), false, &other_key), bytes, key_.pubkey, "key"},
      {"the other key's own signature against ours", good, bytes, other_key.pubkey, "key"},
      {"signed for another version", sign(bytes, "version:0.1.7-ui.12"), bytes, key_.pubkey,
       "the package is signed for Some(\"0.1.7-ui.12\"), not 0.1.8-ui.12"},
      {"signed for another build", sign(bytes, "timestamp:1\tversion:0.1.8-ui.11"), bytes,
       key_.pubkey, "the package is signed for Some(\"0.1.8-ui.11\"), not 0.1.8-ui.12"},
      {"first version field wrong", sign(bytes, "version:0.1.8-ui.11\tversion:0.1.8-ui.12"), bytes,
       key_.pubkey, "signed for Some(\"0.1.8-ui.11\")"},
      {"version field with a blank", sign(bytes, "version: 0.1.8-ui.12"), bytes, key_.pubkey,
       "signed for Some(\" 0.1.8-ui.12\")"},
      {"no version field", sign(bytes, "timestamp:1\tfile:ui.tgz"), bytes, key_.pubkey,
       "the package is signed for None, not 0.1.8-ui.12"},
      {"package changed after signing", good, changed_package, key_.pubkey, "does not match"},
      {"signature of another package", sign(package(11), signed_for(12)), bytes, key_.pubkey,
       "does not match"},
      {"signature padding left out", good.substr(0, good.find('=')), bytes, key_.pubkey, "base64"},
      {"signature padding doubled", good + "=", bytes, key_.pubkey, "base64"},
      {"signature with stray bits",
       [&] {
         auto s = good;
         auto pad = s.find('=');
         // The last character before the padding has low bits that belong to no byte, and they are
         // zero. Moving it on by one, such as A to B, sets one of them: a lenient decoder would
         // return the same bytes, so this needs a strict one.
         s[pad - 1] = s[pad - 1] == 'A' ? 'B' : static_cast<char>(s[pad - 1] + 1);
         return s;
       }(),
       bytes, key_.pubkey, "base64"},
      {"signature with a line end", good + "\n", bytes, key_.pubkey, "base64"},
      {"signature not UTF-8", base64("\xff\xfe"), bytes, key_.pubkey, "UTF-8"},
      {"public key empty", good, bytes, "", "public key"},
      {"public key with padding added", good, bytes, key_.pubkey + "=", "base64"},
      {"public key without its key line", good, bytes,
       base64(key_.public_text.substr(0, key_.public_text.find('\n'))), "public key"},
  };
  size_t tried = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish(12, c.served, c.signature);
    // Goes around update(), which has no way to pass the case's public key.
    const auto result = update_ui_package(
        shell(), settings(json::array({tls_.url("/ui.json")}), false, c.pubkey), "0.1.8", ui());
    ++tried;
    ASSERT_FALSE(result);
    // Bad encodings and unusable public keys count as signature errors too, not just signatures
    // that do not match.
    EXPECT_EQ(result.error_kind(), ErrorKind::Signature) << result.error();
    // An empty text is found in whatever the message says, so the algorithm case checks the kind
    // of error alone.
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    EXPECT_FALSE(fs::exists(ui()));
  }
  EXPECT_EQ(tried, cases.size());

  // The same package, properly signed, passes; a configuration without a key never does.
  publish(12, bytes, good);
  UpdaterSettings keyless = settings(json::array({tls_.url("/ui.json")}), false);
  // settings() falls back to the configured key when none is given, so the key has to be taken out
  // afterwards.
  keyless.pubkey.reset();
  const auto no_key = update_ui_package(shell(), keyless, "0.1.8", ui());
  EXPECT_FALSE(no_key);
  EXPECT_FALSE(fs::exists(ui()));
  // The refusals above must not have marked build 12 as bad or installed, or this round would find
  // nothing new.
  auto accepted = update();
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_TRUE(*accepted);
}

}  // namespace
}  // namespace veldra_desktop
