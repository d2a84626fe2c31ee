// The GTK main thread as the loop of the hand-off (loop_handoff.hpp): the thread that makes
// it is the main thread, and work reaches it as an idle source on the default context.
#pragma once

#include <memory>

#include "runtime/loop_handoff.hpp"

namespace veldra_desktop::runtime::gtk {

class MainThread : public LoopHandoff {
 public:
  MainThread();
};

using MainThreadPtr = std::shared_ptr<MainThread>;

}  // namespace veldra_desktop::runtime::gtk
