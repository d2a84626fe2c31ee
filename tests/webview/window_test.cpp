// Windows of the GTK backend: built from a template, driven from other threads, their events.
#include <gtest/gtest.h>

#include "runtime/gtk/gtk_backend.hpp"
#include "runtime/gtk/gtk_runtime.hpp"
#include "support/gtk_harness.hpp"
#include "support/temp_dir.hpp"

namespace veldra_test {
namespace {

using namespace veldra_desktop;
using namespace veldra_desktop::runtime;
using Kind = WindowEvent::Kind;

// Reads the GTK side of a window on the main thread.
template <class T>
T on_main(Window& window, std::function<T(GtkWindow*)> read) {
  // A reference cast throws std::bad_cast when the window belongs to another backend, so a wrong
  // window ends the test instead of reading through a null pointer.
  auto& gtk_window = dynamic_cast<gtk::GtkWebWindow&>(window);
  // T needs a default value and cannot be void. The main thread fills it in while this thread
  // waits, which is why the lambda may capture by reference.
  T out{};
  gtk_window.main_ptr()->run_and_wait([&] { out = read(gtk_window.gtk_window()); });
  return out;
}

// One window event as the handler received it. The label is copied, so a record can still be
// matched after its window is gone.
struct Recorded {
  std::string label;
  WindowEvent event;
  bool on_main_thread = false;
};

// Fixture that records what the runtime reports. The handlers append on the thread that runs the
// loop while the test body polls from another, so both sides go through mutex_ as long as the loop
// runs.
class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = make_gtk_runtime();
    ASSERT_TRUE(rt_) << "no display: run under xvfb-run";
    server_.page("/page", "<title>served</title><p>hello</p>");
    server_.page("/other", "<title>other</title>");
    // SetUp runs on the thread that later runs the loop, so this id stands for the main thread
    // when the handler compares against it.
    const auto main_id = std::this_thread::get_id();
    AppHooks hooks;
    hooks.on_window_event = [this, main_id](const WindowPtr& w, const WindowEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back({w->label(), e, std::this_thread::get_id() == main_id});
    };
    hooks.on_run_event = [this](const RunEvent& e) {
      std::lock_guard lock(mutex_);
      run_events_.push_back(e);
    };
    rt_->set_hooks(hooks);
  }

  // Returns a copy in order of arrival, so callers can look at back() for the newest event without
  // holding the lock. The mutex is not recursive: calling this or saw() while holding mutex_ would
  // deadlock.
  std::vector<Recorded> events(Kind kind, const std::string& label) {
    std::lock_guard lock(mutex_);
    std::vector<Recorded> out;
    for (const auto& r : events_) {
      if (r.event.kind == kind && r.label == label) out.push_back(r);
    }
    return out;
  }
  bool saw(Kind kind, const std::string& label) { return !events(kind, label).empty(); }

  std::unique_ptr<Runtime> rt_;
  LocalServer server_;
  // Guards events_ and run_events_.
  std::mutex mutex_;
  std::vector<Recorded> events_;
  std::vector<RunEvent> run_events_;
};

TEST_F(GtkWindowTest, TemplateIsCopiedToTheWindow) {
  // 16 by 16 pixels of four bytes each, 1024 bytes. The vector lives in the test body and so
  // outlasts the run that uses it.
  std::vector<unsigned char> icon(16 * 16 * 4, 0x80);
  FrameworkContext context;
  context.window_icon = icon;
  rt_->set_context(context);
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowBuilder builder = test_window("fixed", server_.url("/page"));
    builder.tmpl.title = "A fixed window";
    builder.tmpl.width = 640;
    builder.tmpl.height = 480;
    builder.tmpl.min_width = 500;
    builder.tmpl.min_height = 400;
    builder.tmpl.decorations = false;
    builder.tmpl.position = LogicalPosition{120, 80};
    auto built = rt.build_window(builder);
    ASSERT_TRUE(built) << built.error();
    WindowPtr w = *built;
    EXPECT_EQ(w->label(), "fixed");
    EXPECT_EQ(w->title().to_optional(), "A fixed window");
    // The size is polled because the window may reach it after build_window has returned; the
    // position is then read once.
    ASSERT_TRUE(wait_for([&] { return w->outer_size().to_optional() == PhysicalSize{640, 480}; }));
    EXPECT_EQ(w->outer_position().to_optional(), (PhysicalPosition{120, 80}));
    EXPECT_FALSE(on_main<bool>(*w, [](GtkWindow* g) { return gtk_window_get_decorated(g); }));
    EXPECT_TRUE(on_main<bool>(*w, [](GtkWindow* g) { return gtk_window_get_icon(g) != nullptr; }));
    EXPECT_EQ(w->is_visible().to_optional(), true);
    // The position check above relies on this: logical {120, 80} equals physical {120, 80} at
    // scale 1, while at scale 2 it would be {240, 160}.
    EXPECT_EQ(w->scale_factor().to_optional(), 1.0);

    // The minimum size holds against a smaller request.
    ASSERT_TRUE(w->set_size(PhysicalSize{200, 150}));
    // Both sides of the request lie below the minimum, so 200x150 ends as 500x400. The call itself
    // still reports success; the limit shows in the resulting size.
    EXPECT_TRUE(wait_for([&] {
      return w->outer_size().to_optional() == PhysicalSize{500, 400};
    })) << w->outer_size()->width
        << "x" << w->outer_size()->height;

    ASSERT_TRUE(wait_for_load(*w, server_.url("/page")));
    EXPECT_EQ(eval_json(*w, "document.querySelector('p').textContent"), "hello");
  });
}

