// POSIX children: posix_spawn with three pipes and one reader thread per child.
#include "runtime/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/spawn_setup.hpp"
#include "runtime/task_pool.hpp"

extern char** environ;

namespace veldra_desktop::runtime {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// With 0-2 closed in our process a new descriptor could land there, and the child's dup2
// steps would then overwrite one another (or our own output would go into it).
Status move_above_stdio(Fd& fd) {
  if (fd.get() >= 3) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(os_error_text(errno));
  fd = Fd(moved);
  return {};
}

Status make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  for (Fd* end : {&read_end, &write_end}) {
    if (Status moved = move_above_stdio(*end); !moved) return moved;
  }
  return {};
}

std::atomic<std::size_t> LARGEST_QUEUE{0};
std::atomic<std::size_t> READERS_RUNNING{0};

void note_queue_size(std::size_t bytes) {
  std::size_t seen = LARGEST_QUEUE.load();
  while (bytes > seen && !LARGEST_QUEUE.compare_exchange_weak(seen, bytes)) {
  }
}

// posix_spawn reports exec failures too, but only after the pipes are made; checking first
// gives the common errors without any work, in the words execve would use.
Status check_executable(const std::filesystem::path& program) {
  if (!program.is_absolute()) return fail("program path is not absolute: " + program.string());
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EACCES));
  if (::access(program.c_str(), X_OK) != 0) return fail(os_error_text(errno));
  return {};
}

struct ChildState {
  explicit ChildState(pid_t p) : pid(p) {}
  const pid_t pid;
  std::mutex mutex;  // guards reaped, and is held across kill() so the pid cannot be reused
  bool reaped = false;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Waits until the pipe takes more; false once the deadline has passed.
bool wait_writable(int fd, const Deadline& deadline) {
  for (;;) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<int>(left.count());
    }
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, wait_ms);
    if (n > 0) return true;  // writable, or an error the write itself will report
    if (n < 0 && errno != EINTR) return false;
  }
}

// Writes everything to a pipe (non-blocking, so a deadline can end the wait) without letting
// SIGPIPE end the process: the signal is blocked on this thread for the write and a pending
// one of ours is taken back afterwards. timed_out tells a deadline from a broken pipe.
bool write_all(int fd, const std::string& bytes, const Deadline& deadline, bool& timed_out) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  bool ok = true;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (wait_writable(fd, deadline)) continue;
        timed_out = true;
        ok = false;
        break;
      }
      if (errno == EPIPE && !was_pending) {
        const timespec zero{};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return ok;
}

class PosixChild final : public Child {
 public:
  PosixChild(std::shared_ptr<ChildState> state, Fd stdin_fd)
      : state_(std::move(state)), stdin_(std::move(stdin_fd)) {}
  ~PosixChild() override { close_stdin(); }

  pid_t pid() const override { return state_->pid; }

  bool write_stdin(const std::string& bytes) override { return write(bytes, std::nullopt); }

  bool write_stdin_within(const std::string& bytes, std::chrono::milliseconds bound) override {
    return write(bytes, std::chrono::steady_clock::now() + bound);
  }

  void close_stdin() override {
    std::lock_guard lock(stdin_mutex_);
    stdin_.reset();
  }

  bool write(const std::string& bytes, const Deadline& deadline) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->reaped) return false;
    }
    std::unique_lock lock(stdin_mutex_, std::defer_lock);
    if (!deadline) {
      lock.lock();
    } else if (!lock.try_lock_until(*deadline)) {
      return false;  // another write holds the pipe; this one is not begun
    }
    if (stdin_.get() < 0 || stalled_) return false;
    bool timed_out = false;
    const bool ok = write_all(stdin_.get(), bytes, deadline, timed_out);
    if (timed_out) stalled_ = true;
    return ok;
  }

  Status kill() override {
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return {};
    // Not yet reaped, so the group of that number is still the child's own. The group may be
    // gone when the child left it; the child itself is signalled either way.
    (void)::killpg(state_->pid, SIGKILL);
    if (::kill(state_->pid, SIGKILL) != 0) return fail(os_error_text(errno));
    return {};
  }

 private:
  std::shared_ptr<ChildState> state_;
  std::timed_mutex stdin_mutex_;  // one writer at a time, so pieces never interleave
  Fd stdin_;
  bool stalled_ = false;  // a write ran out of time: the pipe may hold part of it
};

