/*
 * Implements the in-memory runtime on top of one shared MockCore. Calls that stand for
 * window-system work go through call_on_loop to the core's loop, while plain getters and most test
 * controls lock the core's mutex where they are called. State is changed under that mutex and
 * events go out after it is released, because their handlers may call back into the runtime and
 * the mutex is not recursive. Work meant for the loop waits in the core's queue until pump() runs
 * it, so a test calls start() on one thread and keeps pumping there.
 */
#include "runtime/mock/mock_runtime.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <system_error>
#include <utility>

#include "runtime/mock/mock_core.hpp"
#include "runtime/mock/mock_dialogs.hpp"

namespace veldra_desktop::runtime {

namespace {

// Turns a bridge reply into a future the test can wait on. A promise accepts one result and throws
// on a second, which is why the destructor asks answered() first.
class MockReply : public Reply {
 public:
  // Call once only: a second get_future() on the same promise throws.
  std::future<InvokeOutcome> future() { return promise_.get_future(); }
  // A call dropped unanswered would otherwise leave the test waiting on a broken promise.
  ~MockReply() override {
    if (!answered()) promise_.set_value({false, nullptr, "dropped without an answer"});
  }

 protected:
  void send_value(const nlohmann::json& value) override { promise_.set_value({true, value, ""}); }
  void send_error(const std::string& message) override {
    promise_.set_value({false, nullptr, message});
  }

