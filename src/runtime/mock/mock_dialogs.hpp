// The mock dialog facility: answers come from the runtime's queues (none queued: cancel,
// false, nullopt); every request's title is recorded.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/dialogs.hpp"
#include "runtime/mock/mock_core.hpp"

namespace veldra_desktop::runtime {

class MockDialogs : public Dialogs {
 public:
  explicit MockDialogs(std::shared_ptr<MockCore> core);
  ~MockDialogs() override;

  void pick_files(OpenDialogRequest request,
                  std::function<void(std::optional<std::vector<PickedFile>>)> done) override;
  std::optional<std::filesystem::path> save_file(const SaveDialogRequest& request) override;
  bool message(const MessageDialogRequest& request) override;

  // Waits for the answer threads started so far.
  void join();

 private:
  std::shared_ptr<MockCore> core_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace veldra_desktop::runtime