// Waits for the child's end without reaping, then reaps under the mutex: kill() either runs
// before (the pid is still ours, a zombie at worst) or sees reaped.
ProcessEvent reap(ChildState& state) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state.pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  ProcessEvent done;
  done.kind = ProcessEvent::Kind::Terminated;
  std::lock_guard lock(state.mutex);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(state.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  state.reaped = true;
  if (r == state.pid) {
    if (WIFEXITED(status)) done.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) done.signal = WTERMSIG(status);
  }
  // r < 0 (ECHILD: reaped elsewhere, SIGCHLD ignored): the outcome is unknown.
  return done;
}

void read_until_exit(const std::shared_ptr<ChildState>& state, Fd out, Fd err, int room,
                     const std::shared_ptr<ProcessEvents>& events) {
  std::string buf(OUTPUT_READ_SIZE, '\0');
  // The child's own end counts too: helpers it started may hold its pipes open for long.
  Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, state->pid, 0)));
  int pipes[2] = {out.get(), err.get()};
  const ProcessEvent::Kind kinds[2] = {ProcessEvent::Kind::Stdout, ProcessEvent::Kind::Stderr};
  int open = 2;
  std::optional<ProcessEvent> done;  // the child has ended (and is reaped)
  while (open > 0) {
    // While the channel is full only the child's end and the room signal are watched, so
    // a child that ends is reaped even when nobody takes its output.
    const bool full = events->full();
    pollfd fds[4];
    nfds_t count = 0;
    int pipe_at[2] = {-1, -1};
    int exit_at = -1, room_at = -1;
    for (int i = 0; i < 2 && !full; ++i) {
      if (pipes[i] < 0) continue;
      pipe_at[i] = static_cast<int>(count);
      fds[count++] = {pipes[i], POLLIN, 0};
    }
    if (!done && exited.get() >= 0) {
      exit_at = static_cast<int>(count);
      fds[count++] = {exited.get(), POLLIN, 0};
    }
    if (full) {
      room_at = static_cast<int>(count);
      fds[count++] = {room, POLLIN, 0};
    }
    // Once the child has ended, read what its pipes still hold, then stop.
    if (::poll(fds, count, done && !full ? 0 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (room_at >= 0 && fds[room_at].revents != 0) {
      std::uint64_t value;
      (void)!::read(room, &value, sizeof value);
    }
    bool got = false;
    for (int i = 0; i < 2; ++i) {
      if (pipe_at[i] < 0 || fds[pipe_at[i]].revents == 0) continue;
      ssize_t n = ::read(pipes[i], buf.data(), buf.size());
      if (n > 0) {
        got = true;
        ProcessEvent event;
        event.kind = kinds[i];
        event.data.assign(buf.data(), static_cast<std::size_t>(n));
        events->push(std::move(event));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        pipes[i] = -1;  // end of file, or a pipe we can no longer read
        --open;
      }
    }
    if (done && !full && !got) break;
    if (exit_at >= 0 && fds[exit_at].revents != 0) done = reap(*state);
  }
  out.reset();
  err.reset();
  if (!done) done = reap(*state);
  events->push(std::move(*done));
  events->close();
}

}  // namespace

ProcessEvents::~ProcessEvents() {
  if (room_fd_ >= 0) ::close(room_fd_);
}

void ProcessEvents::push(ProcessEvent event) {
  std::lock_guard lock(mutex_);
  if (closed_ || finished_) return;
  using Kind = ProcessEvent::Kind;
  if ((event.kind == Kind::Stdout && discard_stdout_) ||
      (event.kind == Kind::Stderr && discard_stderr_))
    return;
  queued_ += event.data.size();
  note_queue_size(queued_);
  queue_.push_back(std::move(event));
  if (pool_) {
    schedule_locked();
  } else {
    cv_.notify_all();
  }
}

void ProcessEvents::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  if (pool_) {
    schedule_locked();
  } else {
    cv_.notify_all();
  }
}

std::optional<ProcessEvent> ProcessEvents::recv() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  ProcessEvent event = std::move(queue_.front());
  queue_.pop_front();
  taken_locked(event.data.size());
  return event;
}

void ProcessEvents::discard(ProcessEvent::Kind kind) {
  std::lock_guard lock(mutex_);
  if (kind == ProcessEvent::Kind::Stdout) discard_stdout_ = true;
  if (kind == ProcessEvent::Kind::Stderr) discard_stderr_ = true;
  std::size_t dropped = 0;
  std::erase_if(queue_, [&](const ProcessEvent& event) {
    if (event.kind != kind || kind == ProcessEvent::Kind::Terminated) return false;
    dropped += event.data.size();
    return true;
  });
  taken_locked(dropped);
}

std::size_t ProcessEvents::queued_bytes() {
  std::lock_guard lock(mutex_);
  return queued_;
}

void ProcessEvents::attach_room_signal(int eventfd) {
  std::lock_guard lock(mutex_);
  if (room_fd_ >= 0) ::close(room_fd_);
  room_fd_ = eventfd;
}

