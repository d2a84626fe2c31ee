// Hands work to the thread that runs an event loop, for callers on any thread. A backend
// gives one primitive, "queue this closure on the loop" (it must never run the closure
// inline); the rest is here. Callers on the loop thread run inline, others queue and wait.
// Once the loop has ended, waiting callers are released and later ones fail with
// "event loop has ended". Until a loop thread is claimed, every caller runs its work itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "runtime/result.hpp"

namespace veldra_desktop::runtime {

inline constexpr const char* LOOP_ENDED_TEXT = "event loop has ended";

class LoopHandoff : public std::enable_shared_from_this<LoopHandoff> {
 public:
  using Enqueue = std::function<void(std::function<void()>)>;

  // Hold this object in a shared_ptr: queued work finds it through a weak reference.
  explicit LoopHandoff(Enqueue enqueue) : enqueue_(std::move(enqueue)) {}

  // The calling thread runs the loop from now on.
  void claim() { loop_thread_ = std::this_thread::get_id(); }
  bool is_current() const { return loop_thread_.load() == std::this_thread::get_id(); }
  // On the loop thread, or no loop thread yet: work runs where it is asked for.
  bool runs_inline() const;

  // Queues fn on the loop; it never runs inline, and is dropped once ended (false when it
  // already was).
  bool post(std::function<void()> fn);
  // Inline where runs_inline(), else posted without waiting.
  void run_or_post(std::function<void()> fn);
  // From another thread: runs fn on the loop and waits. False when the loop ended first.
  bool run_and_wait(std::function<void()> fn);
  // Releases every waiting caller; later calls fail at once.
  void end();
  bool ended() const;

  // A waiter that end() wakes; nullopt when already ended.
  std::optional<uint64_t> enroll(std::function<void()> on_end);
  void withdraw(uint64_t id);
  // How many waiters have enrolled so far (each caller waiting for the loop is one).
  uint64_t enrolled() const;

 private:
  const Enqueue enqueue_;
  std::atomic<std::thread::id> loop_thread_{};
  mutable std::mutex mutex_;
  bool ended_ = false;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::function<void()>> waiters_;
};

using LoopHandoffPtr = std::shared_ptr<LoopHandoff>;

// fn() on the loop thread: inline there (or before there is one), handed over and awaited
// elsewhere. R is a Result or Status, so an ended loop turns into an error value.
template <class F>
auto call_on_loop(LoopHandoff& loop, F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (loop.runs_inline()) return fn();
  std::optional<R> out;
  if (!loop.run_and_wait([&] { out.emplace(fn()); })) return R(fail(LOOP_ENDED_TEXT));
  return std::move(*out);
}

}  // namespace veldra_desktop::runtime