TEST_F(GtkWindowTest, HiddenAndFixedWindowsKeepTheirTemplate) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    WindowBuilder hidden = test_window("hidden", server_.url("/page"));
    hidden.tmpl.visible = false;
    WindowBuilder fixed = test_window("fixed", server_.url("/page"));
    fixed.tmpl.resizable = false;
    fixed.tmpl.width = 420;
    fixed.tmpl.height = 260;
    auto h = rt.build_window(hidden);
    auto f = rt.build_window(fixed);
    ASSERT_TRUE(h && f);
    EXPECT_EQ((*h)->is_visible().to_optional(), false);
    EXPECT_TRUE(wait_for_load(**h, server_.url("/page")));  // a hidden view still loads
    EXPECT_FALSE(on_main<bool>(**f, [](GtkWindow* g) { return gtk_window_get_resizable(g); }));
    // GTK sizes a window that cannot be resized from what its content requests rather than from a
    // default size, so the template's 420x260 needs its own check here.
    EXPECT_TRUE(wait_for([&] {
      return (*f)->outer_size().to_optional() == PhysicalSize{420, 260};
    })) << (*f)->outer_size()->width
        << "x" << (*f)->outer_size()->height;
  });
}

TEST_F(GtkWindowTest, LabelsMustBeUniqueAndNonEmpty) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    ASSERT_TRUE(rt.build_window(test_window("one", server_.url("/page"))));
    // Refused because the first "one" is still open. A label is free again once its window has
    // closed, which the geometry test below uses to rebuild "g".
    EXPECT_FALSE(rt.build_window(test_window("one", server_.url("/page"))));
    EXPECT_FALSE(rt.build_window(test_window("", server_.url("/page"))));
    // A refused build leaves no window behind in the runtime's list.
    EXPECT_EQ(rt.windows().size(), 1u);
    EXPECT_TRUE(rt.window("one"));
    EXPECT_FALSE(rt.window("two"));
  });
}

