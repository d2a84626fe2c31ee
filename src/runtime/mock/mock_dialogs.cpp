#include "runtime/mock/mock_dialogs.hpp"

#include <utility>

namespace veldra_desktop::runtime {

MockDialogs::MockDialogs(std::shared_ptr<MockCore> core) : core_(std::move(core)) {}

MockDialogs::~MockDialogs() {
  join();
}

void MockDialogs::join() {
  // An answer may open the next dialog, so join until no thread is left.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(threads_mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    for (auto& t : threads) t.join();
  }
}

void MockDialogs::pick_files(OpenDialogRequest request,
                             std::function<void(std::optional<std::vector<PickedFile>>)> done) {
  std::optional<std::vector<PickedFile>> answer;
  {
    std::lock_guard lock(core_->mutex);
    core_->dialog_titles.push_back(request.title);
    if (!core_->pick_answers.empty()) {
      answer = std::move(core_->pick_answers.front());
      core_->pick_answers.pop_front();
    }
  }
  // The real dialog answers on a thread of its own; so does this one.
  std::lock_guard lock(threads_mutex_);
  threads_.emplace_back([done = std::move(done), answer = std::move(answer)]() mutable {
    if (done) done(std::move(answer));
  });
}

std::optional<std::filesystem::path> MockDialogs::save_file(const SaveDialogRequest& request) {
  std::lock_guard lock(core_->mutex);
  core_->dialog_titles.push_back(request.title);
  if (core_->save_answers.empty()) return std::nullopt;
  auto answer = std::move(core_->save_answers.front());
  core_->save_answers.pop_front();
  return answer;
}

bool MockDialogs::message(const MessageDialogRequest& request) {
  std::lock_guard lock(core_->mutex);
  core_->dialog_titles.push_back(request.title);
  if (core_->message_answers.empty()) return false;
  bool answer = core_->message_answers.front();
  core_->message_answers.pop_front();
  return answer;
}

}  // namespace veldra_desktop::runtime
