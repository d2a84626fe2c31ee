// Timed work: run a task after a delay, or every period, on the one timer thread; cancel it
// through its handle; at exit run the pending tasks at once in due order, or drop them.
//
// Tasks run one at a time, in due order (ties in the order scheduled), on the timer thread.
// A task may block briefly (kill a process, write a small file); longer work belongs on the
// task pool, so it does not delay the tasks due after it. No lock of Timers is held while a
// task runs: a task may schedule, cancel (itself too) and spawn freely.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace veldra_desktop::runtime {

// The time source of a Timers: the steady clock, or a clock the tests move by hand.
class TimerClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~TimerClock() = default;
  virtual time_point now() = 0;
  // Blocks on cv (under lock) until it is notified or deadline has come on this clock;
  // may return early. No deadline: until notified.
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    const time_point* deadline) = 0;
  // Timers calls this once: wake() notifies the timer thread that now() has moved.
  virtual void attach(std::function<void()> wake) { (void)wake; }
};

// A clock that moves only when advance() is called.
class ManualClock final : public TimerClock {
 public:
  time_point now() override;
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            const time_point* deadline) override;
  void attach(std::function<void()> wake) override;
  void advance(std::chrono::milliseconds by);

 private:
  std::mutex mutex_;
  time_point now_{};
  std::function<void()> wake_;
};

enum class ShutdownMode {
  RunPending,   // every pending one-shot task runs now, in due order; periodic ones stop
  DropPending,  // nothing pending runs any more
};

struct TimerCore;

class TimerHandle {
 public:
  TimerHandle() = default;  // refers to nothing; cancel() gives false
  // Stops the task: true when a run that would have happened will not (a one-shot task that
  // has not started, or a periodic one that would run again, also when called from inside
  // that task). False once a one-shot task has started, after shutdown, or when it was
  // cancelled already. Safe from any thread, after Timers is gone too; never waits.
  bool cancel();
  // False for a handle that refers to nothing (also a task refused after shutdown).
  explicit operator bool() const { return core_ != nullptr; }

 private:
  friend class Timers;
  TimerHandle(std::shared_ptr<TimerCore> core, std::uint64_t id)
      : core_(std::move(core)), id_(id) {}
  std::shared_ptr<TimerCore> core_;
  std::uint64_t id_ = 0;
};

class Timers {
 public:
  Timers();  // the steady clock
  // A clock of the caller's; null: the steady clock too.
  explicit Timers(std::unique_ptr<TimerClock> clock);
  ~Timers();  // shutdown(DropPending); must not run on the timer thread
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // Runs task once, delay from now. After shutdown has begun, nothing is scheduled (the
  // task is dropped and the handle refers to nothing).
  TimerHandle after(std::chrono::milliseconds delay, std::function<void()> task);
  // Runs task every period, the first time one period from now; each next run is one
  // period after the previous run ended. A period below 1 ms counts as 1 ms.
  TimerHandle every(std::chrono::milliseconds period, std::function<void()> task);

  // Ends the timers and joins the timer thread (a task running meanwhile finishes first).
  // Called from a task, it ends the timers without the join (the destructor joins). The
  // first call decides the mode; later calls only wait. Tasks scheduled by tasks running
  // during the shutdown are dropped.
  void shutdown(ShutdownMode mode);

  // How many tasks wait for their time (a task running now is not counted).
  std::size_t pending() const;

 private:
  TimerHandle schedule(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                       std::function<void()> task);
  void work();
  std::unique_ptr<TimerClock> clock_;
  std::shared_ptr<TimerCore> core_;
  std::mutex join_mutex_;
  std::thread thread_;
};

}  // namespace veldra_desktop::runtime
