/*
 * Pins down how the mock runtime imitates a real event loop. The thread that calls start() acts as
 * the main thread: its calls take effect at once, while calls from other threads are queued until
 * that thread pumps. The fixture records window and run events through the application hooks, and
 * the tests compare their order. Later tests cover exit and restart codes, invoke keys, window
 * building, the log, and dialogs whose answers are scripted and delivered on another thread. A
 * test must pump before it waits on a queued call, or it would block the very thread that has to
 * serve it.
 */
#include "runtime/mock/mock_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "runtime/loop_handoff.hpp"

namespace veldra_desktop::runtime {
namespace {

using Kind = WindowEvent::Kind;

// Records what the application would see, in order.
class MockRuntimeTest : public ::testing::Test {
 protected:
  // The hooks are in place before a test calls start(), so the Ready event is recorded too.
  void SetUp() override {
    AppHooks hooks;
    hooks.on_window_event = [this](const WindowPtr& w, const WindowEvent& e) {
      std::lock_guard lock(mutex);
      events.emplace_back(w->label(), e.kind);
    };
    hooks.on_run_event = [this](const RunEvent& e) {
      std::lock_guard lock(mutex);
      run_events.emplace_back(e.kind, e.code);
    };
    // Answers with the command's own name, so a test can tell that the reply came from this hook.
    hooks.on_invoke = [this](Invoke& call) {
      ++invoked;
      call.reply->resolve(call.cmd);
      return true;
    };
    rt.set_hooks(hooks);
  }

  // Windows ask for focus by default, so building a second one also produces an Unfocused event
  // for the first.
  WindowPtr build(const std::string& label, bool focused = true) {
    WindowBuilder builder;
    builder.tmpl.label = label;
    builder.tmpl.focused = focused;
    return rt.build_window(builder).value();
  }

  // Hands over the list and leaves it empty, so each comparison covers only what happened since
  // the last call.
  std::vector<std::pair<std::string, Kind>> take_events() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }

  MockRuntime rt;
  std::mutex mutex;
  std::vector<std::pair<std::string, Kind>> events;
  std::vector<std::pair<RunEvent::Kind, std::optional<int>>> run_events;
  std::atomic<int> invoked{0};
};

TEST_F(MockRuntimeTest, EventsFromTheMainThreadArriveAtOnceOthersOnPump) {
  ASSERT_TRUE(rt.start());
  ASSERT_EQ(run_events.size(), 1u);
  EXPECT_EQ(run_events[0].first, RunEvent::Kind::Ready);
  auto a = build("main-1");
  auto b = build("main-2");
  using E = std::vector<std::pair<std::string, Kind>>;
  // Building main-2 takes the focus away from main-1, which accounts for the event in the middle.
  EXPECT_EQ(take_events(),
            (E{{"main-1", Kind::Focused}, {"main-1", Kind::Unfocused}, {"main-2", Kind::Focused}}));

  std::atomic<bool> done{false};
  std::thread worker([&] {
    (void)a->set_position({10, 20});
    (void)a->set_focus();
    done = true;
  });
  // Returns once the worker's first call is queued, without running it; the empty list on the next
  // line shows that.
  ASSERT_TRUE(rt.wait_for_work());
  EXPECT_TRUE(take_events().empty()) << "the events wait for the loop";
  ASSERT_TRUE(rt.pump_until([&] { return done.load(); }));
  // Joining comes after the pump: the worker's calls finish only when this thread serves them, so
  // an earlier join would never return.
  worker.join();
  EXPECT_EQ(*a->outer_position(), (PhysicalPosition{10, 20}));
  // The window that loses the focus is told first.
  EXPECT_EQ(take_events(),
            (E{{"main-1", Kind::Moved}, {"main-2", Kind::Unfocused}, {"main-1", Kind::Focused}}));

  (void)a->set_position({10, 20});  // no change, no event
  // Moves the window as a user would, without a call on the window itself.
  rt.move("main-1", {30, 40});
  EXPECT_EQ(take_events(), (E{{"main-1", Kind::Moved}}));
}

TEST_F(MockRuntimeTest, OtherThreadsCallsWaitForPumpAsInTheRealLoop) {
  auto early = build("main-1");
  // No loop yet: a call from any thread runs where it is made.
  std::thread([&] { EXPECT_TRUE(early->set_title("early")); }).join();
  EXPECT_EQ(rt.state("main-1")->title, "early");

  ASSERT_TRUE(rt.start());
  auto a = early;
  // The three calls start on threads of their own and may be queued in any order, so nothing below
  // relies on which is served first.
  auto title = std::async(std::launch::async, [&] { return a->set_title("worker"); });
  auto monitors = std::async(std::launch::async, [&] { return rt.monitors(); });
  auto built = std::async(std::launch::async, [&] {
    WindowBuilder builder;
    builder.tmpl.label = "aux";
    return rt.build_window(builder);
  });
  ASSERT_TRUE(rt.wait_for_work());
  // A wait of zero only looks at the future; a timeout means that the caller is still blocked.
  EXPECT_EQ(title.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(rt.state("main-1")->title, "early") << "nothing runs before pump()";
  // Runs queued work until the future is ready. Calling get() without it would block the only
  // thread that can complete the call.
  ASSERT_TRUE(rt.pump_until_ready(title));
  EXPECT_TRUE(title.get());
  EXPECT_EQ(rt.state("main-1")->title, "worker");
  ASSERT_TRUE(rt.pump_until_ready(monitors));
  EXPECT_EQ(monitors.get().size(), 1u);
  ASSERT_TRUE(rt.pump_until_ready(built));
  EXPECT_TRUE(built.get());

  // A script is queued and the caller goes on at once.
  std::async(std::launch::async, [&] { a->eval("queued()"); }).get();
  // The get() above returned without a pump, so the caller did not wait, and the script is still
  // not recorded.
  EXPECT_TRUE(rt.evals("main-1").empty());
  rt.pump();
  EXPECT_EQ(rt.evals("main-1"), std::vector<std::string>{"queued()"});

  // Once exit was requested, such calls fail; the main thread's still run.
  rt.request_exit(std::nullopt);
  rt.pump();
  // No pump is needed before get(): after the exit the call is refused at once instead of being
  // queued.
  Status late = std::async(std::launch::async, [&] { return a->set_title("late"); }).get();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), LOOP_ENDED_TEXT);
  // This call has no error text to give, so an ended loop shows as an empty result.
  EXPECT_EQ(std::async(std::launch::async, [&] { return rt.cursor_position(); }).get(),
            std::nullopt);
  EXPECT_TRUE(a->set_title("main"));
}