 private:
  std::promise<InvokeOutcome> promise_;
};

// Follows Linux's link to the running executable and takes its folder. If the link cannot be read
// it falls back to the current directory; both calls report through ec, so neither throws a
// filesystem error.
std::filesystem::path own_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

// One full-HD monitor until a test scripts others.
MonitorInfo default_monitor() {
  // The work area equals the whole monitor, so an 800x600 window centred on it lands at 560,240.
  return MonitorInfo{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1.0};
}

// The template's URL is a path of the embedded files unless it names a scheme.
std::string page_url(const std::string& url) {
  // Only the presence of "://" counts: "index.html" goes through local_url, while text containing
  // "://" is returned unchanged.
  return url.find("://") == std::string::npos ? local_url(url) : url;
}

uint32_t scaled(double logical, double scale) {
  double v = std::lround(logical * scale);
  return v < 0 ? 0 : static_cast<uint32_t>(v);
}

}  // namespace

// The dialogs share the runtime's core, so scripted answers and shown dialogs meet in the same
// queues.
struct MockRuntime::Impl {
  // Members initialise in declaration order: core copies c before dialogs moves from it. Declaring
  // dialogs first would leave core null.
  explicit Impl(std::shared_ptr<MockCore> c) : core(c), dialogs(std::move(c)) {}
  std::shared_ptr<MockCore> core;
  MockDialogs dialogs;
};

MockRuntime::MockRuntime() : MockRuntime(nullptr) {}

MockRuntime::MockRuntime(std::unique_ptr<TimerClock> clock)
    : Runtime(std::move(clock)), impl_(std::make_unique<Impl>(std::make_shared<MockCore>())) {
  MockCore& core = *impl_->core;
  // Set without the mutex, as the core has not been handed to any other thread yet.
  core.owner = this;
  core.executable_dir = own_folder();
  core.resource_dir = core.executable_dir;
  core.cursor = PhysicalPosition{0, 0};
  core.monitors = {default_monitor()};
}

MockRuntime::~MockRuntime() {
  // Workers waiting for the loop are released and waiting dialogs answer while the pool
  // still runs; pool tasks may still call into this runtime.
  impl_->core->loop->end();
  end_tasks();

  // Windows and queued work hold the core; break the cycle so both are freed.
  std::vector<std::shared_ptr<MockWindow>> windows;
  // Declared outside the locked block, so the swapped-out windows and closures are destroyed after
  // the mutex is released. Destroying what a closure captured can run further code, which must be
  // free to lock the core.
  std::deque<std::function<void()>> queue;
  {
    std::lock_guard lock(impl_->core->mutex);
    // From here on, windows kept by a caller report that they are not alive.
    impl_->core->owner = nullptr;
    windows.swap(impl_->core->windows);
    queue.swap(impl_->core->queue);
  }
}

Result<WindowPtr> MockRuntime::build_window(WindowBuilder builder) {
  // The lambda borrows builder from this stack frame, so it relies on call_on_loop waiting for the
  // result.
  return call_on_loop(*impl_->core->loop, [&] { return build_on_loop(std::move(builder)); });
}

// Builds run one at a time on the loop, as in the real backend, so validate() is the whole
// label check.
Result<WindowPtr> MockRuntime::build_on_loop(WindowBuilder builder) {
  // Runs before the scripted build error is looked at, so an invalid builder reports its own error
  // even while fail_builds() is set.
  if (Status valid = validate(builder); !valid) return fail(valid.error());
  // Refers into builder, not into state, so it stays usable after state is moved into the window.
  const WindowTemplate& t = builder.tmpl;
  MockWindowState state;
  state.label = t.label;
  state.tmpl = t;
  state.init_scripts = builder.init_scripts;
  state.title = t.title;
  state.url = page_url(t.url);
  state.visible = t.visible;

  auto& core = impl_->core;
  std::shared_ptr<MockWindow> window;
  {
    std::lock_guard lock(core->mutex);
    // Leaves before anything is registered: a failed build adds no window and no log entry.
    if (core->build_error) return fail(*core->build_error);
    // A test may have scripted an empty monitor list; the window still needs a scale and an area
    // to be centred on.
    MonitorInfo primary = core->monitors.empty() ? default_monitor() : core->monitors.front();
    double scale = primary.scale_factor;
    state.scale_factor = scale;
    state.size = {scaled(t.width, scale), scaled(t.height, scale)};
    // Template positions are logical, so x = 100 at scale 1.5 becomes 150. The centring branch
    // converts sizes to signed first: a window 2000 wide on a 1920 work area gets the offset (1920
    // - 2000) / 2 = -40 instead of wrapping to a huge unsigned number.
    if (t.position && !t.center) {
      state.position = {static_cast<int32_t>(std::lround(t.position->x * scale)),
                        static_cast<int32_t>(std::lround(t.position->y * scale))};
    } else {
      // Centred on the primary work area, as a window manager would place it.
      state.position = {primary.work_position.x + (static_cast<int32_t>(primary.work_size.width) -
                                                   static_cast<int32_t>(state.size.width)) /
                                                      2,
                        primary.work_position.y + (static_cast<int32_t>(primary.work_size.height) -
                                                   static_cast<int32_t>(state.size.height)) /
                                                      2};
    }
    // Copied because state is moved away before the log entry is written.
    std::string url = state.url;
    window = std::make_shared<MockWindow>(core, std::move(state));
    core->windows.push_back(window);
    core->log.push_back({MockLogEntry::Kind::Created, t.label, url});
  }
  // Called with the mutex released, since the window's own getters lock it. It comes before
  // focusing, so the store knows the window before its Focused event is raised.
  if (GeometryStore* store = geometry()) store->on_created(*window);
  // The result is dropped: the window is built and returned whether or not it took the focus.
  if (t.focused) (void)mock_focus(core, window);
  return WindowPtr(window);
}

WindowPtr MockRuntime::window(const std::string& label) {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->live_locked(label);
}

// A snapshot in creation order. Closed windows stay in the core's list for state() and are skipped
// here.
std::vector<WindowPtr> MockRuntime::windows() {
  std::lock_guard lock(impl_->core->mutex);
  std::vector<WindowPtr> out;
  for (const auto& w : impl_->core->windows) {
    if (!w->state.closed) out.push_back(w);
  }
  return out;
}

// If the loop has ended, the call fails silently and neither theme nor log changes. theme_set
// tells "set to follow the system" (an empty theme) from "never set".
void MockRuntime::set_theme(std::optional<Theme> theme) {
  auto& core = *impl_->core;
  (void)call_on_loop(*core.loop, [&]() -> Status {
    std::lock_guard lock(core.mutex);
    core.theme = theme;
    core.theme_set = true;
    std::string text = !theme ? "system" : *theme == Theme::Dark ? "dark" : "light";
    core.log.push_back({MockLogEntry::Kind::Theme, "", text});
    return {};
  });
}

void MockRuntime::request_exit(std::optional<int> code) {
  impl_->core->request_exit(code);
}

void MockRuntime::request_restart() {
  {
    std::lock_guard lock(impl_->core->mutex);
    // Set before the exit is requested, so whoever sees the loop ended can already read the flag.
    impl_->core->restart = true;
  }
  request_exit(RESTART_EXIT_CODE);
}

std::optional<PhysicalPosition> MockRuntime::cursor_position() {
  auto& core = *impl_->core;
  // to_optional() drops the error text, so a missing pointer and an ended loop both come back as
  // nullopt.
  return call_on_loop(*core.loop,
                      [&]() -> Result<PhysicalPosition> {
                        std::lock_guard lock(core.mutex);
                        if (!core.cursor) return fail("no pointer");
                        return *core.cursor;
                      })
      .to_optional();
}

std::optional<MonitorInfo> MockRuntime::monitor_from_point(double x, double y) {
  auto& core = *impl_->core;
  return call_on_loop(*core.loop,
                      [&]() -> Result<MonitorInfo> {
                        std::lock_guard lock(core.mutex);
                        for (const auto& m : core.monitors) {
                          // Left and top edges belong to the monitor, right and bottom edges do
                          // not: with two 1920-wide monitors side by side, x = 1920 is on the
                          // second. The position becomes a double before the width is added,
                          // because a signed -1920 plus an unsigned 1280 would wrap instead of
                          // giving -640. Where monitors overlap, the first in the list wins.
                          if (x >= m.position.x && x < double(m.position.x) + m.size.width &&
                              y >= m.position.y && y < double(m.position.y) + m.size.height) {
                            return m;
                          }
                        }
                        return fail("no monitor there");
                      })
      .to_optional();
}

std::vector<MonitorInfo> MockRuntime::monitors() {
  auto& core = *impl_->core;
  // Gives an empty list when the loop has ended, the same as when no monitors are scripted.
  return call_on_loop(*core.loop,
                      [&]() -> Result<std::vector<MonitorInfo>> {
                        std::lock_guard lock(core.mutex);
                        return core.monitors;
                      })
      .to_optional()
      .value_or(std::vector<MonitorInfo>{});
}

Dialogs& MockRuntime::dialogs() {
  return impl_->dialogs;
}

std::filesystem::path MockRuntime::executable_dir() {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->executable_dir;
}

std::filesystem::path MockRuntime::resource_dir() {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->resource_dir;
}

int MockRuntime::run() {
  // A failed setup ends the program with code 1 before any pumping. An exit requested without a
  // code returns 0.
  if (!start()) return 1;
  while (!loop_ended()) pump(std::chrono::milliseconds(50));
  return exit_code().value_or(0);
}

Status MockRuntime::start() {
  // Must come first: it makes this thread the loop's, so that calls the hooks make run at once
  // instead of waiting for a pump() that cannot start until the hooks return.
  impl_->core->loop->claim();
  if (hooks().on_run_event) hooks().on_run_event(run_event(RunEvent::Kind::Ready));
  // Ready has been sent by now. A setup error goes back to the caller as it is; having no setup
  // hook counts as success.
  if (hooks().setup) return hooks().setup();
  return {};
}

void MockRuntime::pump(std::chrono::milliseconds for_) {
  auto& core = *impl_->core;
  auto deadline = std::chrono::steady_clock::now() + for_;
  std::unique_lock lock(core.mutex);
  for (;;) {
    // Drains the queue whatever the time, including work queued by the work itself, so pump(0)
    // still delivers everything waiting. Once ended is set, the remaining items stay in the queue
    // unrun.
    while (!core.queue.empty() && !core.ended) {
      // Taken out of the queue before unlocking, because the work may post more, or pump again,
      // and so change the deque.
      auto work = std::move(core.queue.front());
      core.queue.pop_front();
      // The work locks the mutex itself; holding it here would deadlock.
      lock.unlock();
      work();
      lock.lock();
    }
    if (core.ended || std::chrono::steady_clock::now() >= deadline) return;
    // The predicate covers spurious wakeups and work queued just before the wait.
    core.wake.wait_until(lock, deadline, [&] { return core.ended || !core.queue.empty(); });
  }
}

bool MockRuntime::pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    if (pred()) return true;
    // Asks once more, as another thread may have made pred true since the check above.
    if (loop_ended() || std::chrono::steady_clock::now() >= deadline) return pred();
    // pred may depend on other threads without any queued work: poll, briefly.
    auto& core = *impl_->core;
    // pred is never called under this lock, so it may use the runtime's getters.
    std::unique_lock lock(core.mutex);
    core.wake.wait_until(
        lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2)),
        [&] { return core.ended || !core.queue.empty(); });
  }
}

