#include "cmd/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace cmd {

void runJobs(std::span<const JobSpec> jobs, const Schedule& schedule, const std::function<void(size_t)>& run,
             const std::function<void(size_t)>& finished, const std::function<void()>& idle) {
  const int slots = std::max(schedule.slots, 1);
  std::mutex mu;
  std::condition_variable wake;      // for the dispatcher: a job finished
  std::condition_variable workWake;  // for the workers: a job was admitted, or the end
  std::deque<size_t> admitted, done;
  bool closing = false;

  auto worker = [&] {
    for (;;) {
      size_t job;
      {
        std::unique_lock<std::mutex> lock(mu);
        workWake.wait(lock, [&] { return closing || !admitted.empty(); });
        if (admitted.empty()) return;
        job = admitted.front();
        admitted.pop_front();
      }
      run(job);
      {
        std::lock_guard<std::mutex> lock(mu);
        done.push_back(job);
      }
      wake.notify_one();
    }
  };
  // Every job holds at least one slot, so no more than `slots` run at once.
  const size_t workerCount = std::min<size_t>(static_cast<size_t>(slots), jobs.size());
  std::vector<std::thread> workers;
  workers.reserve(workerCount);
  for (size_t i = 0; i < workerCount; ++i) workers.emplace_back(worker);

  size_t next = 0, finishedCount = 0, inFlight = 0;
  int freeSlots = slots;
  int64_t bytesInFlight = 0;
  std::unique_lock<std::mutex> lock(mu);
  while (finishedCount < jobs.size()) {
    // Admit jobs in order while the next one fits.
    while (next < jobs.size()) {
      const JobSpec& j = jobs[next];
      const int need = std::clamp(j.slots, 1, slots);
      const bool fitsMemory = inFlight == 0 || bytesInFlight + j.bytes <= schedule.memoryBound;
      if (need > freeSlots || !fitsMemory) break;
      freeSlots -= need;
      bytesInFlight += j.bytes;
      ++inFlight;
      admitted.push_back(next++);
      workWake.notify_one();
    }
    if (done.empty()) {
      wake.wait_for(lock, schedule.tick, [&] { return !done.empty(); });
      if (done.empty()) {
        lock.unlock();
        if (idle) idle();
        lock.lock();
        continue;
      }
    }
    while (!done.empty()) {
      const size_t job = done.front();
      done.pop_front();
      freeSlots += std::clamp(jobs[job].slots, 1, slots);
      bytesInFlight -= jobs[job].bytes;
      --inFlight;
      ++finishedCount;
      lock.unlock();
      finished(job);
      lock.lock();
    }
  }
  closing = true;
  lock.unlock();
  workWake.notify_all();
  for (std::thread& t : workers) t.join();
}

}  // namespace cmd
