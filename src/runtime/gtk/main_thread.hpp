// Runs work on the GTK main thread for callers on any thread. Callers on the main thread run
// inline; others queue an idle source on the default context and wait. Once the loop has
// ended (or quit was requested), waiting callers are released with "event loop has ended".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "runtime/result.hpp"

namespace veldra_desktop::runtime::gtk {

inline constexpr const char* LOOP_ENDED_TEXT = "event loop has ended";

class MainThread : public std::enable_shared_from_this<MainThread> {
 public:
  MainThread() : main_id_(std::this_thread::get_id()) {}

  bool is_current() const { return std::this_thread::get_id() == main_id_; }
  // Queues fn on the default main context; it never runs inline, and is dropped once ended
  // (false when it already was). Hold this object in a shared_ptr.
  bool post(std::function<void()> fn);
  // From another thread: runs fn there and waits. False when the loop ended before fn ran.
  bool run_and_wait(std::function<void()> fn);
  // Releases every waiting caller; later calls fail at once.
  void end();
  bool ended() const;

  // A waiter that end() wakes; nullopt when already ended.
  std::optional<uint64_t> enroll(std::function<void()> on_end);
  void withdraw(uint64_t id);

 private:
  const std::thread::id main_id_;
  mutable std::mutex mutex_;
  bool ended_ = false;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::function<void()>> waiters_;
};

using MainThreadPtr = std::shared_ptr<MainThread>;

// fn() on the main thread: inline there, marshalled and awaited elsewhere. R is a Result or
// Status, so an ended loop turns into an error value.
template <class F>
auto call_on_main(MainThread& main, F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (main.is_current()) return fn();
  std::optional<R> out;
  if (!main.run_and_wait([&] { out.emplace(fn()); })) return R(fail(LOOP_ENDED_TEXT));
  return std::move(*out);
}

}  // namespace veldra_desktop::runtime::gtk
