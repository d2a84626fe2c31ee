#include "main_window/engine_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/data_files.hpp"
#include "core/state.hpp"
#include "documents/documents.hpp"
#include "main_window/engine_grants.hpp"
#include "main_window/main_windows.hpp"
#include "runtime/process.hpp"
#include "runtime/task_pool.hpp"
#include "support/shell_fixture.hpp"
#include "support/x11_tools.hpp"

using namespace veldra_desktop;
using veldra_test::read_file;
using veldra_test::ShellTest;
using veldra_test::write_file;
namespace fs = std::filesystem;

namespace {

// Ends without a line break, so scripts that print it with '%s' also show that an announcement
// counts before its line is finished.
constexpr const char* ANNOUNCE = R"({"url":"http://127.0.0.1:52000/app/index.dc.html?auth=tok"})";
// What ANNOUNCE must lead to: the same host, port and auth value, but win.dc.html in place of
// index.dc.html and native=1 put in front.
constexpr const char* EDITOR = "http://127.0.0.1:52000/app/win.dc.html?native=1&auth=tok";

// The text goes between the quotes unescaped. It must match the evaluated script to the letter,
// because count_evals compares whole strings.
std::string status(const std::string& text) {
  return "document.getElementById('status').textContent = \"" + text + "\";";
}

// Holds every worker of a pool (and the queue in front of later tasks) until it goes.
class PoolStall {
 public:
  explicit PoolStall(runtime::TaskPool& pool) : gate_(std::make_shared<Gate>()) {
    // More than the pool has workers: the rest wait in the queue, ahead of later tasks.
    const unsigned gates = std::thread::hardware_concurrency() + 8;
    for (unsigned i = 0; i < gates; ++i) {
      EXPECT_TRUE(pool.spawn([gate = gate_] {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
      }));
    }
  }
  ~PoolStall() {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->open = true;
    }
    gate_->opened.notify_all();
  }
  PoolStall(const PoolStall&) = delete;
  PoolStall& operator=(const PoolStall&) = delete;

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  std::shared_ptr<Gate> gate_;
};

class Engine : public ShellTest {
 protected:
  int count_evals(const std::string& label, const std::string& script) {
    int n = 0;
    for (const auto& e : rt().evals(label)) n += e == script;
    return n;
  }
  // Needs a label of an existing window, because the looked-up state is dereferenced directly.
  std::string url(const std::string& label) { return rt().state(label)->url; }
  bool navigated_to(const std::string& label, const std::string& u) {
    return rt().pump_until([&] { return url(label) == u; }, std::chrono::milliseconds(5000));
  }
};

}  // namespace

// Whether everything the process pid has written to its stderr pipe has been read.
bool stderr_taken(pid_t pid) {
  const std::string pipe = "/proc/" + std::to_string(pid) + "/fd/2";
  const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int unread = -1;
  const bool empty = ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
  ::close(fd);
  return empty;
}

TEST_F(Engine, AnnouncementInPiecesLeadsToTheEditorPage) {
  install_ui();
  // The second piece follows once the shell has read the first.
  install_engine_script(
      "d=$(dirname \"$0\"); printf '{\"url\":' >&2; echo $$ > \"$d/pid.new\"; "
      "mv \"$d/pid.new\" \"$d/pid\"; until [ -e \"$d/go\" ]; do sleep 0.01; done; "
      "printf '\"http://127.0.0.1:52000/app/index.dc.html?auth=tok\"}\\n' >&2; exec sleep 30");
  ASSERT_TRUE(start());
  const fs::path pid_file = root_ / "bin" / "pid";
  ASSERT_TRUE(
      veldra_test::wait_until([&] { return fs::exists(pid_file); }, std::chrono::seconds(30)));
  const pid_t pid = std::stoi(read_file(pid_file));
  ASSERT_TRUE(veldra_test::wait_until([&] { return stderr_taken(pid); }, std::chrono::seconds(30)));
  write_file(root_ / "bin" / "go", "");
  ASSERT_TRUE(navigated_to("main-1", EDITOR));
  {
    auto state = lock_state(app());
    EXPECT_EQ(state->windows["main-1"].origin, "http://127.0.0.1:52000");
  }
  EXPECT_EQ(rt().window("main-1")->engine_origin(), "http://127.0.0.1:52000");
  // A Drafts window that was not torn off records its engine's port.
  EXPECT_EQ(read_json_file(data("engine.json")), nlohmann::json({{"port", 52000}}));
}

