// The owner of the update machinery's threads (checks, the release-notes fetch), held by the
// App; update/update_threads.hpp has the functions that start, stop and join them.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace veldra_desktop {

struct UpdateWork {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::stop_source stop;
  std::map<unsigned, std::thread> running;
  std::vector<std::thread> ended;  // bodies done, not yet joined
  unsigned next_id = 0;
  // The check sequence (update_checks.cpp): a check runs, and a user's request waits for it.
  bool checking = false;
  bool user_waiting = false;
};

}  // namespace veldra_desktop
