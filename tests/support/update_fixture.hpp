// The shell on the mock runtime with its update endpoints on a local HTTPS server, an update
// key made at test time, an installation tree in a temporary folder, a scripted web interface
// package step, and the runtime's timers on a clock the test moves.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/timers.hpp"
#include "support/file_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/shell_fixture.hpp"
#include "support/test_certificates.hpp"
#include "update/ui_package_update.hpp"

namespace veldra_test {

// Answers the package step from a queue (none when empty); can hold a call until released.
class ScriptedPackageStep {
 public:
  using Answer = veldra_desktop::Result<std::optional<veldra_desktop::UiPackageUpdate>>;
  void answer(Answer a);
  void hold();  // the next call waits inside the step until release()
  bool wait_held(std::chrono::milliseconds timeout);
  void release();
  int calls();
  int most_at_once();
  Answer run();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Answer> answers_;
  bool hold_next_ = false, holding_ = false, released_ = false;
  int calls_ = 0, inside_ = 0, most_ = 0;
};

class UpdateTest : public ShellTest {
 protected:
  UpdateTest();
  ~UpdateTest() override;

  // Serves a release manifest on the first endpoint; with an archive, the archive at
  // /release.tar.gz signed with `key` (the update key when none) for `signed_for`.
  void serve_manifest(const std::string& version, std::optional<std::string> notes = {});
  void serve_release(const std::string& version, const std::string& archive,
                     std::optional<std::string> notes = {}, const std::string& signed_for = "",
                     const MinisignKey* key = nullptr);
  std::string release_manifest(const std::string& version, const std::optional<std::string>& notes,
                               const std::string& signature) const;

  // Starts a check and waits for every update thread to end.
  void check(bool user_initiated);
  // A report from the page of a main window.
  void report(const std::string& label);
  // The notices the page of a window was handed, in order.
  std::vector<nlohmann::json> notices(const std::string& label);
  std::vector<nlohmann::json> queued_notices();
  bool install_pending();

  std::filesystem::path installation() const { return root_ / "inst" / "veldra"; }
  std::filesystem::path endpoint_one() const { return "/one/latest.json"; }

  veldra_desktop::runtime::ManualClock& clock_;  // the runtime's timers run on it
  TestCertificates certificates_;
  FileServer server_;
  MinisignKey key_;
  ScriptedPackageStep step_;
  std::vector<std::string> opened_;  // download pages opened
};

}  // namespace veldra_test
