// The mock runtime's shared state: one mutex over everything, shared with its windows so a
// window kept past the runtime fails its calls instead of touching freed memory. Its queue
// is the loop that pump() runs; calls from other threads are handed to it (loop_handoff.hpp).
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/loop_handoff.hpp"
#include "runtime/mock/mock_runtime.hpp"

namespace veldra_desktop::runtime {

class MockWindow;

struct MockCore {
  MockCore();

  mutable std::mutex mutex;
  std::condition_variable wake;  // the queue got work or the loop ended

  MockRuntime* owner = nullptr;  // null once the runtime is gone
  // Its loop thread is the one that calls start(); work is queued with post().
  const LoopHandoffPtr loop;
  std::vector<std::shared_ptr<MockWindow>> windows;  // creation order, closed ones too
  std::vector<MockLogEntry> log;
  std::deque<std::function<void()>> queue;
  bool ended = false;
  std::optional<int> exit_code;
  bool restart = false;
  std::optional<Theme> theme;
  bool theme_set = false;

  std::filesystem::path executable_dir;
  std::filesystem::path resource_dir;
  std::optional<PhysicalPosition> cursor;
  std::vector<MonitorInfo> monitors;
  std::optional<std::string> build_error;
  std::set<std::string> unreadable;  // labels whose position and scale cannot be read

  // Dialogs: scripted answers not yet taken, and shown dialogs no answer has reached yet.
  std::deque<std::optional<std::vector<PickedFile>>> pick_answers;
  std::deque<std::optional<PickedFile>> save_answers;
  std::deque<bool> message_answers;
  std::deque<PickDone> waiting_picks;
  std::deque<SaveDone> waiting_saves;
  std::deque<MessageDone> waiting_messages;
  bool dialogs_closed = false;  // the loop ended: every dialog answers "cancelled"
  std::vector<std::string> dialog_titles;
  std::vector<OpenDialogRequest> open_requests;
  std::vector<SaveDialogRequest> save_requests;

  // The live window with this label; under mutex.
  std::shared_ptr<MockWindow> live_locked(const std::string& label) const;
  // The monitor a window rectangle overlaps most, else the first; under mutex.
  std::optional<MonitorInfo> monitor_for_locked(PhysicalPosition position, PhysicalSize size) const;

  MockRuntime* runtime() const;  // owner, read under the mutex

  // Runs work at once on the main thread, else queues it for pump() (before start() too).
  void run_on_loop(std::function<void()> work);
  // Queues work for pump(), even after the loop ended (pump() then runs nothing more).
  void post(std::function<void()> work);
  void request_exit(std::optional<int> code);
  // Hands task to the runtime's pool; dropped once the runtime is gone.
  void spawn(std::function<void()> task);
  // Answers every waiting dialog "cancelled" and every later one at once (mock_dialogs.cpp);
  // the end of the loop calls it.
  void close_dialogs();
};

// Delivers one window event to the geometry store and the application, outside any lock.
void deliver_window_event(const std::shared_ptr<MockCore>& core,
                          const std::shared_ptr<MockWindow>& window, const WindowEvent& event);
// Delivers now on the main thread, else queues the delivery.
void emit_window_event(const std::shared_ptr<MockCore>& core,
                       const std::shared_ptr<MockWindow>& window, WindowEvent event);

class MockWindow : public Window {
 public:
  MockWindow(std::shared_ptr<MockCore> core, MockWindowState state);

  std::shared_ptr<MockWindow> shared_from_this() {
    return std::static_pointer_cast<MockWindow>(Window::shared_from_this());
  }

  // Under the core's mutex.
  MockWindowState state;

 private:
  bool do_alive() override;
  Status do_set_title(const std::string& title) override;
  Result<std::string> do_title() override;
  Result<PhysicalPosition> do_outer_position() override;
  Result<PhysicalSize> do_outer_size() override;
  Result<double> do_scale_factor() override;
  Result<bool> do_is_visible() override;
  Result<bool> do_is_minimized() override;
  Result<bool> do_is_maximized() override;
  Result<bool> do_is_focused() override;
  Result<MonitorInfo> do_current_monitor() override;
  Status do_set_position(PhysicalPosition position) override;
  Status do_set_size(PhysicalSize size) override;
  Status do_minimize() override;
  Status do_unminimize() override;
  Status do_maximize() override;
  Status do_unmaximize() override;
  Status do_set_focus() override;
  Status do_close() override;
  Status do_start_dragging() override;
  Status do_navigate(const std::string& url) override;
  Result<std::string> do_url() override;
  void do_eval(const std::string& script) override;

  // Applies change to the state under the lock and logs it.
  Status change(MockLogEntry::Kind kind, std::string text,
                const std::function<void(MockWindowState&)>& change);
  template <class T>
  Result<T> read(const std::function<T(const MockWindowState&)>& get, bool geometry = false);

  std::shared_ptr<MockCore> core_;
};

// Focuses window (unfocusing the previous one) and emits the events; fails when closed.
Status mock_focus(const std::shared_ptr<MockCore>& core, const std::shared_ptr<MockWindow>& window);

}  // namespace veldra_desktop::runtime
