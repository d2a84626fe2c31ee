#include "runtime/loop_handoff.hpp"

#include <condition_variable>

namespace veldra_desktop::runtime {
namespace {

enum class CallState { Queued, Running, Done, Cancelled };

struct Call {
  std::mutex mutex;
  std::condition_variable cv;
  CallState state = CallState::Queued;
  std::function<void()> fn;
};

}  // namespace

bool LoopHandoff::runs_inline() const {
  const std::thread::id loop = loop_thread_.load();
  return loop == std::thread::id() || loop == std::this_thread::get_id();
}

bool LoopHandoff::post(std::function<void()> fn) {
  if (ended()) return false;
  // The weak reference keeps queued work from extending this object's life, and the second check
  // covers a loop that ended after queuing.
  enqueue_([weak = weak_from_this(), fn = std::move(fn)] {
    auto self = weak.lock();
    if (self && !self->ended()) fn();
  });
  return true;
}

void LoopHandoff::run_or_post(std::function<void()> fn) {
  if (runs_inline()) {
    fn();
  } else {
    post(std::move(fn));
  }
}

bool LoopHandoff::run_and_wait(std::function<void()> fn) {
  // Shared, because the queued closure may outlive this call.
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  auto id = enroll([call] {
    std::lock_guard lock(call->mutex);
    // Running work is not cancelled: it may use the caller's stack, so the caller waits for Done.
    if (call->state == CallState::Queued) call->state = CallState::Cancelled;
    call->cv.notify_all();
  });
  if (!id) return false;
  enqueue_([call] {
    {
      std::lock_guard lock(call->mutex);
      if (call->state != CallState::Queued) return;
      call->state = CallState::Running;
    }
    // Runs unlocked, so fn may call end(), whose wake function takes this same mutex.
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

void LoopHandoff::end() {
  std::map<uint64_t, std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    // Swapped out so the wake functions run without mutex_ held.
    waiters.swap(waiters_);
  }
  for (auto& [id, wake] : waiters) wake();
}

bool LoopHandoff::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::optional<uint64_t> LoopHandoff::enroll(std::function<void()> on_end) {
  std::lock_guard lock(mutex_);
  if (ended_) return std::nullopt;
  uint64_t id = next_id_++;
  waiters_.emplace(id, std::move(on_end));
  return id;
}

void LoopHandoff::withdraw(uint64_t id) {
  std::lock_guard lock(mutex_);
  // Erasing an id that end() already removed does nothing.
  waiters_.erase(id);
}

uint64_t LoopHandoff::enrolled() const {
  std::lock_guard lock(mutex_);
  return next_id_ - 1;
}

}  // namespace veldra_desktop::runtime
