/*
 * Matches dialog requests with scripted answers through two queues per dialog kind in MockCore,
 * one of answers and one of waiting callbacks. A request takes the front answer or parks its
 * callback, and a new answer goes to the oldest parked callback or is stored. Both sides test and
 * change the queues under the core mutex, so the code here never stores an answer while a callback
 * of that kind waits. Callbacks are handed to core.spawn after the mutex is released.
 */
#include "runtime/mock/mock_dialogs.hpp"

#include <utility>

namespace veldra_desktop::runtime {
namespace {

template <class Done, class T>
void deliver(MockCore& core, Done done, T answer) {
  // An answer for an empty callback is dropped, though it has already been taken from its queue.
  if (!done) return;
  core.spawn(
      [done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

// Takes the first scripted answer, or parks done until one comes; under core.mutex.
template <class Done, class T>
std::optional<T> take_or_wait(MockCore& core, std::deque<T>& answers, std::deque<Done>& waiting,
                              Done& done, T cancelled) {
  // Tested before the answers, so answers left over after the close are not used.
  if (core.dialogs_closed) return cancelled;
  if (answers.empty()) {
    // done is moved away only on this branch. The nullopt tells the caller that there is nothing
    // to deliver; on the other two paths the caller still owns done.
    waiting.push_back(std::move(done));
    return std::nullopt;
  }
  T answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

// Hands answer to the oldest waiting dialog, else scripts it for the next one.
template <class Done, class T>
void answer(MockCore& core, std::deque<T>& answers, std::deque<Done>& waiting, T value) {
  Done done;
  {
    std::lock_guard lock(core.mutex);
    if (waiting.empty()) {
      answers.push_back(std::move(value));
      return;
    }
    done = std::move(waiting.front());
    waiting.pop_front();
  }
  deliver(core, std::move(done), std::move(value));
}

}  // namespace

MockDialogs::MockDialogs(std::shared_ptr<MockCore> core) : core_(std::move(core)) {}

void MockDialogs::pick_files(OpenDialogRequest request, PickDone done) {
  // The outer optional is empty while the dialog waits; an inner empty one is a cancelled dialog,
  // which is still delivered.
  std::optional<std::optional<std::vector<PickedFile>>> answer;
  {
    std::lock_guard lock(core_->mutex);
    // The title is copied first because the next line moves the request away.
    core_->dialog_titles.push_back(request.title);
    core_->open_requests.push_back(std::move(request));
    answer = take_or_wait(*core_, core_->pick_answers, core_->waiting_picks, done,
                          std::optional<std::vector<PickedFile>>());
  }
  if (answer) deliver(*core_, std::move(done), std::move(*answer));
}

void MockDialogs::save_file(SaveDialogRequest request, SaveDone done) {
  std::optional<std::optional<PickedFile>> answer;
  {
    std::lock_guard lock(core_->mutex);
    core_->dialog_titles.push_back(request.title);
    core_->save_requests.push_back(std::move(request));
    answer = take_or_wait(*core_, core_->save_answers, core_->waiting_saves, done,
                          std::optional<PickedFile>());
  }
  if (answer) deliver(*core_, std::move(done), std::move(*answer));
}

void MockDialogs::message(MessageDialogRequest request, MessageDone done) {
  std::optional<bool> answer;
  {
    std::lock_guard lock(core_->mutex);
    core_->dialog_titles.push_back(request.title);
    answer = take_or_wait(*core_, core_->message_answers, core_->waiting_messages, done, false);
  }
  if (answer) deliver(*core_, std::move(done), *answer);
}

void mock_answer_pick(MockCore& core, std::optional<std::vector<PickedFile>> value) {
  answer(core, core.pick_answers, core.waiting_picks, std::move(value));
}

void mock_answer_save(MockCore& core, std::optional<PickedFile> value) {
  answer(core, core.save_answers, core.waiting_saves, std::move(value));
}

void mock_answer_message(MockCore& core, bool value) {
  answer(core, core.message_answers, core.waiting_messages, value);
}

void MockCore::close_dialogs() {
  std::deque<PickDone> picks;
  std::deque<SaveDone> saves;
  std::deque<MessageDone> messages;
  {
    std::lock_guard lock(mutex);
    // The flag is set in the same locked step that empties the queues: a dialog parked earlier is
    // cancelled below, and a later one sees the flag, so none is left waiting.
    dialogs_closed = true;
    picks.swap(waiting_picks);
    saves.swap(waiting_saves);
    messages.swap(waiting_messages);
  }
  for (auto& done : picks)
    deliver(*this, std::move(done), std::optional<std::vector<PickedFile>>());
  for (auto& done : saves) deliver(*this, std::move(done), std::optional<PickedFile>());
  for (auto& done : messages) deliver(*this, std::move(done), false);
}

}  // namespace veldra_desktop::runtime