TEST_F(Engine, LogLinesBeforeTheAnnouncementBlockItUntilTheLimit) {
  install_ui();
  // A log line spoils the announcement behind it; 9000 bytes more (one write) pass the limit.
  // The engine announces again only once the test has seen the status and says go.
  install_engine_script("d=$(dirname \"$0\"); printf 'starting\\n%s' '" + std::string(ANNOUNCE) +
                        "' >&2; head -c 9000 /dev/zero | tr '\\0' x > \"$d/log\"; "
                        "cat \"$d/log\" >&2; until [ -e \"$d/go\" ]; do sleep 0.01; done; "
                        "printf '%s' '" +
                        std::string(ANNOUNCE) + "' >&2; exec sleep 30");
  ASSERT_TRUE(start());
  const std::string failed = status("文档引擎启动失败，请检查本地日志。");
  ASSERT_TRUE(rt().pump_until([&] { return count_evals("main-1", failed) == 1; }));
  EXPECT_EQ(url("main-1").rfind("veldra:", 0), 0u) << "an announcement behind a log line counts";
  write_file(root_ / "bin" / "go", "");
  // The engine was not given up on after the failure. This second announcement can only count if
  // the log line and the 9000 bytes before it have been discarded.
  ASSERT_TRUE(navigated_to("main-1", EDITOR));
  EXPECT_EQ(count_evals("main-1", failed), 1);
}

TEST_F(Engine, FloodWithoutAnnouncementShowsTheStatusEachTimeAndNeverHangs) {
  install_ui();
  // Each flood once the test has seen the status of the one before.
  install_engine_script(
      "d=$(dirname \"$0\"); for i in 1 2 3; do head -c 9000 /dev/zero | tr '\\0' x >&2; "
      "until [ -e \"$d/go$i\" ]; do sleep 0.01; done; done; exec sleep 30");
  ASSERT_TRUE(start());
  const std::string failed = status("文档引擎启动失败，请检查本地日志。");
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(rt().pump_until([&] { return count_evals("main-1", failed) >= i; })) << i;
    write_file(root_ / "bin" / ("go" + std::to_string(i)), "");
  }
  EXPECT_EQ(url("main-1").rfind("veldra:", 0), 0u) << "stays on the splash page";
}

TEST_F(Engine, AFloodingEngineIsHeldBackAndItsLaterOutputDropped) {
  install_ui();
  // 16 MiB of blank lines before the announcement and as much after it, each once the test
  // says go, then a mark that the second flood has been written.
  const std::string flood = "head -c 16777216 /dev/zero | tr '\\0' '\\n' >&2; ";
  install_engine_script("d=$(dirname \"$0\"); until [ -e \"$d/go1\" ]; do sleep 0.01; done; " +
                        flood + "printf '%s' '" + std::string(ANNOUNCE) +
                        "' >&2; until [ -e \"$d/go2\" ]; do sleep 0.01; done; " + flood +
                        "touch \"$d/flooded\"; exec sleep 30");
  ASSERT_TRUE(start());
  const std::size_t bound = runtime::OUTPUT_QUEUE_LIMIT + 2 * runtime::OUTPUT_READ_SIZE;
  {
    // Nothing takes the engine's output meanwhile: it fills the queue and waits there.
    PoolStall stall(rt().pool());
    // Written only once the stall is in place, or tasks could drain the output and the queue might
    // never fill.
    write_file(root_ / "bin" / "go1", "");
    ASSERT_TRUE(veldra_test::wait_until(
        [] { return runtime::largest_output_queue() >= runtime::OUTPUT_QUEUE_LIMIT; },
        std::chrono::seconds(30)));
  }
  // The gate is open again, and all 16 MiB have to be worked through before the announcement is
  // reached, hence the long limit. Blank lines ahead of it do no harm, unlike the log line in the
  // earlier test.
  ASSERT_TRUE(rt().pump_until([&] { return url("main-1") == EDITOR; }, std::chrono::seconds(60)));
  EXPECT_LE(runtime::largest_output_queue(), bound);
  {
    // Once announced, what it writes is dropped as it is read, even while no task runs.
    PoolStall stall(rt().pool());
    write_file(root_ / "bin" / "go2", "");
    // The script creates this file after its second flood has been written in full. If reading had
    // stopped at a full queue, the script would block on the pipe and the file would not appear.
    ASSERT_TRUE(veldra_test::wait_until([&] { return fs::exists(root_ / "bin" / "flooded"); },
                                        std::chrono::seconds(30)));
  }
  EXPECT_LE(runtime::largest_output_queue(), bound);
  // Gives anything still queued a chance to act before the address is checked again.
  rt().pump();
  EXPECT_EQ(url("main-1"), EDITOR);
}

