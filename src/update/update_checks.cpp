#include "update/update_checks.hpp"

#include <atomic>
#include <future>
#include <memory>

#include "main/app.hpp"
#include "main/data_files.hpp"
#include "main/state.hpp"
#include "main/texts.hpp"
#include "runtime/json_text.hpp"
#include "update/app_update.hpp"
#include "update/download_page.hpp"
#include "update/ui_package.hpp"
#include "update/update_threads.hpp"

namespace veldra_desktop {

std::mutex UPDATE_CHECK_LOCK;
PreparedNotice PREPARED_NOTICE;

namespace {

using nlohmann::json;

std::atomic<unsigned> WAITING_CHECKS{0};

struct ScheduledChecks {
  std::mutex mutex;
  runtime::TimerHandle first, daily;
};
ScheduledChecks SCHEDULED;

void keep(runtime::TimerHandle ScheduledChecks::*slot, runtime::TimerHandle handle) {
  std::lock_guard lock(SCHEDULED.mutex);
  (SCHEDULED.*slot).cancel();
  SCHEDULED.*slot = std::move(handle);
}

// Shows a message dialog and waits on this check thread (not a pool worker) for the answer:
// true for the first button. The check keeps its lock meanwhile, as a check must.
bool ask(App& app, const runtime::MessageDialogRequest& request) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  app.rt.dialogs().message(request, [answer](bool ok) { answer->set_value(ok); });
  return result.get();
}

void show_failure_dialog(App& app, std::string_view title_key) {
  if (ask(app, failure_dialog_request(title_key))) open_download_page(app);
}

struct Prepared {
  std::string version;  // the new application version, or the running one for a package
  std::optional<uint64_t> build;
  std::string notes;
};

// The web interface package step; none when no newer package was made ready, for whatever
// reason.
std::optional<Prepared> try_ui_package(App& app, const std::string& version) {
  if (!app.updates.ui_package) return std::nullopt;
  json cfg = nullptr;
  const json& plugins = app.ctx.config.plugin_settings;
  if (plugins.is_object())
    if (auto it = plugins.find("updater"); it != plugins.end()) cfg = *it;
  bool insecure = false;
  json endpoints = json::array();
  if (cfg.is_object()) {
    auto flag = cfg.find("dangerousInsecureTransportProtocol");
    if (flag != cfg.end() && flag->is_boolean()) insecure = flag->get<bool>();
    auto list = cfg.find("uiEndpoints");
    if (list != cfg.end() && list->is_array()) endpoints = *list;
  }
  auto result =
      app.updates.ui_package(app, endpoints, insecure, version, app_data_path(app, "ui"), cfg);
  if (!result || !*result) return std::nullopt;
  return Prepared{version, (*result)->build, (*result)->notes};
}

}  // namespace

runtime::MessageDialogRequest failure_dialog_request(std::string_view title_key) {
  const bool english = ENGLISH_UI.load();
  runtime::MessageDialogRequest r;
  r.title = std::string(tr(title_key));
  r.message = english ? std::string("Try again later, or download the latest version from ") +
                            DOWNLOAD_PAGE + "."
                      : std::string("请稍后再试，或前往 ") + DOWNLOAD_PAGE + " 下载最新版本。";
  r.ok_label = std::string(tr("前往下载页"));
  r.cancel_label = english ? "OK" : "好";
  return r;
}

void run_update_check(App& app, bool user_initiated) {
  std::optional<UpdateNotice> earlier;
  {
    std::lock_guard lock(PREPARED_NOTICE.mutex);
    earlier = PREPARED_NOTICE.notice;
  }
  if (earlier) {
    if (user_initiated) deliver_update_notice(app, *earlier);
    return;
  }

  const std::string version = app.ctx.package.version.text();
  std::optional<Prepared> prepared;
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
    auto archive = download_release(found.updater, found.release);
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

  json record = {{"build", prepared->build ? json(*prepared->build) : json(nullptr)},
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

void update_check_thread(App& app, bool user_initiated) {
  std::unique_lock lock(UPDATE_CHECK_LOCK, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (!user_initiated) return;
    ++WAITING_CHECKS;
    lock.lock();
    --WAITING_CHECKS;
  }
  run_update_check(app, user_initiated);
}

unsigned waiting_update_checks() {
  return WAITING_CHECKS.load();
}

void spawn_update_check(App& app, bool user_initiated) {
  spawn_update_thread([&app, user_initiated] { update_check_thread(app, user_initiated); });
}

void first_update_check_thread(App& app) {
  if (auto_update_enabled(app)) spawn_update_check(app, false);
}

void daily_update_check_thread(App& app) {
  if (auto_update_enabled(app)) spawn_update_check(app, false);
}

void start_first_update_check(App& app) {
  keep(&ScheduledChecks::first,
       app.rt.timers().after(FIRST_CHECK_DELAY, [&app] { first_update_check_thread(app); }));
}

void start_daily_update_checks(App& app) {
  keep(&ScheduledChecks::daily,
       app.rt.timers().every(DAILY_CHECK_PERIOD, [&app] { daily_update_check_thread(app); }));
}

void stop_update_timers() {
  std::lock_guard lock(SCHEDULED.mutex);
  SCHEDULED.first.cancel();
  SCHEDULED.daily.cancel();
}

bool auto_update_enabled(App& app) {
  std::string text;
  {
    auto state = lock_state(app);
    auto it = state->web_storage.find("veldra-settings");
    if (it == state->web_storage.end() || !it->second.is_string()) return true;
    text = it->second.get<std::string>();
  }
  const json settings = runtime::parse_json(text);
  if (!settings.is_object()) return true;
  auto value = settings.find("autoUpdate");
  return !(value != settings.end() && value->is_boolean() && !value->get<bool>());
}

}  // namespace veldra_desktop
