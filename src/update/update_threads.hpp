// The threads of the update machinery (checks, the release-notes fetch) and their owner: each
// body gets the owner's stop token, which it hands to every request; the exit asks them to
// stop and joins them within a bound, so none runs while the process tears down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/update_work.hpp"

namespace veldra_desktop {


// Starts body on a thread of the owner; false (body not run) once the owner was asked to
// stop. Ends the process with "failed to spawn thread" when no thread can be made.
bool spawn_update_thread(UpdateWork& work, std::function<void(std::stop_token)> body);

// Asks every body to stop; no new one starts.
void stop_update_work(UpdateWork& work);

// Waits until no more than at_most bodies run (every one started so far has ended, by
// default) and joins those that ended; false when the time ran out.
bool wait_for_update_threads(UpdateWork& work, std::chrono::milliseconds timeout,
                             unsigned at_most = 0);

// At exit: stop, then wait within the bound; a body still running then is let go.
bool join_update_work(UpdateWork& work, std::chrono::milliseconds bound);

}  // namespace veldra_desktop