bool MockRuntime::pump_until_ready(const std::function<bool(std::chrono::milliseconds)>& ready,
                                   std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Asks with a zero wait, so the check never blocks the loop that the other threads may need.
  if (pump_until([&] { return ready(std::chrono::milliseconds(0)); }, timeout)) return true;
  // An ended loop releases the threads that waited for it: their result still comes.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Uses only what is left of the timeout: if the loop ends 1200 ms into 5000, the wait is at most
  // 3800 ms. The clamp keeps a passed deadline from becoming a negative wait. With the loop still
  // running, a timeout is simply false.
  return loop_ended() && ready(std::max(left, std::chrono::milliseconds(0)));
}

bool MockRuntime::wait_for_work(std::chrono::milliseconds timeout) {
  auto& core = *impl_->core;
  std::unique_lock lock(core.mutex);
  // Looks at the queue alone; the loop's end is not counted as work.
  return core.wake.wait_for(lock, timeout, [&] { return !core.queue.empty(); });
}

bool MockRuntime::loop_ended() const {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->ended;
}

std::optional<int> MockRuntime::exit_code() const {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->exit_code;
}

bool MockRuntime::restart_requested() const {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->restart;
}

void MockRuntime::set_executable_dir(std::filesystem::path dir) {
  std::lock_guard lock(impl_->core->mutex);
  impl_->core->executable_dir = std::move(dir);
}

