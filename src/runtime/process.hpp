// The child-process facility: start a program with piped stdin/stdout/stderr (no shell),
// read its output events in order, write to its stdin, kill it. Real in both backends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/result.hpp"
#include "runtime/task_pool.hpp"

namespace veldra_desktop::runtime {

struct ProcessEvent {
  enum class Kind { Stdout, Stderr, Terminated };
  Kind kind = Kind::Stdout;
  std::string data;         // Stdout, Stderr: the bytes as read
  std::optional<int> code;  // Terminated: exit code, none when killed by a signal
  std::optional<int> signal;
};

// What one channel queues at most: its reader stops reading the child once
// OUTPUT_QUEUE_LIMIT bytes of output wait, and reads at most OUTPUT_READ_SIZE per pipe
// before it looks again. A child writing faster than its events are taken then waits on its
// pipe instead of growing this process.
inline constexpr std::size_t OUTPUT_QUEUE_LIMIT = 4 * 1024 * 1024;
inline constexpr std::size_t OUTPUT_READ_SIZE = 64 * 1024;

// The events of one child, in order. Either read them blocking with recv(), or hand them
// to consume(): a task on the pool then runs the handler for each event in order, never two
// at once, without holding a worker while no event waits; the handler gets nullptr when
// the channel has closed. A handler returning false ends the consumption (no nullptr call,
// later events are dropped). Use one of the two per channel, and consume() at most once:
// mixing recv() and consume() is not supported. Hold the channel in a shared_ptr when
// consuming, so pending tasks keep it alive. A channel whose events nobody takes holds its
// child back once OUTPUT_QUEUE_LIMIT bytes wait, as a pipe nobody reads would.
class ProcessEvents : public std::enable_shared_from_this<ProcessEvents> {
 public:
  ProcessEvents() = default;
  ProcessEvents(const ProcessEvents&) = delete;
  ProcessEvents& operator=(const ProcessEvents&) = delete;
  ~ProcessEvents();

  void push(ProcessEvent event);
  void close();
  // nullopt once the channel is closed and empty.
  std::optional<ProcessEvent> recv();
  void consume(TaskPool& pool, std::function<bool(const ProcessEvent*)> handler);
  // Output of this kind is read and dropped from now on, what is queued of it included.
  void discard(ProcessEvent::Kind kind);
  // Output bytes queued and not yet taken.
  std::size_t queued_bytes();

  // The reader's side. full() is true while OUTPUT_QUEUE_LIMIT bytes or more wait to be
  // taken; the room signal (an eventfd the channel owns once attached) then becomes readable
  // as soon as there is room again. Without a room signal the channel is never full.
  void attach_room_signal(int eventfd);
  bool full();

 private:
  void schedule_locked();
  void taken_locked(std::size_t bytes);
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ProcessEvent> queue_;
  bool closed_ = false;
  // Set by consume(); a handle, as the reader may push after the pool has gone.
  std::optional<TaskPool::Handle> pool_;
  std::function<bool(const ProcessEvent*)> handler_;
  bool draining_ = false;
  bool finished_ = false;
  std::size_t queued_ = 0;  // data bytes in queue_
  bool discard_stdout_ = false, discard_stderr_ = false;
  int room_fd_ = -1;
  bool reader_waiting_ = false;  // full() said so; signal when room is made
};

// The most output bytes one channel has held queued at once, in this process.
std::size_t largest_output_queue();
// Reader threads of children that have not yet delivered their last event, in this process.
std::size_t output_readers_running();

// Dropping the last ChildPtr closes the stdin pipe; it does not stop the process.
class Child {
 public:
  virtual ~Child() = default;
  virtual pid_t pid() const = 0;
  // Writes all bytes; false on any error (closed pipe, ended process).
  virtual bool write_stdin(const std::string& bytes) = 0;
  // The same, giving up once bound has passed without the child taking all of it. A child
  // that let a write run out of time may hold part of it, so every later write fails at once.
  virtual bool write_stdin_within(const std::string& bytes, std::chrono::milliseconds bound) = 0;
  // Closes the stdin pipe.
  virtual void close_stdin() = 0;
  // SIGKILL to the child and to its process group (it starts as the leader of a group of its
  // own, so what it started goes too), unless the child has already been reaped.
  virtual Status kill() = 0;
};

using ChildPtr = std::shared_ptr<Child>;

struct Spawned {
  ChildPtr child;
  std::shared_ptr<ProcessEvents> events;
};

// Starts program (an absolute path) with args, as the leader of a new process group. Events:
// output pieces in the order read, then Terminated once both pipes are closed and the process
// is reaped, then the channel closes.
// A program that is missing or not executable gives the error at once (strerror text).
Result<Spawned> spawn_process(const std::filesystem::path& program,
                              const std::vector<std::string>& args);

}  // namespace veldra_desktop::runtime
