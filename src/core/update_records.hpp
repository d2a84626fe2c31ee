// The update machinery's process-wide values, one application's each (held by the App);
// the functions over them are in update/.
//
// Lock order: UPDATE_CHECK_LOCK (held for a whole check), then PREPARED_NOTICE or
// PENDING_APP_INSTALL (each only to read or replace), or PENDING_NOTICES and then the shared
// state; UI_STATE_LOCK comes after UPDATE_CHECK_LOCK and is never held with the state lock.
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "runtime/timers.hpp"

namespace veldra_desktop {

// {"kind": "new" | "ready" | "latest", "version": …, "notes": …}
using UpdateNotice = nlohmann::json;

// The "ready" notice once a check of this run has prepared an update; never cleared.
struct PreparedNotice {
  std::mutex mutex;
  std::optional<UpdateNotice> notice;
};

// Notices waiting for a main window whose page has reported its state.
struct PendingNotices {
  std::mutex mutex;
  std::vector<UpdateNotice> queue;  // in arrival order
};

// The automatic checks' timers: the first one after the first page report, the daily one.
struct ScheduledChecks {
  std::mutex mutex;
  runtime::TimerHandle first, daily;
};

struct UpdateRecords {
  std::mutex UPDATE_CHECK_LOCK;
  PreparedNotice PREPARED_NOTICE;
  PendingNotices PENDING_NOTICES;
  ScheduledChecks scheduled;
  // Every read-modify-write of the package state file "state.json".
  std::mutex UI_STATE_LOCK;
};

}  // namespace veldra_desktop
