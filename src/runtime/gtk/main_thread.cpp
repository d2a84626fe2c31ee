#include "runtime/gtk/main_thread.hpp"

#include <glib.h>

namespace veldra_desktop::runtime::gtk {
namespace {

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void attach_idle(std::function<void()> fn) {
  // An explicit source, not g_main_context_invoke: that would run fn on the calling thread
  // whenever the main loop is not iterating at the moment.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

enum class CallState { Queued, Running, Done, Cancelled };

struct Call {
  std::mutex mutex;
  std::condition_variable cv;
  CallState state = CallState::Queued;
  std::function<void()> fn;
};

}  // namespace

bool MainThread::post(std::function<void()> fn) {
  if (ended()) return false;
  attach_idle([weak = weak_from_this(), fn = std::move(fn)] {
    auto self = weak.lock();
    if (self && !self->ended()) fn();
  });
  return true;
}

bool MainThread::run_and_wait(std::function<void()> fn) {
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  auto id = enroll([call] {
    std::lock_guard lock(call->mutex);
    if (call->state == CallState::Queued) call->state = CallState::Cancelled;
    call->cv.notify_all();
  });
  if (!id) return false;
  attach_idle([call] {
    {
      std::lock_guard lock(call->mutex);
      if (call->state != CallState::Queued) return;
      call->state = CallState::Running;
    }
    call->fn();
    std::lock_guard lock(call->mutex);
    call->state = CallState::Done;
    call->cv.notify_all();
  });
  bool done = false;
  {
    std::unique_lock lock(call->mutex);
    call->cv.wait(lock, [&] {
      return call->state == CallState::Done || call->state == CallState::Cancelled;
    });
    done = call->state == CallState::Done;
  }
  withdraw(*id);
  return done;
}

void MainThread::end() {
  std::map<uint64_t, std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    waiters.swap(waiters_);
  }
  for (auto& [id, wake] : waiters) wake();
}

bool MainThread::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::optional<uint64_t> MainThread::enroll(std::function<void()> on_end) {
  std::lock_guard lock(mutex_);
  if (ended_) return std::nullopt;
  uint64_t id = next_id_++;
  waiters_.emplace(id, std::move(on_end));
  return id;
}

void MainThread::withdraw(uint64_t id) {
  std::lock_guard lock(mutex_);
  waiters_.erase(id);
}

}  // namespace veldra_desktop::runtime::gtk