void MockRuntime::set_resource_dir(std::filesystem::path dir) {
  std::lock_guard lock(impl_->core->mutex);
  impl_->core->resource_dir = std::move(dir);
}

void MockRuntime::set_cursor(std::optional<PhysicalPosition> position) {
  std::lock_guard lock(impl_->core->mutex);
  impl_->core->cursor = position;
}

void MockRuntime::set_monitors(std::vector<MonitorInfo> monitors) {
  auto& core = *impl_->core;
  std::lock_guard lock(core.mutex);
  core.monitors = std::move(monitors);
  for (const auto& w : core.windows) {
    // Windows take the scale of the monitor they now overlap most, without a Moved event or a log
    // entry. With an empty list there is no monitor and they keep their old scale.
    if (auto m = core.monitor_for_locked(w->state.position, w->state.size)) {
      w->state.scale_factor = m->scale_factor;
    }
  }
}

void MockRuntime::fail_builds(std::optional<std::string> error) {
  std::lock_guard lock(impl_->core->mutex);
  impl_->core->build_error = std::move(error);
}

void MockRuntime::fail_geometry_reads(const std::string& label, bool fail) {
  std::lock_guard lock(impl_->core->mutex);
  if (fail) {
    // Kept by label rather than by window, so it also applies to a window built later under that
    // label. MockWindow::read checks it.
    impl_->core->unreadable.insert(label);
  } else {
    impl_->core->unreadable.erase(label);
  }
}

void MockRuntime::focus(const std::string& label) {
  // window() has released the mutex by the time mock_focus locks it. The cast holds because
  // build_on_loop puts only MockWindow objects in the list.
  if (auto w = std::static_pointer_cast<MockWindow>(window(label))) {
    (void)mock_focus(impl_->core, w);
  }
}

void MockRuntime::unfocus(const std::string& label) {
  std::shared_ptr<MockWindow> w;
  {
    std::lock_guard lock(impl_->core->mutex);
    w = impl_->core->live_locked(label);
    // Without the focus there is nothing to lose, so no event is sent.
    if (!w || !w->state.focused) return;
    w->state.focused = false;
  }
  emit_window_event(impl_->core, w, window_event(WindowEvent::Kind::Unfocused));
}

void MockRuntime::choose_menu(const std::string& id) {
  // id is copied because the work may run in a later pump(), after the caller's string is gone.
  impl_->core->run_on_loop([this, id] {
    if (hooks().on_menu_event) hooks().on_menu_event(id);
  });
}

void MockRuntime::drop_files(const std::string& label, std::vector<std::filesystem::path> paths) {
  std::shared_ptr<MockWindow> w;
  {
    std::lock_guard lock(impl_->core->mutex);
    w = impl_->core->live_locked(label);
    // A window built without file drop gets no drop events, as in the real view.
    if (!w || !w->state.tmpl.file_drop) return;
  }
  WindowEvent event = window_event(WindowEvent::Kind::FileDrop);
  event.paths = std::move(paths);
  emit_window_event(impl_->core, w, std::move(event));
}

void MockRuntime::user_close(const std::string& label) {
  auto core = impl_->core;
  // The request and the destruction happen together on the loop, so whoever handles the
  // request still finds the window open.
  core->run_on_loop([core, label] {
    std::shared_ptr<MockWindow> w;
    {
      std::lock_guard lock(core->mutex);
      // Looked up when the work runs, not when it is queued: the window may have closed in
      // between, and then nothing happens.
      w = core->live_locked(label);
    }
    if (!w) return;
    // Delivered directly, not queued, so the handlers finish before close() starts. If the page
    // keeps its window open, this event has still been sent.
    deliver_window_event(core, w, window_event(WindowEvent::Kind::CloseRequested));
    (void)w->close();
  });
}

