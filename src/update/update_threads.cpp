#include "update/update_threads.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace veldra_desktop {
namespace {

// Joins threads whose bodies are done; they end at once, so no lock is held meanwhile.
void join_all(std::vector<std::thread> threads) {
  for (auto& t : threads) t.join();
}

}  // namespace

bool spawn_update_thread(UpdateWork& work, std::function<void(std::stop_token)> body) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(work.mutex);
    if (work.stop.stop_requested()) return false;
    done.swap(work.ended);
    const unsigned id = work.next_id++;
    try {
      // The thread's last step waits for this lock, so it finds its entry in place.
      work.running.emplace(
          id, std::thread([&work, id, token = work.stop.get_token(), body = std::move(body)]() {
            {
              auto run = std::move(body);
              run(token);
            }
            std::lock_guard end(work.mutex);
            // Absent when the exit let it go.
            if (auto it = work.running.find(id); it != work.running.end()) {
              work.ended.push_back(std::move(it->second));
              work.running.erase(it);
            }
            work.changed.notify_all();
          }));
    } catch (const std::system_error&) {
      std::fputs("failed to spawn thread\n", stderr);
      std::abort();
    }
  }
  join_all(std::move(done));
  return true;
}

void stop_update_work(UpdateWork& work) {
  work.stop.request_stop();
  std::lock_guard lock(work.mutex);
  work.changed.notify_all();
}

bool wait_for_update_threads(UpdateWork& work, std::chrono::milliseconds timeout,
                             unsigned at_most) {
  std::vector<std::thread> done;
  bool ok = false;
  {
    std::unique_lock lock(work.mutex);
    ok = work.changed.wait_for(lock, timeout, [&] { return work.running.size() <= at_most; });
    done.swap(work.ended);
  }
  join_all(std::move(done));
  return ok;
}

bool join_update_work(UpdateWork& work, std::chrono::milliseconds bound) {
  stop_update_work(work);
  if (wait_for_update_threads(work, bound)) return true;
  std::lock_guard lock(work.mutex);
  for (auto& [id, t] : work.running) t.detach();
  work.running.clear();
  return false;
}

}  // namespace veldra_desktop