TEST_F(Engine, InvalidUtf8IsReplacedAndTheAnnouncementStillCounts) {
  install_ui();
  // Octal 377 is the byte 0xFF, which cannot occur in valid UTF-8. A strict JSON parser would
  // reject the whole object over it, although it sits in the unrelated key x.
  install_engine_script(
      "printf '{\"url\":\"http://127.0.0.1:52000/app/index.dc.html?auth=tok\",\"x\":\"\\377\"}' "
      ">&2; "
      "exec sleep 30");
  ASSERT_TRUE(start());
  ASSERT_TRUE(navigated_to("main-1", EDITOR));
}

TEST_F(Engine, ASecondAnnouncementAndTheEngineEndingChangeNothing) {
  install_ui();
  // The second announcement once the test has seen the first taken.
  install_engine_script("d=$(dirname \"$0\"); printf '%s\\n' '" + std::string(ANNOUNCE) +
                        "' >&2; until [ -e \"$d/go\" ]; do sleep 0.01; done; printf '%s' "
                        "'{\"url\":\"http://127.0.0.1:52001/app/index.dc.html\"}' >&2; exit 3");
  ASSERT_TRUE(start());
  ASSERT_TRUE(navigated_to("main-1", EDITOR));
  write_file(root_ / "bin" / "go", "");
  // The engine has ended and every line of it has been handled.
  ASSERT_TRUE(veldra_test::wait_for_no_children(std::chrono::seconds(10)));
  ASSERT_TRUE(pool_settles());
  EXPECT_EQ(url("main-1"), EDITOR);
  EXPECT_EQ(count_evals("main-1", status("文档引擎未能启动。请重新启动 Veldra。")), 0);
}

TEST_F(Engine, EndingEarlyWithoutAskedPortShowsTheStatus) {
  install_ui();
  install_engine_script("echo \"$@\" >> \"$(dirname \"$0\")/args.txt\"; exit 1");
  ASSERT_TRUE(start());
  ASSERT_TRUE(rt().pump_until(
      [&] { return count_evals("main-1", status("文档引擎未能启动。请重新启动 Veldra。")) == 1; }));
  // A second start would have begun before the status: it has written its line once it ends.
  ASSERT_TRUE(veldra_test::wait_for_no_children(std::chrono::seconds(10)));
  EXPECT_EQ(read_file(root_ / "bin" / "args.txt").find("--port 0"),
            read_file(root_ / "bin" / "args.txt").rfind("--port 0"))
      << "started once";
}