void MockRuntime::set_page_keeps_open(const std::string& label, bool keep) {
  std::lock_guard lock(impl_->core->mutex);
  if (auto w = impl_->core->live_locked(label)) w->state.page_keeps_open = keep;
}

void MockRuntime::set_visible(const std::string& label, bool visible) {
  std::lock_guard lock(impl_->core->mutex);
  // Writes the state only: no event, no log entry, and an unknown label is ignored.
  if (auto w = impl_->core->live_locked(label)) w->state.visible = visible;
}

void MockRuntime::move(const std::string& label, PhysicalPosition position) {
  // Uses the window's public call, so a user's move gets the same loop handoff, log entry and
  // Moved event as one made by the program.
  if (auto w = window(label)) (void)w->set_position(position);
}

void MockRuntime::finish_load(const std::string& label, bool success) {
  std::shared_ptr<MockWindow> w;
  WindowEvent event = window_event(WindowEvent::Kind::PageLoaded);
  {
    std::lock_guard lock(impl_->core->mutex);
    w = impl_->core->live_locked(label);
    if (!w) return;
    // The URL is read at the time of this call; a navigation before the event is delivered does
    // not change it.
    event.url = w->state.url;
  }
  event.success = success;
  emit_window_event(impl_->core, w, std::move(event));
}

std::future<InvokeOutcome> MockRuntime::invoke(const std::string& label, const std::string& cmd,
                                               nlohmann::json args, std::optional<std::string> url,
                                               std::optional<std::string> key) {
  auto reply = std::make_shared<MockReply>();
  // Taken before the reply is passed on, since the bridge may answer it before handle_page_message
  // returns.
  auto future = reply->future();
  std::shared_ptr<MockWindow> w;
  std::string current;
  {
    std::lock_guard lock(impl_->core->mutex);
    w = impl_->core->live_locked(label);
    if (w) current = w->state.url;
  }
  if (!w) {
    // Without a live window the call is rejected here and never reaches the bridge.
    reply->reject("no window " + label);
    return future;
  }
  // The window's own key and current URL are the defaults; passing others lets a test play a page
  // with a wrong key or at a foreign address.
  nlohmann::json message = {
      {"cmd", cmd}, {"args", std::move(args)}, {"key", key.value_or(w->bridge_key())}};
  // Called with the mutex released, because command handlers may use the runtime.
  handle_page_message(*this, w, message, url.value_or(current), reply);
  return future;
}

void MockRuntime::answer_pick_files(std::optional<std::vector<PickedFile>> answer) {
  mock_answer_pick(*impl_->core, std::move(answer));
}

void MockRuntime::answer_save_file(std::optional<std::filesystem::path> answer) {
  std::optional<PickedFile> picked;
  // A PickedFile carries either a path or a URL. No answer stays nullopt, which means the dialog
  // was cancelled.
  if (answer) picked = PickedFile{std::move(*answer), std::nullopt};
  mock_answer_save(*impl_->core, std::move(picked));
}

void MockRuntime::answer_save_url(std::string url) {
  mock_answer_save(*impl_->core, PickedFile{std::nullopt, std::move(url)});
}

void MockRuntime::answer_message(bool answer) {
  mock_answer_message(*impl_->core, answer);
}

std::vector<std::string> MockRuntime::dialog_titles() const {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->dialog_titles;
}

std::vector<OpenDialogRequest> MockRuntime::open_requests() const {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->open_requests;
}

std::vector<SaveDialogRequest> MockRuntime::save_requests() const {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->save_requests;
}

// Returns a copy, so a test can walk it while other threads add entries.
std::vector<MockLogEntry> MockRuntime::log() const {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->log;
}

std::optional<MockWindowState> MockRuntime::state(const std::string& label) const {
  std::lock_guard lock(impl_->core->mutex);
  const auto& windows = impl_->core->windows;
  // Searches newest first: when a label was used again, the latest window answers. Closed windows
  // are included, so their last state can still be read.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if ((*it)->label() == label) return (*it)->state;
  }
  return std::nullopt;
}

std::vector<std::string> MockRuntime::evals(const std::string& label) const {
  // Works for closed windows too; a label never used gives an empty list.
  auto s = state(label);
  return s ? s->evals : std::vector<std::string>{};
}

std::optional<Theme> MockRuntime::theme() const {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->theme;
}

bool MockRuntime::theme_set() const {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->theme_set;
}

}  // namespace veldra_desktop::runtime
