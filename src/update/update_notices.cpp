#include "update/update_notices.hpp"

#include "core/app.hpp"
#include "update/ui_package.hpp"

namespace veldra_desktop {

UpdateNotice make_notice(const std::string& kind, const std::string& version,
                         const std::optional<std::string>& notes) {
  UpdateNotice notice = {{"kind", kind}, {"version", version}};
  // Without notes the key is left out, not set to null.
  if (notes) notice["notes"] = *notes;
  return notice;
}

std::string package_version_text(const std::string& version, uint64_t build) {
  return version + " (" + std::to_string(build) + ")";
}

std::string running_version_text(const std::string& version,
                                 const std::optional<ActiveUiPackage>& active) {
  return active ? package_version_text(version, active->build) : version;
}

std::string update_notice_script(const UpdateNotice& notice) {
  // The notice is pushed to an array first, so it is kept even when the page has not yet defined
  // __veldraUpdate. Invalid UTF-8 in the notes is replaced, where dump would otherwise throw.
  return "(window.__veldraUpdates = window.__veldraUpdates || []).push(" +
         notice.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "); window.__veldraUpdate && window.__veldraUpdate()";
}

void deliver_update_notice(App& app, const UpdateNotice& notice) {
  PendingNotices& PENDING_NOTICES = app.update_state.PENDING_NOTICES;
  std::lock_guard pending(PENDING_NOTICES.mutex);
  std::optional<std::string> target;
  {
    auto state = lock_state(app);
    auto reported = [](const WindowEntry& e) { return !e.page_state.is_null(); };
    if (state->last_focused) {
      auto it = state->windows.find(*state->last_focused);
      if (it != state->windows.end() && reported(it->second)) target = it->first;
    }
    if (!target)
      for (const auto& [label, entry] : state->windows)
        if (reported(entry)) {
          target = label;
          break;
        }
  }
  if (target)
    if (auto window = app.rt.window(*target)) {
      window->eval(update_notice_script(notice));
      return;
    }
  PENDING_NOTICES.queue.push_back(notice);
}

void queue_update_notice(App& app, const UpdateNotice& notice) {
  PendingNotices& PENDING_NOTICES = app.update_state.PENDING_NOTICES;
  std::lock_guard pending(PENDING_NOTICES.mutex);
  PENDING_NOTICES.queue.push_back(notice);
}

void deliver_pending_notices(App& app, const runtime::WindowPtr& window) {
  PendingNotices& PENDING_NOTICES = app.update_state.PENDING_NOTICES;
  std::lock_guard pending(PENDING_NOTICES.mutex);
  for (const auto& notice : PENDING_NOTICES.queue) window->eval(update_notice_script(notice));
  PENDING_NOTICES.queue.clear();
}

}  // namespace veldra_desktop