bool ProcessEvents::full() {
  std::lock_guard lock(mutex_);
  if (room_fd_ < 0 || finished_ || queued_ < OUTPUT_QUEUE_LIMIT) return false;
  reader_waiting_ = true;
  return true;
}

void ProcessEvents::taken_locked(std::size_t bytes) {
  queued_ -= bytes;
  if (!reader_waiting_ || (queued_ >= OUTPUT_QUEUE_LIMIT && !finished_)) return;
  reader_waiting_ = false;
  const std::uint64_t one = 1;
  (void)!::write(room_fd_, &one, sizeof one);
}

void ProcessEvents::consume(TaskPool& pool, std::function<bool(const ProcessEvent*)> handler) {
  std::lock_guard lock(mutex_);
  if (pool_) return;  // consumed already
  pool_ = pool.handle();
  handler_ = std::move(handler);
  schedule_locked();
}

// One drain task at a time runs the handler; it ends as soon as the queue is empty, and the
// next push starts a new one.
void ProcessEvents::schedule_locked() {
  if (draining_ || finished_) return;
  if (queue_.empty() && !closed_) return;
  draining_ = true;
  // A channel owned by a shared_ptr stays alive until the task is done with it.
  std::shared_ptr<ProcessEvents> keep = weak_from_this().lock();
  const bool taken = pool_->spawn([this, keep] {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        if (!closed_) {
          draining_ = false;
          return;
        }
        finished_ = true;
        draining_ = false;
        auto handler = std::move(handler_);
        handler_ = nullptr;
        lock.unlock();
        handler(nullptr);
        return;
      }
      ProcessEvent event = std::move(queue_.front());
      queue_.pop_front();
      taken_locked(event.data.size());
      lock.unlock();
      // handler_ is only replaced under draining_, which this task holds.
      const bool go_on = handler_(&event);
      lock.lock();
      if (!go_on) {
        finished_ = true;
        draining_ = false;
        queue_.clear();
        taken_locked(queued_);
        auto handler = std::move(handler_);
        handler_ = nullptr;
        lock.unlock();
        return;  // the handler (and what it holds) goes here, outside the lock
      }
    }
  });
  // The pool has ended (or gone) with the application: what comes now stays queued,
  // unhandled (the handler holds the application, which is going).
  if (!taken) draining_ = false;
}

std::size_t largest_output_queue() {
  return LARGEST_QUEUE.load();
}

std::size_t output_readers_running() {
  return READERS_RUNNING.load();
}

Result<Spawned> spawn_process(const std::filesystem::path& program,
                              const std::vector<std::string>& args) {
  if (Status usable = check_executable(program); !usable) return fail(usable.error());

  Fd room(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (room.get() < 0) return fail(os_error_text(errno));
  if (Status moved = move_above_stdio(room); !moved) return fail(moved.error());

  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  for (auto [r, w] : {std::pair{&in_read, &in_write}, std::pair{&out_read, &out_write},
                      std::pair{&err_read, &err_write}}) {
    if (Status made = make_pipe(*r, *w); !made) return fail(made.error());
  }

  SpawnSetup setup;
  if (int rc = prepare_spawn(setup, std::array{in_read.get(), out_write.get(), err_write.get()});
      rc != 0) {
    return fail(os_error_text(rc));
  }

  SpawnArgv argv(program, args);
  pid_t pid = -1;
  int rc =
      posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.argv.data(), environ);
  if (rc != 0) return fail(os_error_text(rc));

  // Only the child keeps its ends, so end of file and EPIPE reach us.
  in_read.reset();
  // Ours only (the child's end is a description of its own): writes can then be bounded.
  if (int flags = ::fcntl(in_write.get(), F_GETFL); flags >= 0)
    (void)::fcntl(in_write.get(), F_SETFL, flags | O_NONBLOCK);
  out_write.reset();
  err_write.reset();

  auto state = std::make_shared<ChildState>(pid);
  auto events = std::make_shared<ProcessEvents>();
  const int room_fd = room.release();
  events->attach_room_signal(room_fd);  // the channel owns it and outlives the reader's use
  auto child = std::make_shared<PosixChild>(state, std::move(in_write));
  const int out_fd = out_read.release();
  const int err_fd = err_read.release();
  ++READERS_RUNNING;
  spawn_thread([state, events, out_fd, err_fd, room_fd] {
    read_until_exit(state, Fd(out_fd), Fd(err_fd), room_fd, events);
    --READERS_RUNNING;
  });
  return Spawned{std::move(child), std::move(events)};
}

}  // namespace veldra_desktop::runtime
