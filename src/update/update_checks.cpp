/*
 * Runs update checks on a background thread and tells the user how they end. Timers and user
 * requests meet in spawn_update_check, which lets one check thread work at a time and notes a user
 * request that comes meanwhile. A check looks for an application release first and tries a web
 * interface package only when there is none. What it prepares is written to "update.json" and kept
 * in PREPARED_NOTICE; while a notice is there, later checks merely repeat it to a user who asks.
 */
#include "update/update_checks.hpp"

#include <condition_variable>
#include <memory>

#include "core/app.hpp"
#include "core/data_files.hpp"
#include "core/state.hpp"
#include "core/texts.hpp"
#include "runtime/json_text.hpp"
#include "update/app_update.hpp"
#include "update/download_page.hpp"
#include "update/ui_package.hpp"
#include "update/update_threads.hpp"

namespace veldra_desktop {

namespace {

// slot selects the timer to replace. The old one is cancelled under the mutex that
// stop_update_timers also takes, so arming twice leaves one timer running.
void keep(App& app, runtime::TimerHandle ScheduledChecks::*slot, runtime::TimerHandle handle) {
  ScheduledChecks& scheduled = app.update_state.scheduled;
  std::lock_guard lock(scheduled.mutex);
  (scheduled.*slot).cancel();
  scheduled.*slot = std::move(handle);
}

// Shows a message dialog and waits on this check thread (not a pool worker) for the answer:
// true for the first button. The check keeps its lock meanwhile, as a check must; the exit
// does not wait for the user.
bool ask(App& app, const runtime::MessageDialogRequest& request) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable_any given;
    std::optional<bool> ok;
  };
  // Shared with the callback, because a stop can end the wait before the user answers; a late
  // answer then still writes to live memory.
  auto answer = std::make_shared<Answer>();
  app.rt.dialogs().message(request, [answer](bool ok) {
    std::lock_guard lock(answer->mutex);
    answer->ok = ok;
    answer->given.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  // The predicate is tested before sleeping, so an answer given before this line is not lost. A
  // stop request wakes the wait as well.
  answer->given.wait(lock, app.update_work.stop.get_token(),
                     [&] { return answer->ok.has_value(); });
  // A wait ended by a stop without an answer counts as the second button.
  return answer->ok.value_or(false);
}

void show_failure_dialog(App& app, std::string_view title_key) {
  if (ask(app, failure_dialog_request(app.ENGLISH_UI.load(), title_key))) open_download_page(app);
}

// What a check has made ready. A build is set only for a package, and run_update_check words the
// notice by that.
struct Prepared {
  std::string version;  // the new application version, or the running one for a package
  std::optional<uint64_t> build;
  std::string notes;
};

// The web interface package step; none when no newer package was made ready, for whatever
// reason.
std::optional<Prepared> try_ui_package(App& app, const std::string& version) {
  if (!app.updates.ui_package) return std::nullopt;
  auto result = app.updates.ui_package(app, app.updater, version, app_data_path(app, "ui"));
  // Both a failed step and an empty offer end here, so a user who asked sees the "latest" notice
  // and no failure dialog.
  if (!result || !*result) return std::nullopt;
  return Prepared{version, (*result)->build, (*result)->notes};
}

}  // namespace

runtime::MessageDialogRequest failure_dialog_request(bool english, std::string_view title_key) {
  runtime::MessageDialogRequest r;
  r.title = std::string(tr(english, title_key));
  r.message = english ? std::string("Try again later, or download the latest version from ") +
                            DOWNLOAD_PAGE + "."
                      : std::string("请稍后再试，或前往 ") + DOWNLOAD_PAGE + " 下载最新版本。";
  // The first button must be the one that leads to the page, since show_failure_dialog opens it
  // when ask returns true.
  r.ok_label = std::string(tr(english, "前往下载页"));
  r.cancel_label = english ? "OK" : "好";
  return r;
}

// Expects UPDATE_CHECK_LOCK to be held, as update_check_thread does. Automatic checks stay silent
// about failures and about being up to date; a newly prepared update is announced in either case.
void run_update_check(App& app, bool user_initiated) {
  PreparedNotice& PREPARED_NOTICE = app.update_state.PREPARED_NOTICE;
  std::optional<UpdateNotice> earlier;
  {
    std::lock_guard lock(PREPARED_NOTICE.mutex);
    // Copied out, so that the notice is delivered with the mutex free.
    earlier = PREPARED_NOTICE.notice;
  }
  if (earlier) {
    if (user_initiated) deliver_update_notice(app, *earlier);
    return;
  }

  const std::string version = app.ctx.package.version.text();
  std::optional<Prepared> prepared;
  // Three outcomes: an error, an empty value when there is no new release, or the release to
  // download.
  auto release = check_app_update(app);
  if (!release) {
    // A release this installation cannot take: the user gets it from the download page.
    if (user_initiated)
      show_failure_dialog(
          app, release.error_kind() == ErrorKind::ReadOnly ? "更新失败" : "无法检查更新");
    return;
  }
  if (*release) {
    const AppRelease& found = **release;
    auto archive = download_release(found.updater, found.release, app.update_work.stop.get_token());
    // Failing to fetch or to keep the archive ends the check without a notice, so a later check
    // starts over.
    if (!archive || !keep_downloaded_release(app, found, std::move(*archive))) {
      if (user_initiated) show_failure_dialog(app, "更新失败");
      return;
    }
    prepared = Prepared{found.release.version_text, std::nullopt, found.release.notes.value_or("")};
  } else {
    prepared = try_ui_package(app, version);
    if (!prepared) {
      if (user_initiated)
        deliver_update_notice(
            app, make_notice("latest", running_version_text(version, active_ui_package(app)),
                             std::nullopt));
      return;
    }
  }

  // A package gives, say, build 12 with the running version "0.1.8"; an application release gives
  // a null build with its new version.
  nlohmann::json record = {
      {"build", prepared->build ? nlohmann::json(*prepared->build) : nlohmann::json(nullptr)},
      {"notes", prepared->notes},
      {"version", prepared->version}};
  (void)write_json_file(app_data_path(app, "update.json"), record);
  UpdateNotice notice = make_notice(
      "ready",
      prepared->build ? package_version_text(version, *prepared->build) : prepared->version,
      prepared->notes);
  {
    std::lock_guard lock(PREPARED_NOTICE.mutex);
    PREPARED_NOTICE.notice = notice;
  }
  deliver_update_notice(app, notice);
}

void update_check_thread(App& app, bool user_initiated, std::stop_token stop) {
  UpdateWork& work = app.update_work;
  for (;;) {
    {
      std::lock_guard check(app.update_state.UPDATE_CHECK_LOCK);
      run_update_check(app, user_initiated);
    }
    std::lock_guard lock(work.mutex);
    // The waiting mark is read and checking is cleared under one lock. A user's request therefore
    // either is seen here or finds checking false and starts its own thread; with two separate
    // locks it could be lost in between.
    if (!work.user_waiting || stop.stop_requested()) {
      work.user_waiting = false;
      work.checking = false;
      return;
    }
    // The requests that waited meanwhile are answered by one check of their own.
    work.user_waiting = false;
    // If the user asks twice during an automatic check, one more round runs, and it reports its
    // result as a user's check.
    user_initiated = true;
  }
}

unsigned waiting_update_checks(App& app) {
  std::lock_guard lock(app.update_work.mutex);
  return app.update_work.user_waiting ? 1 : 0;
}

void spawn_update_check(App& app, bool user_initiated) {
  UpdateWork& work = app.update_work;
  {
    std::lock_guard lock(work.mutex);
    if (work.checking) {
      // An automatic request is dropped; a user's waits, joining any that waits already.
      if (user_initiated) work.user_waiting = true;
      return;
    }
    // Claimed before the thread exists, so that two callers at the same moment cannot both start
    // one.
    work.checking = true;
  }
  const bool started = spawn_update_thread(work, [&app, user_initiated](std::stop_token stop) {
    update_check_thread(app, user_initiated, std::move(stop));
  });
  // Without giving the claim back, later requests would take the thread that never started for a
  // running check.
  if (!started) {
    std::lock_guard lock(work.mutex);
    work.checking = false;
  }
}

void first_update_check_thread(App& app) {
  // The setting is read when the timer fires, so switching it takes effect without arming the
  // timer again.
  if (auto_update_enabled(app)) spawn_update_check(app, false);
}

void daily_update_check_thread(App& app) {
  if (auto_update_enabled(app)) spawn_update_check(app, false);
}

void start_first_update_check(App& app) {
  keep(app, &ScheduledChecks::first,
       app.rt.timers().after(FIRST_CHECK_DELAY, [&app] { first_update_check_thread(app); }));
}

void start_daily_update_checks(App& app) {
  keep(app, &ScheduledChecks::daily,
       app.rt.timers().every(DAILY_CHECK_PERIOD, [&app] { daily_update_check_thread(app); }));
}

// Stops future checks only; one already running is not touched here.
void stop_update_timers(App& app) {
  ScheduledChecks& scheduled = app.update_state.scheduled;
  std::lock_guard lock(scheduled.mutex);
  scheduled.first.cancel();
  scheduled.daily.cancel();
}

bool auto_update_enabled(App& app) {
  return lock_state(app)->settings.auto_update;
}

}  // namespace veldra_desktop