TEST_F(GtkWindowTest, CallsFromAWorkerThreadReachTheWindowAndEventsTheMainThread) {
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto built = rt.build_window(test_window("w", server_.url("/page")));
    ASSERT_TRUE(built);
    WindowPtr w = *built;
    ASSERT_TRUE(wait_for_load(*w, server_.url("/page")));

    ASSERT_TRUE(w->set_title("renamed"));
    EXPECT_EQ(w->title().to_optional(), "renamed");

    ASSERT_TRUE(w->set_position(PhysicalPosition{210, 130}));
    // Compares the newest event alone, since earlier ones may report the first placement or steps
    // on the way to {210, 130}.
    EXPECT_TRUE(wait_for([&] {
      auto moved = events(Kind::Moved, "w");
      return !moved.empty() && moved.back().event.position == PhysicalPosition{210, 130};
    }));
    EXPECT_EQ(w->outer_position().to_optional(), (PhysicalPosition{210, 130}));

    ASSERT_TRUE(w->set_size(PhysicalSize{520, 340}));
    EXPECT_TRUE(wait_for([&] {
      auto resized = events(Kind::Resized, "w");
      return !resized.empty() && resized.back().event.size == PhysicalSize{520, 340};
    }));
    EXPECT_EQ(w->outer_size().to_optional(), (PhysicalSize{520, 340}));

    ASSERT_TRUE(w->set_focus());
    EXPECT_TRUE(wait_for([&] { return w->is_focused().to_optional() == true; }));
    EXPECT_TRUE(saw(Kind::Focused, "w"));

    std::optional<MonitorInfo> monitor = w->current_monitor();
    ASSERT_TRUE(monitor);
    EXPECT_GT(monitor->size.width, 0u);
    // Holds while the point and the window, now at {210, 130}, lie on the same monitor.
    EXPECT_EQ(rt.monitor_from_point(10, 10), monitor);
    // A point outside every monitor gives no result, not the nearest monitor.
    EXPECT_FALSE(rt.monitor_from_point(-50000, -50000));
    EXPECT_TRUE(rt.cursor_position());

    // eval does not wait, but reaches the page.
    w->eval("document.title = 'from native'");
    EXPECT_TRUE(wait_for_title(*w, "from native"));

    EXPECT_FALSE(w->navigate("other"));  // not absolute
    ASSERT_TRUE(w->navigate(server_.url("/other")));
    EXPECT_TRUE(wait_for_load(*w, server_.url("/other")));
    EXPECT_EQ(w->url().to_optional(), server_.url("/other"));
  });
  std::lock_guard lock(mutex_);
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(events_.empty());
  for (const auto& r : events_) EXPECT_TRUE(r.on_main_thread);
}

TEST_F(GtkWindowTest, EachFinishedLoadIsAnEventWithItsPageAndOutcome) {
  // A port that was free a moment ago: nothing listens there.
  std::string refused;
  {
    LocalServer gone;
    refused = gone.url("/nothing");
  }
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto built = rt.build_window(test_window("w", server_.url("/page")));
    ASSERT_TRUE(built);
    // Reduces the recorded loads to pairs of address and outcome, taken afresh on each call so
    // that wait_for sees new ones.
    auto loads = [&] {
      std::vector<std::pair<std::string, bool>> out;
      for (const auto& r : events(Kind::PageLoaded, "w")) {
        out.emplace_back(r.event.url, r.event.success);
      }
      return out;
    };
    using Loads = std::vector<std::pair<std::string, bool>>;
    EXPECT_TRUE(wait_for([&] { return loads() == Loads{{server_.url("/page"), true}}; }));
    ASSERT_TRUE((*built)->navigate(refused));
    // The failed load must be recorded before the next navigation starts, or the order compared at
    // the end would not be certain.
    EXPECT_TRUE(wait_for([&] { return loads().size() == 2; }));
    // WebKit's error page for it (a blank document) is no load of the page.
    EXPECT_TRUE(wait_for_load(**built, "about:blank"));
    ASSERT_TRUE((*built)->navigate(server_.url("/other")));
    EXPECT_TRUE(wait_for_load(**built, server_.url("/other")));
    // At least three, not exactly three: a surplus event then shows up in the comparison below,
    // with the whole list printed, instead of as a timeout here.
    EXPECT_TRUE(wait_for([&] { return loads().size() >= 3; }));
    EXPECT_EQ(
        loads(),
        (Loads{{server_.url("/page"), true}, {refused, false}, {server_.url("/other"), true}}));
  });
}

