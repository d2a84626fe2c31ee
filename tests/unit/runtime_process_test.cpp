/*
 * Runs real child processes, many of them short shell scripts, and checks what comes back through
 * their event channels. spawn_process gives a child handle for stdin and signals, and a channel
 * that a test either empties with recv or hands to consume, which calls a handler on a TaskPool.
 * recv marks the end with an empty result, the handler with a null pointer. Where timing matters,
 * the scripts wait on stdin or a named pipe, so the test decides when they go on. The consume
 * tests also push events by hand, without any child.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/process.hpp"
#include "runtime/task_pool.hpp"
#include "support/temp_dir.hpp"
#include "support/x11_tools.hpp"

namespace veldra_desktop::runtime {
namespace {

using namespace std::chrono_literals;
using Kind = ProcessEvent::Kind;

// The argument after the script becomes $0, so the extra ones start at $1. A failed spawn is
// recorded and gives an empty Spawned, which is why callers check child before they use it.
Spawned sh(const std::string& script, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"-c", script, "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto spawned = spawn_process("/bin/sh", args);
  if (!spawned) ADD_FAILURE() << spawned.error();
  return spawned ? *spawned : Spawned{};
}

// Blocks until the channel has closed and is empty, so a child that never ends would hang the test
// here.
std::vector<ProcessEvent> drain(ProcessEvents& events) {
  std::vector<ProcessEvent> all;
  while (auto event = events.recv()) all.push_back(std::move(*event));
  return all;
}

// How output is split into events depends on the timing of reads, so tests compare the joined text
// of a pipe and not single events.
std::string joined(const std::vector<ProcessEvent>& events, Kind kind) {
  std::string text;
  for (const auto& event : events) {
    if (event.kind == kind) text += event.data;
  }
  return text;
}

// Exactly one Terminated, and it is the last event.
const ProcessEvent& termination(const std::vector<ProcessEvent>& events) {
  // Gives the failure path something to return by reference. On success the reference points into
  // the caller's vector, so a result taken from a temporary has to be used within the same
  // statement.
  static const ProcessEvent none;
  int count = 0;
  for (const auto& event : events) count += event.kind == Kind::Terminated;
  EXPECT_EQ(count, 1);
  if (events.empty() || events.back().kind != Kind::Terminated) {
    ADD_FAILURE() << "the last event is not Terminated";
    return none;
  }
  return events.back();
}

TEST(ProcessTest, OutputArrivesInTheOrderWritten) {
  // Each step waits for a line on stdin, so the order across the two pipes is fixed.
  auto spawned = sh("printf out1; read a; printf err1 >&2; read b; printf out2; exit 3");
  ASSERT_TRUE(spawned.child);
  auto& events = *spawned.events;

  // The child is now blocked in its first read, so nothing but out1 can be in the channel.
  auto first = events.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, Kind::Stdout);
  EXPECT_EQ(first->data, "out1");

  // The newline matters: the shell's read goes on waiting until it has a complete line.
  ASSERT_TRUE(spawned.child->write_stdin("go\n"));
  auto second = events.recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, Kind::Stderr);
  EXPECT_EQ(second->data, "err1");

  ASSERT_TRUE(spawned.child->write_stdin("go\n"));
  auto rest = drain(events);
  EXPECT_EQ(joined(rest, Kind::Stdout), "out2");
  EXPECT_EQ(joined(rest, Kind::Stderr), "");
  const auto& end = termination(rest);
  EXPECT_EQ(end.code, 3);
  EXPECT_FALSE(end.signal);
  EXPECT_FALSE(events.recv()) << "a closed channel stays closed";
}

// Both outputs are larger than a pipe holds by default, so a reader that finished one pipe before
// starting the other would leave the child stuck. The order between the pipes is not checked, just
// the text within each.
TEST(ProcessTest, LargeOutputOnBothPipesArrivesWhole) {
  auto spawned =
      sh("head -c 300000 /dev/zero | tr '\\0' a; head -c 200000 /dev/zero | tr '\\0' b >&2;"
         " head -c 100000 /dev/zero | tr '\\0' c");
  ASSERT_TRUE(spawned.child);
  auto events = drain(*spawned.events);
  EXPECT_EQ(joined(events, Kind::Stdout), std::string(300000, 'a') + std::string(100000, 'c'));
  EXPECT_EQ(joined(events, Kind::Stderr), std::string(200000, 'b'));
  EXPECT_EQ(termination(events).code, 0);
}

TEST(ProcessTest, TerminationCarriesExitCodeOrSignal) {
  // Exactly one of code and signal is set. Exit code 255, the largest there is, must not come back
  // as -1, and a death by signal must not be turned into a code.
  struct Case {
    const char* script;
    std::optional<int> code;
    std::optional<int> signal;
  };
  const Case cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 7", 7, std::nullopt},
      {"exit 255", 255, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto spawned = sh(c.script);
    ASSERT_TRUE(spawned.child);
    auto events = drain(*spawned.events);
    const auto& end = termination(events);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.signal, c.signal);
  }
}

TEST(ProcessTest, EndIsSeenWhileAHelperStillHoldsThePipes) {
  // The helper inherits stdout and stderr and lives on until the test ends it.
  auto child = sh("sleep 300 & echo $! >&2; exit 4");
  ASSERT_TRUE(child.child);
  auto first = child.events->recv();
  ASSERT_TRUE(first);
  // The script prints the helper's pid with a newline after it, and stoi stops at that newline.
  const pid_t helper = std::stoi(first->data);
  // Drains on another thread, so an end that never comes turns into a failed check after a minute
  // and not into a hang.
  auto drained = std::async(std::launch::async, [&] { return drain(*child.events); });
  const bool seen = drained.wait_for(60s) == std::future_status::ready;
  // The end came while the helper still held the pipes.
  EXPECT_TRUE(seen && veldra_test::process_alive(helper)) << "the end waited for the helper";
  ::kill(helper, SIGKILL);
  // Comes after the helper is killed, which closes the last copies of the pipes. Even when the
  // check above failed, the drain can then finish.
  const auto events = drained.get();
  EXPECT_EQ(termination(events).code, 4);
}

TEST(ProcessTest, KillAlsoEndsWhatTheChildStarted) {
  // exec makes the child itself the second sleep, while the first one is a separate process that a
  // signal to the child's pid alone would miss.
  auto spawned = sh("sleep 300 & echo $!; exec sleep 300");
  ASSERT_TRUE(spawned.child);
  auto line = spawned.events->recv();
  ASSERT_TRUE(line);
  const pid_t helper = std::stoi(line->data);
  const pid_t pid = spawned.child->pid();
  // Asked before the kill, while the pid still belongs to the child. Being its own group leader is
  // what lets one signal reach the helper too, and not the test process.
  EXPECT_EQ(::getpgid(pid), pid) << "the child leads a process group of its own";
  ASSERT_TRUE(spawned.child->kill());
  EXPECT_EQ(termination(drain(*spawned.events)).signal, SIGKILL);
  // Polled, because the helper's end can become visible a little later than the child's.
  const bool ended = veldra_test::wait_until([&] { return !veldra_test::process_alive(helper); },
                                             std::chrono::seconds(5));
  // Keeps a failed run from leaving a sleep behind for five minutes.
  if (!ended) ::kill(helper, SIGKILL);
  EXPECT_TRUE(ended) << "the helper outlived its child";
}

TEST(ProcessTest, AChildThatOutrunsItsReaderWaitsAndLosesNothing) {
  // 16 MiB while nothing is taken, then a last line on the other pipe.
  constexpr std::size_t FLOOD = 16 * 1024 * 1024;
  auto spawned = sh("head -c " + std::to_string(FLOOD) + " /dev/zero | tr '\\0' e >&2; echo end");
  ASSERT_TRUE(spawned.child);
  // Waits until the queue has filled up, so the child really is ahead of its reader before
  // anything is taken.
  ASSERT_TRUE(veldra_test::wait_until(
      [&] { return spawned.events->queued_bytes() >= OUTPUT_QUEUE_LIMIT; }, 20s));
  auto events = drain(*spawned.events);
  // The peak may exceed the limit by two reads at most. If reading did not pause at the limit, the
  // queue could grow towards the whole 16 MiB.
  EXPECT_LE(largest_output_queue(), OUTPUT_QUEUE_LIMIT + 2 * OUTPUT_READ_SIZE);
  const std::string err = joined(events, Kind::Stderr);
  // The size shows that pausing lost no bytes, and the next check that none were altered.
  EXPECT_EQ(err.size(), FLOOD);
  EXPECT_EQ(err.find_first_not_of('e'), std::string::npos);
  EXPECT_EQ(joined(events, Kind::Stdout), "end\n");
  EXPECT_EQ(termination(events).code, 0);
}

TEST(ProcessTest, DiscardedOutputIsReadAndDropped) {
  // The flood would fill the queue many times over if it were kept.
  auto spawned =
      sh("printf kept >&2; read go; head -c 33554432 /dev/zero >&2; echo late >&2; "
         "echo done");
  // The script waits for a line before its flood of 32 MiB, so discard is certain to be in force
  // when the flood starts.
  ASSERT_TRUE(spawned.child);
  auto first = spawned.events->recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, "kept");
  spawned.events->discard(Kind::Stderr);
  ASSERT_TRUE(spawned.child->write_stdin("go\n"));
  auto rest = drain(*spawned.events);
  // The word "late" is missing too, so discarding lasts until the end and does not stop with the
  // flood. The other pipe is unaffected.
  EXPECT_EQ(joined(rest, Kind::Stderr).size(), 0u);
  EXPECT_EQ(joined(rest, Kind::Stdout), "done\n");
  EXPECT_EQ(termination(rest).code, 0);
}

TEST(ProcessTest, ArgumentsReachTheProgramVerbatim) {
  // printf repeats its format for each argument, so each one ends in a bar and the empty one shows
  // as two bars in a row. Anything expanded or split on the way would change the text.
  auto spawned = sh("printf '%s|' \"$@\"", {"a b", "$HOME", "*", "", "semi;colon", "$(id)"});
  ASSERT_TRUE(spawned.child);
  auto events = drain(*spawned.events);
  EXPECT_EQ(joined(events, Kind::Stdout), "a b|$HOME|*||semi;colon|$(id)|");
}

TEST(ProcessTest, KillEndsARunningChildAndIsHarmlessAfterwards) {
  auto spawned = sh("exec sleep 30");
  ASSERT_TRUE(spawned.child);
  EXPECT_GT(spawned.child->pid(), 0);
  ASSERT_TRUE(spawned.child->kill());
  auto events = drain(*spawned.events);
  const auto& end = termination(events);
  EXPECT_EQ(end.signal, SIGKILL);
  // A child killed by a signal has no exit code, not even zero.
  EXPECT_FALSE(end.code);
  // Reaped: no signal goes out to whatever process may now have that pid.
  EXPECT_TRUE(spawned.child->kill());
}

TEST(ProcessTest, StdinRoundTripThroughCat) {
  auto spawned = spawn_process("/bin/cat", {});
  ASSERT_TRUE(spawned) << spawned.error();
  // More than a pipe holds, so writing must wait for cat, which waits for our reader.
  std::string big;
  // Has no limit on i: the loop ends when the text reaches a million bytes.
  for (int i = 0; big.size() < 1'000'000; ++i) big += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(spawned->child->write_stdin("hello\n"));
  // Writing nothing counts as success and leaves the stream open for the next write.
  ASSERT_TRUE(spawned->child->write_stdin(""));
  // Nothing drains the events yet, so what cat echoes has to fit in the queue and the pipes while
  // this call waits.
  ASSERT_TRUE(spawned->child->write_stdin(big));
  // Gives cat its end of input. Without it cat would keep running and the drain below would not
  // return.
  spawned->child->close_stdin();
  auto events = drain(*spawned->events);
  EXPECT_EQ(joined(events, Kind::Stdout), "hello\n" + big);
  EXPECT_EQ(termination(events).code, 0);
  EXPECT_FALSE(spawned->child->write_stdin("late\n"));
}

TEST(ProcessTest, ConcurrentWritesNeverInterleave) {
  auto spawned = spawn_process("/bin/cat", {});
  ASSERT_TRUE(spawned) << spawned.error();
  // Lines longer than PIPE_BUF: the kernel alone would not keep them whole.
  constexpr int THREADS = 4, LINES = 40, LENGTH = 10000;
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([&, t] {
      // Each thread writes a letter of its own, so a line containing two different letters shows
      // that two writes were mixed.
      const std::string line = std::string(LENGTH, static_cast<char>('A' + t)) + "\n";
      for (int i = 0; i < LINES; ++i) EXPECT_TRUE(spawned->child->write_stdin(line));
    });
  }
  // All writers have to finish before stdin is closed, since a write after that fails.
  for (auto& writer : writers) writer.join();
  spawned->child->close_stdin();
  auto events = drain(*spawned->events);
  const std::string out = joined(events, Kind::Stdout);
  // The total is 4 * 40 * 10001 = 1600160 bytes. Checked first, so that the fixed steps of the
  // loop below stay within the text.
  ASSERT_EQ(out.size(), std::size_t{THREADS} * LINES * (LENGTH + 1));
  for (std::size_t at = 0; at < out.size(); at += LENGTH + 1) {
    const std::string line = out.substr(at, LENGTH);
    ASSERT_EQ(line, std::string(LENGTH, line[0])) << "line at " << at << " is mixed";
    ASSERT_EQ(out[at + LENGTH], '\n');
  }
}

TEST(ProcessTest, WritingToAClosedPipeFailsWithoutKillingUs) {
  // The child closes its stdin but keeps running: the write meets EPIPE (and SIGPIPE).
  auto spawned = sh("exec 0<&-; printf ready; exec sleep 30");
  ASSERT_TRUE(spawned.child);
  // Waiting for this word makes sure that the child has closed its stdin. An earlier write could
  // still land in the pipe and succeed.
  auto ready = spawned.events->recv();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->data, "ready");
  EXPECT_FALSE(spawned.child->write_stdin("nobody reads this\n"));
  EXPECT_FALSE(spawned.child->write_stdin("nor this\n"));
  ASSERT_TRUE(spawned.child->kill());
  drain(*spawned.events);
}

// After a timeout part of the data is already in the pipe, so a later write would be glued to a
// torn one. The child is therefore closed to further writes, even once it starts reading again.
TEST(ProcessTest, AWriteThatRanOutOfTimeEndsEveryWriteToThatChild) {
  // The child takes nothing until the test opens its gate, then copies its input out.
  veldra_test::TempDir dir;
  const std::string gate = (dir / "gate").string();
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  auto spawned = sh("read go < \"$1\"; exec cat", {gate});
  ASSERT_TRUE(spawned.child);
  const std::string more_than_a_pipe_holds(1 << 20, 'x');
  // The text is 1048576 bytes and the child is waiting at the gate, so the pipe fills and the time
  // runs out.
  EXPECT_FALSE(spawned.child->write_stdin_within(more_than_a_pipe_holds, 50ms));
  // Opening a named pipe for writing waits until the other side opens it for reading, so this also
  // waits for the child to reach its gate.
  std::ofstream(gate) << "go\n";
  // Reading now, the child would take this right behind the part of the last write it got.
  EXPECT_FALSE(spawned.child->write_stdin("next\n"));
  EXPECT_FALSE(spawned.child->write_stdin_within("next\n", 50ms));
  spawned.child->close_stdin();
  auto events = drain(*spawned.events);
  const std::string out = joined(events, Kind::Stdout);
  // Shorter than what was sent, so the write was indeed cut off. The next check finds nothing but
  // x, so neither later write got through.
  EXPECT_LT(out.size(), more_than_a_pipe_holds.size());
  EXPECT_EQ(out, std::string(out.size(), 'x'));
  EXPECT_EQ(termination(events).code, 0);
}

TEST(ProcessTest, WritingFailsAfterCloseOrExit) {
  auto running = spawn_process("/bin/cat", {});
  ASSERT_TRUE(running) << running.error();
  running->child->close_stdin();
  EXPECT_FALSE(running->child->write_stdin("x"));
  EXPECT_EQ(termination(drain(*running->events)).code, 0);

  auto ended = sh("exit 0");
  ASSERT_TRUE(ended.child);
  // The drain returns after the child has ended, so the write below meets a finished process and
  // not one about to finish.
  drain(*ended.events);
  EXPECT_FALSE(ended.child->write_stdin("x"));
}

TEST(ProcessTest, DroppingTheChildClosesStdinButLeavesItRunning) {
  auto spawned = sh("while read line; do :; done; echo stdin-closed; exit 4");
  ASSERT_TRUE(spawned.child);
  // Keeps the channel by itself, so that resetting the handle drops the child alone.
  auto events = spawned.events;
  spawned.child.reset();
  auto all = drain(*events);
  EXPECT_EQ(joined(all, Kind::Stdout), "stdin-closed\n");
  const auto& end = termination(all);
  // Exit code 4 shows that the script ran on to its last command after its input ended. A child
  // killed along with its handle would report a signal.
  EXPECT_EQ(end.code, 4);
  EXPECT_FALSE(end.signal);
}

class ProcessFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/veldra-process-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The stream is closed before the file is returned. Linux refuses to execute a file that is
  // still open for writing, so an open stream would make the runnable script fail.
  std::filesystem::path file(const std::string& name, const std::string& text, unsigned mode) {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
    return path;
  }
  std::filesystem::path dir_;
};

// A program that cannot be started has to be reported by spawn_process itself and not by a child
// that starts and then exits. The relative name "sh" is refused too, so no search path is
// consulted.
TEST_F(ProcessFilesTest, UnusableProgramsFailAtOnce) {
  struct Case {
    std::filesystem::path program;
    std::string error;
  };
  const Case cases[] = {
      {"/nonexistent/veldra-no-such-program", "No such file or directory (os error 2)"},
      {dir_, "Permission denied (os error 13)"},
      {file("plain.txt", "#!/bin/sh\necho hi\n", 0644), "Permission denied (os error 13)"},
      {file("garbage", std::string("\x01\x02garbage", 9), 0755), "Exec format error (os error 8)"},
      {"sh", "not absolute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.string());
    auto spawned = spawn_process(c.program, {});
    ASSERT_FALSE(spawned);
    // Looks for the text anywhere in the message, so the error may also name the program.
    EXPECT_NE(spawned.error().find(c.error), std::string::npos) << spawned.error();
  }
  // A script with its #! line is fine once executable.
  auto script = spawn_process(file("ok.sh", "#!/bin/sh\necho hi\n", 0755), {});
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(joined(drain(*script->events), Kind::Stdout), "hi\n");
}

TEST(ProcessTest, ChildStartsWithOnlyStdioAndDefaultSignals) {
  // Things this process has that a child must not inherit: a descriptor without
  // close-on-exec, an ignored SIGPIPE and a blocked SIGUSR1.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // dup2 leaves close-on-exec off on the copy, so descriptor 100 would reach the child unless the
  // spawn takes care of it.
  ASSERT_EQ(::dup2(leaked, 100), 100);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // The old mask and the old SIGPIPE action are kept and put back right after the spawn, before
  // any check can leave the test, so later tests start with a normal process.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);

  // grep by exec: the shell blocks signals while it waits for a command it forked.
  auto spawned =
      sh("[ -e /proc/$$/fd/100 ] && echo leaked; [ -e /proc/$$/fd/" + std::to_string(leaked) +
         " ] && echo leaked; exec grep -E '^Sig(Blk|Ign):' /proc/self/status");

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(100);
  ::close(leaked);

  ASSERT_TRUE(spawned.child);
  const std::string out = joined(drain(*spawned.events), Kind::Stdout);
  EXPECT_EQ(out.find("leaked"), std::string::npos) << out;
  // Reads the hexadecimal mask after a name, skipping the colon and the tab with the 2. A missing
  // line gives all ones, so it fails the checks below instead of passing as an empty mask.
  auto mask = [&](const std::string& name) -> unsigned long long {
    auto at = out.find(name + ":\t");
    if (at == std::string::npos) return ~0ull;
    return std::strtoull(out.c_str() + at + name.size() + 2, nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk"), 0u) << out;
  // Signals 1-31 only: glibc's posix_spawn leaves its two internal ones (32, 33) ignored.
  EXPECT_EQ(mask("SigIgn") & 0x7fffffffull, 0u) << out;
}

// Records what a consume() handler saw and whether two calls ever overlapped.
struct Recorder {
  std::mutex mutex;
  std::vector<ProcessEvent> events;
  int nulls = 0;
  bool after_null = false;
  // Counts the handler calls now running. It is atomic and raised before the mutex is taken, since
  // the mutex would otherwise hide an overlap by making the second call wait.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> closed;
  int stop_after = -1;  // return false from this call on (0-based); -1: never

  std::function<bool(const ProcessEvent*)> handler() {
    // The handler keeps a plain pointer to the recorder, so the recorder has to outlive the last
    // call. Tests declare it before the pool for that reason.
    return [this](const ProcessEvent* event) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      bool go_on = true;
      bool first_null = false;
      {
        std::lock_guard lock(mutex);
        if (nulls > 0) after_null = true;
        if (event) {
          events.push_back(*event);
          // With stop_after = 1 the first event gives 1 > 1, which is false, and consumption goes
          // on. The second gives 2 > 1 and the handler answers false.
          if (stop_after >= 0 && static_cast<int>(events.size()) > stop_after) go_on = false;
        } else {
          // Only the first null fulfils the promise below, because setting a promise twice throws.
          // Further ones are still counted, so the tests can see them.
          first_null = ++nulls == 1;
        }
      }
      // Widen the window in which a second task could overlap this one.
      if (event && event->data.size() % 7 == 0) std::this_thread::sleep_for(1ms);
      inside.fetch_sub(1);
      // Comes after the counter is lowered, so a test woken by it finds the recorder complete.
      if (first_null) closed.set_value();
      return go_on;
    };
  }
};

ProcessEvent piece(Kind kind, std::string data) {
  ProcessEvent event;
  event.kind = kind;
  event.data = std::move(data);
  return event;
}

TEST(ProcessConsumeTest, RealChildEventsArriveInOrderOneAtATime) {
  auto spawned =
      sh("i=0; while [ $i -lt 300 ]; do echo o$i; echo e$i >&2; i=$((i+1)); done; exit 5");
  ASSERT_TRUE(spawned.child);
  Recorder recorder;
  auto closed = recorder.closed.get_future();
  std::string want_out, want_err;
  for (int i = 0; i < 300; ++i) {
    want_out += "o" + std::to_string(i) + "\n";
    want_err += "e" + std::to_string(i) + "\n";
  }
  {
    // The pool lives in a block of its own, so its threads are done before the recorder is read
    // below without a lock.
    TaskPool pool(4);
    spawned.events->consume(pool, recorder.handler());
    ASSERT_EQ(closed.wait_for(20s), std::future_status::ready);
  }
  EXPECT_FALSE(recorder.overlapped);
  EXPECT_EQ(recorder.nulls, 1);
  EXPECT_FALSE(recorder.after_null);
  EXPECT_EQ(joined(recorder.events, Kind::Stdout), want_out);
  EXPECT_EQ(joined(recorder.events, Kind::Stderr), want_err);
  EXPECT_EQ(termination(recorder.events).code, 5);
}

TEST(ProcessConsumeTest, KeepsTheChannelAliveAfterTheCallerDropsIt) {
  // The child writes once the caller has dropped it and says go through a named pipe.
  veldra_test::TempDir dir;
  const auto go = dir / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  // Waits on the named pipe and not on stdin, because dropping the child closes stdin and would
  // release it too early.
  auto spawned = sh("read x < \"$1\"; echo late", {go.string()});
  ASSERT_TRUE(spawned.child);
  Recorder recorder;
  auto closed = recorder.closed.get_future();
  TaskPool pool(2);
  spawned.events->consume(pool, recorder.handler());
  // Lets go of both the child and the channel, so consumption must hold a reference of its own for
  // the late output to arrive.
  spawned = {};
  // A non-blocking open for writing fails as long as nobody reads the pipe, so it is tried again
  // until the child is there.
  int fd = -1;
  // Opens once the child waits at the other end.
  ASSERT_TRUE(veldra_test::wait_until(
      [&] { return (fd = ::open(go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 30s));
  EXPECT_EQ(::write(fd, "go\n", 3), 3);
  ::close(fd);
  ASSERT_EQ(closed.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(joined(recorder.events, Kind::Stdout), "late\n");
}

// A child's reader may still push when the application's pool is gone.
TEST(ProcessConsumeTest, EventsAfterThePoolHasGoneAreLeftUnhandled) {
  auto events = std::make_shared<ProcessEvents>();
  std::atomic<int> calls{0};
  {
    TaskPool pool(1);
    events->consume(pool, [&](const ProcessEvent*) {
      ++calls;
      return true;
    });
  }
  events->push(piece(Kind::Stdout, "late"));
  events->close();
  // Neither the event nor the closing null is delivered, and pushing to the channel does not touch
  // the pool that has ended.
  EXPECT_EQ(calls.load(), 0);
}

TEST(ProcessConsumeTest, AnIdleChannelHoldsNoWorker) {
  auto events = std::make_shared<ProcessEvents>();
  Recorder recorder;
  auto closed = recorder.closed.get_future();
  // With one worker, a consumer that sat waiting for events would keep the task below from ever
  // running.
  TaskPool pool(1);
  events->consume(pool, recorder.handler());

  std::promise<void> ran;
  ASSERT_TRUE(pool.spawn([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready)
      << "the only worker is stuck waiting for events";

  // The first event after an idle spell has to get handling going again without help from the
  // test.
  events->push(piece(Kind::Stdout, "a"));
  events->close();
  ASSERT_EQ(closed.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].data, "a");
}

TEST(ProcessConsumeTest, EventsQueuedBeforeConsumeAndCloseAreAllDelivered) {
  auto events = std::make_shared<ProcessEvents>();
  events->push(piece(Kind::Stdout, "1"));
  events->push(piece(Kind::Stderr, "2"));
  events->close();
  // A push to a closed channel is dropped, which is why two events are expected below and not
  // three.
  events->push(piece(Kind::Stdout, "after close"));
  Recorder recorder;
  {
    // Three workers could take the two events at the same time, yet they have to arrive in order.
    TaskPool pool(3);
    events->consume(pool, recorder.handler());
  }
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[0].data, "1");
  EXPECT_EQ(recorder.events[1].kind, Kind::Stderr);
  EXPECT_EQ(recorder.nulls, 1);
}

TEST(ProcessConsumeTest, HandlerReturningFalseEndsConsumption) {
  auto events = std::make_shared<ProcessEvents>();
  Recorder recorder;
  recorder.stop_after = 1;  // the second event answers false
  {
    TaskPool pool(2);
    events->push(piece(Kind::Stdout, "1"));
    events->push(piece(Kind::Stdout, "2"));
    events->push(piece(Kind::Stdout, "3"));
    events->consume(pool, recorder.handler());
    // Pushed when consumption may still be running or already over. Either way it must not start
    // the handler again.
    events->push(piece(Kind::Stdout, "4"));
    events->close();
  }  // joining the pool runs every task there is
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[1].data, "2");
  // A handler that stopped by itself is not told about the close either.
  EXPECT_EQ(recorder.nulls, 0);
}

}  // namespace
}  // namespace veldra_desktop::runtime
