// The child-process facility: start a program with piped stdin/stdout/stderr (no shell),
// read its output events in order, write to its stdin, kill it. Real in both backends.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "runtime/result.hpp"

namespace veldra_desktop::runtime {

struct ProcessEvent {
  enum class Kind { Stdout, Stderr, Terminated };
  Kind kind = Kind::Stdout;
  std::string data;         // Stdout, Stderr: the bytes as read
  std::optional<int> code;  // Terminated: exit code, none when killed by a signal
  std::optional<int> signal;
};

class TaskPool;

// The events of one child, in order. Either read them blocking with recv(), or hand them
// to consume(): a task on the pool then runs the handler for each event in order, never two
// at once, without holding a worker while no event waits; the handler gets nullptr when
// the channel has closed. A handler returning false ends the consumption (no nullptr call,
// later events are dropped). Use one of the two per channel, and consume() at most once:
// mixing recv() and consume() is not supported. Hold the channel in a shared_ptr when
// consuming, so pending tasks keep it alive.
class ProcessEvents : public std::enable_shared_from_this<ProcessEvents> {
 public:
  void push(ProcessEvent event);
  void close();
  // nullopt once the channel is closed and empty.
  std::optional<ProcessEvent> recv();
  void consume(TaskPool& pool, std::function<bool(const ProcessEvent*)> handler);

 private:
  void schedule_locked();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ProcessEvent> queue_;
  bool closed_ = false;
  TaskPool* pool_ = nullptr;
  std::function<bool(const ProcessEvent*)> handler_;
  bool draining_ = false;
  bool finished_ = false;
};

// Dropping the last ChildPtr closes the stdin pipe; it does not stop the process.
class Child {
 public:
  virtual ~Child() = default;
  virtual pid_t pid() const = 0;
  // Writes all bytes; false on any error (closed pipe, ended process).
  virtual bool write_stdin(const std::string& bytes) = 0;
  // Closes the stdin pipe.
  virtual void close_stdin() = 0;
  // SIGKILL, unless the process has already been reaped.
  virtual Status kill() = 0;
};

using ChildPtr = std::shared_ptr<Child>;

struct Spawned {
  ChildPtr child;
  std::shared_ptr<ProcessEvents> events;
};

// Starts program (an absolute path) with args. Events: output pieces in the order read, then
// Terminated once both pipes are closed and the process is reaped, then the channel closes.
// A program that is missing or not executable gives the error at once (strerror text).
Result<Spawned> spawn_process(const std::filesystem::path& program,
                              const std::vector<std::string>& args);

}  // namespace veldra_desktop::runtime
