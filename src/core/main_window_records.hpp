// The process-wide records of the main-window area that the App holds; the area's functions
// work on them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/process.hpp"
#include "runtime/timers.hpp"
#include "runtime/window.hpp"

namespace veldra_desktop {

// The engines of destroyed windows whose delayed stop has not run yet, where the exit finds
// them.
struct DelayedStops {
  struct Waiting {
    runtime::ChildPtr engine;
    runtime::TimerHandle timer;
  };
  std::mutex mutex;
  std::vector<Waiting> waiting;
};

// Each window's latest splash status text, keyed by the window object itself. The lock is
// taken alone, never together with the state lock or any other.
struct StatusTexts {
  std::mutex mutex;
  std::map<std::weak_ptr<runtime::Window>, std::string, std::owner_less<>> latest;
};

}  // namespace veldra_desktop