TEST_F(Engine, RecordedPortInUseIsRetriedWithPortZeroAndRecordedAnew) {
  install_ui();
  // Makes the first start ask for 52010. The script exits with 1 for that port, the next start
  // asks for 0, and the announced 52011 replaces the record.
  write_json_file(data("engine.json"), {{"port", 52010}});
  // Like a real engine: the asked port is taken, port 0 gives 52011.
  install_engine_script(
      "echo \"$@\" >> \"$(dirname \"$0\")/args.txt\"\n"
      "case \"$*\" in *'--port 52010 '*) exit 1;; esac\n"
      "printf '%s' '{\"url\":\"http://127.0.0.1:52011/app/index.dc.html\"}' >&2; exec sleep 30");
  ASSERT_TRUE(start());
  // The announcement carried no auth value, so the editor address has none either.
  ASSERT_TRUE(navigated_to("main-1", "http://127.0.0.1:52011/app/win.dc.html?native=1"));
  std::string args = read_file(root_ / "bin" / "args.txt");
  EXPECT_NE(args.find("--port 52010 "), std::string::npos) << args;
  EXPECT_NE(args.find("--port 0 "), std::string::npos) << args;
  EXPECT_EQ(read_json_file(data("engine.json")), nlohmann::json({{"port", 52011}}));
  EXPECT_EQ(count_evals("main-1", status("文档引擎未能启动。请重新启动 Veldra。")), 0);
}

TEST_F(Engine, CommandLineOfTheEngine) {
  install_ui();
  install_engine_script(
      "for a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args.new\"; "
      "mv \"$(dirname \"$0\")/args.new\" \"$(dirname \"$0\")/args.txt\"; exec sleep 30");
  ASSERT_TRUE(start());
  ASSERT_TRUE(rt().pump_until([&] { return fs::exists(root_ / "bin" / "args.txt"); }));
  fs::path drafts = drafts_dir(app());
  std::string expected = "app\n--no-browser\n--list-depth\n3\n--port\n0\n--dir\n" +
                         drafts.string() + "\n--ui\n" + (root_ / "resources" / "ui").string() +
                         "\n--drafts\n" + drafts.string() + "\n--grants-stdin\n";
  EXPECT_EQ(read_file(root_ / "bin" / "args.txt"), expected);
}

TEST_F(Engine, MissingProgramShowsTheStartError) {
  install_ui();
  // Selects English, so the message below is looked for in English while the other tests compare
  // Chinese texts.
  write_json_file(data("web-storage.json"), {{"veldra-settings", "{\"lang\":\"English\"}"}});
  ASSERT_TRUE(start());
  bool found = false;
  // Only the fixed beginning is searched for, as the reason behind it depends on the system.
  for (const auto& e : rt().evals("main-1"))
    found |= e.find("The document engine couldn’t start: ") != std::string::npos;
  EXPECT_TRUE(found);
  auto state = lock_state(app());
  EXPECT_FALSE(state->windows["main-1"].engine);
}

TEST_F(Engine, GrantsReachTheEngineWhole) {
  install_ui();
  install_engine_script("exec cat > \"$(dirname \"$0\")/grants.txt\"");
  ASSERT_TRUE(start());
  EXPECT_TRUE(send_engine_grant(app(), "main-1", "list", "/docs/a.md"));
  EXPECT_TRUE(send_engine_grant(app(), "main-1", "allow", "/docs/b c.md"));
  // Neither refused grant may leave a trace in the file: one has a relative path, the other names
  // an unknown window.
  EXPECT_FALSE(send_engine_grant(app(), "main-1", "list", "relative.md"));
  EXPECT_FALSE(send_engine_grant(app(), "main-9", "list", "/docs/a.md"));
  // Dropping the entry closes the engine's stdin; cat then finishes the file.
  rt().user_close("main-1");
  // Both accepted lines together have 35 bytes: 16 for the list line and 19 for the allow line,
  // line breaks included. Waiting for that size avoids reading the file half written.
  ASSERT_TRUE(
      veldra_test::wait_until([&] { return read_file(root_ / "bin" / "grants.txt").size() == 35; },
                              std::chrono::seconds(3)));
  EXPECT_EQ(read_file(root_ / "bin" / "grants.txt"), "list /docs/a.md\nallow /docs/b c.md\n");
}

