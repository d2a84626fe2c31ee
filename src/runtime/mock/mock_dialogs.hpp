// The mock dialog facility: a dialog takes the first scripted answer of its kind, or waits
// for the next one the test scripts, as a user would answer later; the end of the loop
// answers every waiting dialog "cancelled" (nullopt, false). Answers reach `done` through
// the runtime's pool. Every request is recorded.
#pragma once

#include <memory>

#include "runtime/dialogs.hpp"
#include "runtime/mock/mock_core.hpp"

namespace veldra_desktop::runtime {

class MockDialogs : public Dialogs {
 public:
  explicit MockDialogs(std::shared_ptr<MockCore> core);

  void pick_files(OpenDialogRequest request, PickDone done) override;
  void save_file(SaveDialogRequest request, SaveDone done) override;
  void message(MessageDialogRequest request, MessageDone done) override;

 private:
  std::shared_ptr<MockCore> core_;
};

// The scripted answers, delivered to the oldest waiting dialog of their kind if any.
void mock_answer_pick(MockCore& core, std::optional<std::vector<PickedFile>> answer);
void mock_answer_save(MockCore& core, std::optional<PickedFile> answer);
void mock_answer_message(MockCore& core, bool answer);

}  // namespace veldra_desktop::runtime
