// Update checks: one at a time, automatic ones 3 s after the first page report and every
// 24 hours while the user's "autoUpdate" allows them, user-initiated ones on request. A check
// looks for an application release first and, only when there is none, for a newer web
// interface package; what it prepares is recorded in "update.json" and announced to the
// pages. Failures of user-initiated checks are shown in a dialog; automatic checks fail
// silently.
//
// The check lock, the prepared notice and the timers are the App's (core/update_records.hpp,
// which gives the lock order); UPDATE_CHECK_LOCK is held for a whole check, the dialog
// included.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "runtime/dialogs.hpp"
#include "update/update_notices.hpp"

namespace veldra_desktop {

struct App;

inline constexpr auto FIRST_CHECK_DELAY = std::chrono::seconds(3);
inline constexpr auto DAILY_CHECK_PERIOD = std::chrono::hours(24);

// Starts update_check_thread on a thread of the update work and returns at once. While a
// check runs, an automatic request is dropped and a user's waits, with no thread of its
// own: every user request made meanwhile is answered by one check that follows.
void spawn_update_check(App& app, bool user_initiated);

// Runs the check under UPDATE_CHECK_LOCK, then the one that waited, if any.
void update_check_thread(App& app, bool user_initiated, std::stop_token stop);
// 1 while user requests wait for the running check, else 0.
unsigned waiting_update_checks(App& app);
void run_update_check(App& app, bool user_initiated);

// The timed bodies: an automatic check when the user's setting allows it.
void first_update_check_thread(App& app);
void daily_update_check_thread(App& app);
// Schedule them: the first once, FIRST_CHECK_DELAY from now; the daily one every
// DAILY_CHECK_PERIOD from now on.
void start_first_update_check(App& app);
void start_daily_update_checks(App& app);
// At exit: no automatic check starts any more.
void stop_update_timers(App& app);

// False only when "veldra-settings" holds JSON whose "autoUpdate" is the boolean false.
bool auto_update_enabled(App& app);

// The failure dialog of a user-initiated check, titled by its key ("无法检查更新" or "更新失败").
runtime::MessageDialogRequest failure_dialog_request(bool english, std::string_view title_key);

}  // namespace veldra_desktop