TEST_F(Engine, GrantToAWindowWithoutEngineIsRefused) {
  ASSERT_TRUE(start());  // no interface folder, so no engine
  EXPECT_FALSE(send_engine_grant(app(), "main-1", "list", "/docs/a.md"));
}

TEST_F(Engine, EngineOfAWindowGoneDuringItsStartIsStoppedAtOnce) {
  install_ui();
  ASSERT_TRUE(start());  // main-1 finds no engine program and has none
  // Installed after start() so that main-1 stays without an engine and the only child process can
  // be the one launched below.
  install_engine_script("exec sleep 30");
  runtime::WindowBuilder b;
  b.tmpl.label = "main-77";  // a window without an entry
  auto w = rt().build_window(b);
  ASSERT_TRUE(w);
  launch_engine(app(), *w, root_ / "x", 0, std::nullopt);
  // The script would sleep for 30 s, so no children within 2 s means the engine was stopped and
  // did not end by itself.
  EXPECT_TRUE(veldra_test::wait_for_no_children(std::chrono::seconds(2)));
}

TEST_F(Engine, StandInEngineServesTheEditorPage) {
  install_real_engine();
  ASSERT_TRUE(start());
  std::string editor;
  ASSERT_TRUE(rt().pump_until([&] {
    editor = url("main-1");
    return editor.starts_with("http://127.0.0.1:");
  }));
  EXPECT_NE(editor.find("/app/win.dc.html?native=1&auth="), std::string::npos) << editor;
  auto record = read_json_file(data("engine.json"));
  ASSERT_TRUE(record.is_object());
  // The port is not known beforehand, so the recorded one is compared with the one in the address.
  EXPECT_NE(editor.find(":" + std::to_string(record["port"].get<int>()) + "/"), std::string::npos);
}

TEST_F(Engine, AnnouncementWithAStrayPercentInItsQueryLeadsToTheEditorPage) {
  install_ui();
  install_engine_script(
      "printf '{\"url\":\"http://127.0.0.1:52000/app/index.dc.html?x=%%zz&auth=tok\"}\\n' >&2; "
      "exec sleep 30");
  ASSERT_TRUE(start());
  EXPECT_TRUE(navigated_to("main-1", EDITOR));
}

TEST_F(Engine, AnEngineThatStopsReadingGetsNoMoreGrantsAndHoldsNoOneUp) {
  install_ui();
  // Keeps its input open and never reads it, for longer than the test waits.
  install_engine_script("exec sleep 600");
  ASSERT_TRUE(start());
  runtime::ChildPtr engine;
  ASSERT_TRUE(rt().pump_until([&] {
    auto state = lock_state(app());
    auto& entry = state->windows["main-1"];
    if (entry.engine) engine = entry.engine->child;
    return engine != nullptr;
  }));
  // Long lines, so the pipe fills after a few; the write that no longer fits must give up.
  const fs::path doc = "/" + std::string(4000, 'd') + ".md";
  auto writer = std::async(std::launch::async, [&] {
    int written = 0;
    while (send_engine_grant(app(), "main-1", "list", doc)) ++written;
    return written;
  });
  // Another user of the state gets it while the writes go on.
  auto other = std::async(std::launch::async, [&] { return lock_state(app())->windows.size(); });
  const bool wrote_until_refused =
      writer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!wrote_until_refused) (void)engine->kill();  // lets a write that never ends go
  ASSERT_TRUE(wrote_until_refused) << "a grant write blocked while holding the state";
  EXPECT_GT(writer.get(), 0);
  ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(other.get(), 1u);
  // The engine lives on, and a line it might find half written is never followed by another.
  EXPECT_FALSE(send_engine_grant(app(), "main-1", "list", "/docs/a.md"));
  EXPECT_FALSE(send_engine_grant(app(), "main-1", "allow", "/docs/b.md"));
  EXPECT_TRUE(lock_state(app())->windows["main-1"].engine);
}