TEST_F(MockRuntimeTest, CallsQueuedForAWindowClosedMeanwhileFailAsGone) {
  ASSERT_TRUE(rt.start());
  build("keeper");  // keeps the loop running
  // Each entry returns its error text so that one comparison serves them all. The monitor call and
  // eval have no such text and build the expected one themselves; for eval the log check below is
  // the real test.
  const std::vector<std::function<std::string(Window&)>> calls = {
      [](Window& w) { return w.set_title("late").error(); },
      [](Window& w) { return w.title().error(); },
      [](Window& w) {
        return w.set_position({5, 5}).error();
      },
      [](Window& w) { return w.navigate("http://127.0.0.1:1/").error(); },
      [](Window& w) { return w.close().error(); },
      [](Window& w) {
        return w.current_monitor() ? "a monitor" : "window " + w.label() + " is closed";
      },
      [](Window& w) {
        w.eval("late()");  // queued without waiting: nothing to report
        return "window " + w.label() + " is closed";
      },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string label = "w" + std::to_string(i);
    auto w = build(label);
    rt.pump();
    auto result = std::async(std::launch::async, [&] { return calls[i](*w); });
    // The call must be in the queue before the window closes. Closing first would test a call on a
    // window already closed, not one overtaken by the closing.
    ASSERT_TRUE(rt.wait_for_work());
    ASSERT_TRUE(w->close());  // on the main thread, before the loop gets to the call
    ASSERT_TRUE(rt.pump_until_ready(result));
    EXPECT_EQ(result.get(), "window " + label + " is closed");
    rt.pump();
    // The log covers the whole runtime, so other windows are skipped. For this one only entries
    // from its building and closing may appear; a title or navigation entry would mean that the
    // late call still took effect.
    for (const auto& entry : rt.log()) {
      if (entry.label != label) continue;
      EXPECT_TRUE(entry.kind == MockLogEntry::Kind::Created ||
                  entry.kind == MockLogEntry::Kind::Focused ||
                  entry.kind == MockLogEntry::Kind::Closed)
          << label << " changed after it was closed: " << entry.text;
    }
  }
}

