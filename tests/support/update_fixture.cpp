/*
 * Sets up a shell whose update checks run against a local HTTPS server and a scripted package
 * step, and gives tests the means to serve releases, run checks and read the resulting notices.
 * The constructor fills updates_ and the updater settings before a test calls start(), which
 * copies updates_ into the App. Update threads call back into the fixture, so its destructor waits
 * for them before the members go away.
 */
#include "support/update_fixture.hpp"

#include "app/app_main.hpp"
#include "main_window/page_state.hpp"
#include "support/installation_tree.hpp"
#include "update/update_checks.hpp"
#include "update/update_http.hpp"
#include "update/update_notices.hpp"
#include "update/update_threads.hpp"

namespace veldra_test {
namespace fs = std::filesystem;
using namespace veldra_desktop;
using nlohmann::json;

void ScriptedPackageStep::answer(Answer a) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(a));
}

// Holds one call only, since run() clears hold_next_ when it takes it. If release() comes before
// that call, the call passes straight through because released_ is already true.
void ScriptedPackageStep::hold() {
  std::lock_guard lock(mutex_);
  hold_next_ = true;
  released_ = false;
}

bool ScriptedPackageStep::wait_held(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return holding_; });
}

void ScriptedPackageStep::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

int ScriptedPackageStep::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

int ScriptedPackageStep::most_at_once() {
  std::lock_guard lock(mutex_);
  return most_;
}

// The mutex is given up only while a held call waits, so most_ can pass 1 only when another call
// enters during a hold: with one call held, a second raises inside_ to 2 and most_ keeps that 2.
ScriptedPackageStep::Answer ScriptedPackageStep::run() {
  std::unique_lock lock(mutex_);
  ++calls_;
  most_ = std::max(most_, ++inside_);
  if (hold_next_) {
    hold_next_ = false;
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    holding_ = false;
  }
  --inside_;
  // The answer is taken after the hold, so one queued while the call was held is still used. An
  // empty queue yields a success that carries no package update.
  if (answers_.empty()) return std::optional<UiPackageUpdate>();
  Answer a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

// The member order matters: the server is given a pointer to certificates_, and the key is written
// below root_, which the base class has already made.
UpdateTest::UpdateTest()
    : clock_(use_manual_clock()),
      certificates_(make_test_certificates(root_.path(), "server")),
      server_(&certificates_),
      key_(make_minisign_key(root_ / "keys", "update")) {
  // Points the updater's HTTP client at the CA made for this test, which signed the server's
  // certificate. The lambda holds its own copy of the path.
  updates_.adjust_http = [ca = certificates_.ca_file](runtime::HttpSettings& s) { s.ca_file = ca; };
  auto& updater = ctx_->config.plugin_settings["updater"];
  updater["endpoints"] = {server_.url("/one/latest.json"), server_.url("/two/latest.json")};
  updater["pubkey"] = key_.pubkey;
  updates_.ui_package = [this](App&, const UpdaterSettings&, const std::string&, const fs::path&) {
    return step_.run();
  };
  updates_.open_uri = [this](const std::string& uri) { opened_.push_back(uri); };
  make_installation(installation(), "old");
  rt_->set_executable_dir(installation() / "libexec" / "veldra");
}

// The release comes first, because a step still held would keep its update thread alive and the
// wait below would run into its time limit.
UpdateTest::~UpdateTest() {
  step_.release();
  if (app_) {
    EXPECT_TRUE(wait_for_update_threads(app_->update_work, std::chrono::seconds(60)));
  }
  // The exit path would install a kept release and end the test program.
  if (app_) {
    std::lock_guard lock(app().PENDING_APP_INSTALL.mutex);
    app().PENDING_APP_INSTALL.action.reset();
  }
}

std::string UpdateTest::release_manifest(const std::string& version,
                                         const std::optional<std::string>& notes,
                                         const std::string& signature) const {
  json m = {
      {"version", version},
      {"platforms",
       {{"linux-x86_64", {{"url", server_.url("/release.tar.gz")}, {"signature", signature}}}}}};
  if (notes) m["notes"] = *notes;
  return m.dump();
}

void UpdateTest::serve_manifest(const std::string& version, std::optional<std::string> notes) {
  // The signature is just the word "unused" in base64 and no archive is served with it, so this
  // suits tests that stop short of installing.
  server_.serve(endpoint_one(), release_manifest(version, notes, base64("unused")));
}

// Version and signed_for can differ on purpose: version "0.2.0" with signed_for "0.1.9" gives a
// manifest that offers 0.2.0 while the signature's comment says version:0.1.9. An empty signed_for
// signs for the version itself.
void UpdateTest::serve_release(const std::string& version, const std::string& archive,
                               std::optional<std::string> notes, const std::string& signed_for,
                               const MinisignKey* key) {
  const fs::path file = root_ / "release.tar.gz";
  write_file(file, archive);
  const std::string signature =
      minisign_sign(key ? *key : key_, file,
                    "timestamp:1\tversion:" + (signed_for.empty() ? version : signed_for));
  // The archive is in place before the manifest that points to it.
  server_.serve("/release.tar.gz", archive);
  server_.serve(endpoint_one(), release_manifest(version, notes, base64(signature)));
}

void UpdateTest::check(bool user_initiated) {
  spawn_update_check(app(), user_initiated);
  // A failed ASSERT leaves only this helper, so the calling test carries on after it.
  ASSERT_TRUE(update_threads_end(std::chrono::seconds(60)));
}

void UpdateTest::report(const std::string& label) {
  shell_state(app(), rt().window(label), json{{"title", label}, {"path", nullptr}, {"docs", 0}});
}

// Recovers each notice by cutting the fixed text from both ends of an evaluated script, leaving
// the JSON argument of push(). Other scripts are skipped, so a change to the wording of that
// script in the shell shows up here as missing notices.
std::vector<json> UpdateTest::notices(const std::string& label) {
  const std::string head = "(window.__veldraUpdates = window.__veldraUpdates || []).push(";
  const std::string tail = "); window.__veldraUpdate && window.__veldraUpdate()";
  std::vector<json> out;
  for (const auto& script : rt().evals(label))
    if (script.starts_with(head) && script.ends_with(tail))
      out.push_back(
          json::parse(script.substr(head.size(), script.size() - head.size() - tail.size())));
  return out;
}

std::vector<json> UpdateTest::queued_notices() {
  std::lock_guard lock(app().update_state.PENDING_NOTICES.mutex);
  // Returns a copy made under the lock, so the caller can inspect it while the queue changes.
  return app().update_state.PENDING_NOTICES.queue;
}

bool UpdateTest::install_pending() {
  std::lock_guard lock(app().PENDING_APP_INSTALL.mutex);
  return app().PENDING_APP_INSTALL.action.has_value();
}

}  // namespace veldra_test