TEST_F(GtkWindowTest, ClosingTheLastWindowEndsTheLoop) {
  const int code = run_with_gtk(*rt_, [&](Runtime& rt) {
    auto a = rt.build_window(test_window("a", server_.url("/page")));
    auto b = rt.build_window(test_window("b", server_.url("/page")));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE((*a)->close());
    EXPECT_TRUE(wait_for([&] { return saw(Kind::Destroyed, "a"); }));
    EXPECT_FALSE(rt.window("a"));
    // A closed window refuses calls, with the error the mock gives too.
    EXPECT_EQ((*a)->set_title("gone").error(), "window a is closed");
    // This call returns an optional and has no place for an error text, so a closed window answers
    // with nothing.
    EXPECT_EQ((*a)->current_monitor(), std::nullopt);
    {
      // The inner scope releases the mutex before saw() takes it again on this same thread.
      std::lock_guard lock(mutex_);
      EXPECT_EQ(run_events_.size(), 1u);  // Ready only: "b" is still open
    }
    // A user's close: the request is reported, then the window goes.
    auto& gtk_b = dynamic_cast<gtk::GtkWebWindow&>(**b);
    // GTK calls belong on the main thread. gtk_window_close acts like the title bar's close
    // button, and the window goes later, hence the polling.
    gtk_b.main_ptr()->run_and_wait([&] { gtk_window_close(gtk_b.gtk_window()); });
    EXPECT_TRUE(wait_for([&] { return saw(Kind::Destroyed, "b"); }));
    EXPECT_TRUE(saw(Kind::CloseRequested, "b"));
  });
  EXPECT_EQ(code, 0);
  // Read without the lock because the loop has ended. Exactly three events also means that the
  // harness's own exit request added no second ExitRequested.
  ASSERT_EQ(run_events_.size(), 3u);
  EXPECT_EQ(run_events_[0].kind, RunEvent::Kind::Ready);
  EXPECT_EQ(run_events_[1].kind, RunEvent::Kind::ExitRequested);
  EXPECT_EQ(run_events_[1].code, std::nullopt);  // from the last window, not the harness
  EXPECT_EQ(run_events_[2].kind, RunEvent::Kind::Exit);
}

TEST_F(GtkWindowTest, WaitingCallersAreReleasedWhenTheLoopEnds) {
  WindowPtr kept;
  std::optional<Status> during_exit;
  std::thread caller;
  // Starts from the fixture's hooks, so window events are still recorded; the run event handler is
  // replaced, so run_events_ stays empty in this test.
  AppHooks hooks = rt_->hooks();
  hooks.on_run_event = [&](const RunEvent& e) {
    if (e.kind != RunEvent::Kind::ExitRequested) return;
    // This call is queued for the main thread, which is about to stop serving it.
    auto& main = *dynamic_cast<gtk::GtkWebWindow&>(*kept).main_ptr();
    // The count is taken before the thread starts, and the handler then spins until it changes.
    // That proves set_title is queued before the loop stops; otherwise the call might come after
    // the end and test the other case. Waiting here for the call itself would hang, as this
    // handler occupies the main thread that should serve it.
    const uint64_t before = main.enrolled();
    caller = std::thread([&] { during_exit = kept->set_title("late"); });
    while (main.enrolled() == before) std::this_thread::yield();
  };
  rt_->set_hooks(hooks);
  const int code = run_with_gtk(*rt_, [&](Runtime& rt) {
    auto built = rt.build_window(test_window("w", server_.url("/page")));
    ASSERT_TRUE(built);
    kept = *built;
    rt.request_exit(5);
  });
  EXPECT_EQ(code, 5);
  // Returns once the queued call has been released; a caller left waiting would hang the test
  // here. After the join, during_exit can be read without a lock.
  caller.join();
  ASSERT_TRUE(during_exit);
  EXPECT_FALSE(*during_exit);
  EXPECT_EQ(during_exit->error(), "event loop has ended");

  Result<std::string> after = fail("not run");
  // A call made after the loop has ended must fail at once rather than wait for a main thread that
  // serves no more calls.
  std::thread([&] { after = kept->title(); }).join();
  EXPECT_FALSE(after);
}

TEST_F(GtkWindowTest, LongTitlesAreCutToWhatAWindowTitleCarries) {
  // Repeats a string of several bytes, which the std::string fill constructor cannot do. Eight Mi
  // copies of a two-byte character make 16 MiB.
  auto times = [](const std::string& part, std::size_t n) {
    std::string out;
    out.reserve(part.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
  };
  const std::string limit(1024, 'a');
  struct Case {
    std::string what;
    std::string title;
    std::string shown;
  };
  // The limit counts characters, not bytes: 1024 two-byte characters stay, which is 2048 bytes.
  // With 1023 letters before it, the four-byte character is number 1024 and is kept whole, while
  // the "b" after it is dropped. Each invalid byte becomes one U+FFFD.
  const std::vector<Case> cases = {
      {"16 MiB", std::string(16u << 20, 'a'), limit},
      {"two-byte characters", times("\u00e9", 8u << 20), times("\u00e9", 1024)},
      {"a four-byte character on the limit", std::string(1023, 'a') + "\U0001F600b",
       std::string(1023, 'a') + "\U0001F600"},
      {"bytes that are no UTF-8", "ok\xff\xfe", "ok\uFFFD\uFFFD"},
      {"exactly the limit", limit, limit},
      {"short", "Drafts", "Drafts"},
  };
  run_with_gtk(*rt_, [&](Runtime& rt) {
    auto built = rt.build_window(test_window("w", server_.url("/page")));
    ASSERT_TRUE(built);
    WindowPtr w = *built;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(w->set_title(c.title));
      // A title the X server refuses ends the process once its answer is read.
      on_main<bool>(*w, [](GtkWindow*) {
        // Waits until the X server has handled the requests sent so far, so a refusal strikes
        // within the case that caused it.
        gdk_display_sync(gdk_display_get_default());
        return true;
      });
      // title() gives back the shortened text, not the one passed in, although set_title reported
      // success.
      EXPECT_EQ(w->title().to_optional(), c.shown);
    }
    EXPECT_EQ(w->is_visible().to_optional(), true);
  });
}