TEST_F(MockRuntimeTest, ClosingTheLastWindowEndsTheLoop) {
  ASSERT_TRUE(rt.start());
  auto a = build("main-1");
  build("main-2");
  // Drops the events of building, so the comparison below starts with the first close.
  take_events();
  ASSERT_TRUE(a->close());
  EXPECT_FALSE(a->close()) << "a closed window refuses calls";
  EXPECT_FALSE(a->set_title("x"));
  // Gives a queued exit the chance to run; none is due while main-2 is open.
  rt.pump();
  EXPECT_FALSE(rt.loop_ended());
  EXPECT_EQ(rt.windows().size(), 1u);

  rt.user_close("main-2");
  using E = std::vector<std::pair<std::string, Kind>>;
  // close() goes straight to Destroyed, while a close by the user first asks through
  // CloseRequested.
  EXPECT_EQ(take_events(), (E{{"main-1", Kind::Destroyed},
                              {"main-2", Kind::CloseRequested},
                              {"main-2", Kind::Destroyed}}));
  EXPECT_FALSE(rt.loop_ended()) << "exit requests are queued";
  rt.pump();
  EXPECT_TRUE(rt.loop_ended());
  EXPECT_EQ(rt.exit_code(), 0);
  // Ready, ExitRequested and Exit. The request carries no code because no caller gave one, and the
  // exit code is then 0.
  ASSERT_EQ(run_events.size(), 3u);
  EXPECT_EQ(run_events[1], (std::pair{RunEvent::Kind::ExitRequested, std::optional<int>{}}));
  EXPECT_EQ(run_events[2].first, RunEvent::Kind::Exit);
  EXPECT_TRUE(rt.windows().empty());
  // The state of a closed window can still be read, although windows() no longer lists it.
  EXPECT_TRUE(rt.state("main-2")->closed);
}

TEST_F(MockRuntimeTest, RunReturnsTheRequestedCode) {
  AppHooks hooks = rt.hooks();
  std::thread exiter;
  // Runs inside run(), so the exit request comes from another thread while the loop is starting or
  // already running.
  hooks.setup = [&] {
    build("main-1");
    exiter = std::thread([this] { rt.request_exit(3); });
    return Status{};
  };
  rt.set_hooks(hooks);
  EXPECT_EQ(rt.run(), 3);
  // A thread still joinable when it is destroyed ends the program, so it is joined before the test
  // goes on.
  exiter.join();
  EXPECT_FALSE(rt.restart_requested());

  // A fresh runtime for each outcome, since the loop of the first has ended. The hooks are reused
  // with only setup replaced.
  MockRuntime restarting;
  hooks.setup = [&] {
    restarting.request_restart();
    return Status{};
  };
  restarting.set_hooks(hooks);
  EXPECT_EQ(restarting.run(), RESTART_EXIT_CODE);
  EXPECT_TRUE(restarting.restart_requested());

  MockRuntime failing;
  hooks.setup = [] { return Status(fail("no config")); };
  failing.set_hooks(hooks);
  // A failed setup makes run() return 1.
  EXPECT_EQ(failing.run(), 1);
}

TEST_F(MockRuntimeTest, InvokeNeedsTheWindowsKey) {
  ASSERT_TRUE(rt.start());
  auto w = build("main-1");
  // The real key with two characters put in front, so a comparison that looked only at the end of
  // the key would let it pass.
  InvokeOutcome wrong = rt.invoke("main-1", "shell_state", nlohmann::json::object(), std::nullopt,
                                  "00" + w->bridge_key())
                            .get();
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.error, not_allowed_text("shell_state"));
  // The call was refused before it reached the application's hook.
  EXPECT_EQ(invoked.load(), 0);

  // With the key left out, the mock supplies one that the window accepts.
  InvokeOutcome right = rt.invoke("main-1", "shell_state").get();
  EXPECT_TRUE(right.ok) << right.error;
  EXPECT_EQ(right.value, "shell_state");
  EXPECT_EQ(invoked.load(), 1);

  EXPECT_FALSE(rt.invoke("main-9", "shell_state").get().ok);
}

TEST_F(MockRuntimeTest, UnansweredCallsFailInsteadOfHanging) {
  AppHooks hooks = rt.hooks();
  hooks.on_invoke = [](Invoke&) { return true; };  // claims the call, drops the reply
  rt.set_hooks(hooks);
  build("main-1");
  // Dropping the reply unanswered must complete the future, or this get() would hang.
  InvokeOutcome out = rt.invoke("main-1", "shell_state").get();
  EXPECT_FALSE(out.ok);
}

