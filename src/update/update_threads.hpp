// The plain threads of the update machinery (checks, the release-notes fetch): started
// through one helper so the process can wait for them before the application goes.
#pragma once

#include <chrono>
#include <functional>

namespace veldra_desktop {

// Starts body on a detached thread; ends the process with "failed to spawn thread" when it
// cannot.
void spawn_update_thread(std::function<void()> body);

// Waits until no more than at_most update threads run (every one started so far has ended,
// by default); false when the time ran out.
bool wait_for_update_threads(std::chrono::milliseconds timeout, unsigned at_most = 0);

}  // namespace veldra_desktop