TEST_F(GtkWindowTest, GeometryIsRestoredAtCreationAndSavedOnMoves) {
  TempDir dir;
  GeometrySettings settings;
  settings.file = dir / "window-state.json";
  // An empty state file must not stop the run; it simply holds no geometry for "g".
  write_file(settings.file, "");
  rt_->set_geometry(settings);
  run_with_gtk(*rt_, [&](Runtime& rt) {
    // Keeps the loop alive while "g" is closed and rebuilt.
    ASSERT_TRUE(rt.build_window(test_window("keeper", server_.url("/page"))));
    auto first = rt.build_window(test_window("g", server_.url("/page")));
    ASSERT_TRUE(first);
    ASSERT_TRUE((*first)->set_position(PhysicalPosition{333, 222}));
    ASSERT_TRUE((*first)->set_size(PhysicalSize{450, 330}));
    // Position and size change through separate calls, so the saved entry may for a while hold the
    // new position with the old size.
    EXPECT_TRUE(wait_for([&] {
      auto saved = rt.geometry()->saved("g");
      return saved && *saved == SavedGeometry{{333, 222}, {450, 330}};
    }));
    ASSERT_TRUE((*first)->close());
    // The label must be free before the rebuild, or build_window would refuse the second "g" as a
    // duplicate.
    ASSERT_TRUE(wait_for([&] { return !rt.window("g"); }));
    auto second = rt.build_window(test_window("g", server_.url("/page")));
    ASSERT_TRUE(second);
    // The second window gets the same template as the first and no set_position or set_size, so
    // these values can come from the saved entry alone.
    EXPECT_TRUE(wait_for([&] {
      return (*second)->outer_position().to_optional() == PhysicalPosition{333, 222} &&
             (*second)->outer_size().to_optional() == PhysicalSize{450, 330};
    }));
  });
}

TEST_F(GtkWindowTest, SavedGeometryIsFittedToTheScreen) {
  TempDir dir;
  GeometrySettings settings;
  settings.file = dir / "window-state.json";
  // One entry lies far off to the side with an ordinary size, the other starts at the origin but
  // is far too large, so position and size are each fitted on their own.
  write_file(settings.file, R"({"gone": {"x": 5000, "y": 4000, "width": 500, "height": 400},
                                "huge": {"x": 0, "y": 0, "width": 65535, "height": 65535}})");
  rt_->set_geometry(settings);
  run_with_gtk(*rt_, [&](Runtime& rt) {
    std::vector<MonitorInfo> monitors = rt.monitors();
    ASSERT_FALSE(monitors.empty());
    // The work area of the first monitor is the size that "huge" is expected to shrink to.
    const PhysicalSize screen = monitors.front().work_size;
    auto gone = rt.build_window(test_window("gone", server_.url("/page")));
    auto huge = rt.build_window(test_window("huge", server_.url("/page")));
    ASSERT_TRUE(gone && huge);
    EXPECT_TRUE(wait_for([&] {
      return (*huge)->outer_size().to_optional() == screen &&
             (*gone)->outer_size().to_optional() == PhysicalSize{500, 400};
    })) << (*huge)->outer_size()->width
        << "x" << (*huge)->outer_size()->height;
    // Read after the sizes have settled. The check asks for the top left corner to lie on some
    // monitor, not for an exact place, so it holds for different screen sizes.
    auto at = (*gone)->outer_position();
    ASSERT_TRUE(at);
    EXPECT_TRUE(rt.monitor_from_point(at->x, at->y)) << at->x << "," << at->y;
  });
}

}  // namespace
}  // namespace veldra_test