TEST_F(MockRuntimeTest, BuildAppliesTheTemplate) {
  // The scale of 1.5 turns logical units into physical pixels: 1000 by 700 becomes 1500 by 1050,
  // and the position 100, 50 becomes 150, 75.
  rt.set_monitors({MonitorInfo{{0, 0}, {2560, 1440}, {0, 0}, {2560, 1400}, 1.5}});
  WindowBuilder builder;
  builder.tmpl.label = "main-1";
  builder.tmpl.title = "Splash";
  builder.tmpl.width = 1000;
  builder.tmpl.height = 700;
  builder.tmpl.position = LogicalPosition{100, 50};
  builder.init_scripts = {"first()", "second()"};
  auto w = rt.build_window(builder).value();
  auto s = rt.state("main-1").value();
  EXPECT_EQ(s.size, (PhysicalSize{1500, 1050}));
  EXPECT_EQ(s.position, (PhysicalPosition{150, 75}));
  EXPECT_EQ(s.title, "Splash");
  EXPECT_EQ(s.url, "veldra://localhost/index.html");
  EXPECT_EQ(s.init_scripts, builder.init_scripts);
  EXPECT_EQ(*w->scale_factor(), 1.5);
  EXPECT_TRUE(*w->is_focused());

  EXPECT_FALSE(rt.build_window(builder)) << "label in use";
  builder.tmpl.label = "";
  EXPECT_FALSE(rt.build_window(builder));
  builder.tmpl.label = "main-2";
  // Stays in force until it is cleared with nullopt. The refused build does not use up the label,
  // so main-2 can be built afterwards.
  rt.fail_builds("no display");
  auto failed = rt.build_window(builder);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no display");
  rt.fail_builds(std::nullopt);
  EXPECT_TRUE(rt.build_window(builder));

  // Position and scale factor fail while the size can still be read, so callers can be tested with
  // partly missing geometry.
  rt.fail_geometry_reads("main-1", true);
  EXPECT_FALSE(w->outer_position());
  EXPECT_FALSE(w->scale_factor());
  EXPECT_TRUE(w->outer_size());
  rt.fail_geometry_reads("main-1", false);
  EXPECT_TRUE(w->outer_position());
}

TEST_F(MockRuntimeTest, LogRecordsScriptsNavigationAndTheme) {
  auto w = build("main-1");
  w->eval("a()");
  ASSERT_TRUE(w->navigate("http://127.0.0.1:5173/app/win.dc.html"));
  rt.set_theme(Theme::Dark);
  // An empty theme means following the system and is logged as "system". Since theme() is then
  // empty, theme_set() tells this apart from a theme that was never set.
  rt.set_theme(std::nullopt);
  EXPECT_EQ(rt.evals("main-1"), std::vector<std::string>{"a()"});
  EXPECT_EQ(*w->url(), "http://127.0.0.1:5173/app/win.dc.html");
  std::vector<std::string> themes;
  bool navigated = false;
  for (const auto& e : rt.log()) {
    if (e.kind == MockLogEntry::Kind::Theme) themes.push_back(e.text);
    if (e.kind == MockLogEntry::Kind::Navigated) navigated = e.text == *w->url();
  }
  EXPECT_EQ(themes, (std::vector<std::string>{"dark", "system"}));
  EXPECT_TRUE(navigated);
  EXPECT_TRUE(rt.theme_set());
  EXPECT_EQ(rt.theme(), std::nullopt);

  ASSERT_TRUE(w->close());
  // A script for a closed window is dropped without an error, so the record still holds only
  // "a()".
  w->eval("b()");
  EXPECT_EQ(rt.evals("main-1"), std::vector<std::string>{"a()"});
}

template <class Request>
Request titled(const char* title) {
  // Works for each kind of dialog request; everything but the title keeps its default.
  Request request;
  request.title = title;
  return request;
}

