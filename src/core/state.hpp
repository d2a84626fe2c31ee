// The shared application state: one record behind one mutex, and the process-wide values.
//
// Lock order: PENDING_NOTICES, then the state. The state lock is innermost: nothing else
// is taken while it is held, and it is never held across a window call, a script
// evaluation, a dialog, a process start, a navigation, a file sync or a sleep; a grant line
// written to an engine under it waits at most ENGINE_GRANT_WRITE_BOUND. The data files' flush
// queue (App::data_flush) takes its own lock alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/process.hpp"
#include "runtime/types.hpp"

namespace veldra_desktop {

// The engine of one main window.
struct EngineHandle {
  runtime::ChildPtr child;
};

struct WindowEntry {
  std::filesystem::path root;
  std::vector<std::filesystem::path> pending_opens;
  std::optional<std::string> origin;
  nlohmann::json page_state;  // null until the first report
  std::optional<EngineHandle> engine;
  bool page_ready = false;
  bool solo = false;
  // Every path a "list" or "allow" line gave this window's engine, once each: a page may
  // move only documents its engine was already let at (or that lie in its folder).
  std::vector<std::filesystem::path> granted;
};

struct PendingAux {
  std::string kind;
  std::optional<std::string> tab;
};

// Physical pixels of the virtual screen, as the cursor is read.
struct ScreenPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// The tab drag in progress; it carries its window exactly when window_start is present.
struct DragState {
  std::string label;                  // the window that started it
  std::optional<std::string> target;  // the window whose dock hint is on
  ScreenPoint cursor_start;
  std::optional<runtime::PhysicalPosition> window_start;
};

// Key-ordered JSON object type (nlohmann::json objects keep keys in byte order).
using WebStorage = std::map<std::string, nlohmann::json>;

// The fields of the "veldra-settings" entry that the shell itself reads, kept in step with
// the entry by store_web_storage.
struct SharedSettings {
  std::optional<runtime::Theme> theme;
  std::string lang;
  bool auto_update = true;  // false only for an "autoUpdate" that is the boolean false
  bool operator==(const SharedSettings&) const = default;
};

struct VeldraData {
  std::vector<std::filesystem::path> recent;
  std::optional<std::string> last_focused;
  std::optional<PendingAux> pending_aux;
  std::optional<DragState> drag;
  std::unordered_map<std::string, WindowEntry> windows;
  WebStorage web_storage;
  SharedSettings settings;
  uint32_t main_counter = 0;
  // Main windows being built, not entered yet: they count against the window bound.
  std::size_t main_windows_opening = 0;
};

class Veldra {
 public:
  class Guard {
   public:
    VeldraData* operator->() { return data_; }
    VeldraData& operator*() { return *data_; }

   private:
    friend class Veldra;
    Guard(std::mutex& m, VeldraData& d) : lock_(m), data_(&d) {}
    std::unique_lock<std::mutex> lock_;
    VeldraData* data_;
  };
  Guard lock() { return Guard(mutex_, data_); }

 private:
  std::mutex mutex_;
  VeldraData data_;
};

inline constexpr int EXIT_WAIT_ROUNDS = 40;
inline constexpr auto EXIT_WAIT_STEP = std::chrono::milliseconds(50);

}  // namespace veldra_desktop