// Where and with what one dialog's done ran.
template <class T>
struct Answered {
  // Must stay declared before the future, which is taken from it during initialisation.
  std::promise<std::pair<std::thread::id, T>> promise;
  std::future<std::pair<std::thread::id, T>> future = promise.get_future();
  // The callback keeps a pointer to this object, which must therefore outlive the dialog. It may
  // run only once, as a promise takes a single value and throws on a second.
  std::function<void(T)> done() {
    return [this](T value) { promise.set_value({std::this_thread::get_id(), std::move(value)}); };
  }
  // Looks without waiting. Use it before get(), which leaves the future without a state to ask.
  bool ready() { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

TEST_F(MockRuntimeTest, DialogsTakeScriptedAnswersInOrderOnThePool) {
  ASSERT_TRUE(rt.start());
  // Answers are matched by kind of dialog, not by overall order: this one goes to save1 and the
  // next to the message, though save2 opens in between.
  rt.answer_save_file(std::filesystem::path("/tmp/a.docx"));
  rt.answer_message(true);
  Answered<std::optional<PickedFile>> save1, save2, save3;
  Answered<bool> message;
  Answered<std::optional<std::vector<PickedFile>>> pick;
  rt.dialogs().save_file(titled<SaveDialogRequest>("Save"), save1.done());
  rt.dialogs().save_file(titled<SaveDialogRequest>("Save again"), save2.done());
  rt.dialogs().message(titled<MessageDialogRequest>("Update"), message.done());
  rt.dialogs().pick_files(titled<OpenDialogRequest>("Open"), pick.done());
  rt.dialogs().save_file(titled<SaveDialogRequest>("Third"), save3.done());

  // Scripted answers reach the dialogs that came first; the others wait for the user.
  auto [save_thread, saved] = save1.future.get();
  EXPECT_EQ(saved, (PickedFile{std::filesystem::path("/tmp/a.docx"), std::nullopt}));
  EXPECT_TRUE(message.future.get().second);
  EXPECT_FALSE(save2.ready());
  EXPECT_FALSE(pick.ready());

  // Goes to the oldest save dialog still waiting, which is save2; save3 stays open.
  rt.answer_save_url("sftp://host/b.md");
  rt.answer_pick_files(std::vector<PickedFile>{{std::filesystem::path("/tmp/b.pdf"), {}}});
  EXPECT_EQ(save2.future.get().second, (PickedFile{std::nullopt, "sftp://host/b.md"}));
  auto [pick_thread, files] = pick.future.get();
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(*files, (std::vector<PickedFile>{{std::filesystem::path("/tmp/b.pdf"), {}}}));
  // The callbacks ran on some thread other than the one that opened the dialogs and pumps the
  // loop.
  for (auto thread : {save_thread, pick_thread}) EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_FALSE(save3.ready());

  // The end of the loop cancels what still waits, and every dialog after it.
  rt.request_exit(0);
  rt.pump();
  EXPECT_EQ(save3.future.get().second, std::nullopt);
  Answered<bool> late;
  // An answer is ready, yet the dialog reports false: once the loop has ended, cancelling takes
  // precedence.
  rt.answer_message(true);
  rt.dialogs().message(titled<MessageDialogRequest>("Late"), late.done());
  EXPECT_FALSE(late.future.get().second);

  EXPECT_EQ(rt.dialog_titles(),
            (std::vector<std::string>{"Save", "Save again", "Update", "Open", "Third", "Late"}));
  // Only the dialog for picking files is recorded here, not those for saving or messages.
  ASSERT_EQ(rt.open_requests().size(), 1u);
  EXPECT_EQ(rt.open_requests()[0].title, "Open");
}

TEST_F(MockRuntimeTest, TheExitRequestCancelsWaitingDialogsBeforeTheExitHook) {
  ASSERT_TRUE(rt.start());
  Answered<bool> waiting;
  rt.dialogs().message(titled<MessageDialogRequest>("Update"), waiting.done());
  bool cancelled_by_exit = false;
  AppHooks hooks = rt.hooks();
  hooks.on_run_event = [&](const RunEvent& e) {
    if (e.kind != RunEvent::Kind::Exit) return;
    // The callback runs on another thread, so the hook allows it some time. If cancelling came
    // only after this hook, the wait would run out and leave false.
    cancelled_by_exit =
        waiting.future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  };
  rt.set_hooks(hooks);
  rt.request_exit(0);
  rt.pump();
  EXPECT_TRUE(cancelled_by_exit);
  EXPECT_FALSE(waiting.future.get().second);
}

TEST_F(MockRuntimeTest, ADialogStillWaitingWhenTheRuntimeGoesIsCancelled) {
  auto other = std::make_unique<MockRuntime>();
  Answered<std::optional<std::vector<PickedFile>>> pick;
  other->dialogs().pick_files(titled<OpenDialogRequest>("Open"), pick.done());
  EXPECT_FALSE(pick.ready());
  other.reset();
  // Checked without waiting: the destructor must have delivered the cancellation before it
  // returned.
  ASSERT_TRUE(pick.ready());
  EXPECT_EQ(pick.future.get().second, std::nullopt);
}

}  // namespace
}  // namespace veldra_desktop::runtime
