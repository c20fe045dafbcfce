#include "cmd/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace cmd {

void runJobs(std::span<const JobSpec> jobs, const Schedule& schedule, const std::function<void(size_t)>& run,
             const std::function<void(size_t)>& finished, const std::function<void()>& idle) {
  const int slots = std::max(schedule.slots, 1);
  std::mutex mu;
  std::condition_variable wake;      // for the calling thread: a job finished
  std::condition_variable workWake;  // for the workers: a job was admitted, or the end
  std::deque<size_t> admitted, done;
  bool closing = false;
  size_t next = 0, inFlight = 0;
  int freeSlots = slots;
  int64_t bytesInFlight = 0;
  std::exception_ptr failure;  // the first exception a job threw
  auto need = [&](size_t j) { return std::clamp(jobs[j].slots, 1, slots); };

  // Admits jobs in list order while the next one fits; the caller holds `mu`.
  // A worker that ends a job admits the next ones itself, so that no job
  // waits for the calling thread to be scheduled.
  auto admitLocked = [&] {
    size_t added = 0;
    while (next < jobs.size()) {
      const bool fitsMemory = inFlight == 0 || bytesInFlight + jobs[next].bytes <= schedule.memoryBound;
      if (need(next) > freeSlots || !fitsMemory) break;
      freeSlots -= need(next);
      bytesInFlight += jobs[next].bytes;
      ++inFlight;
      admitted.push_back(next++);
      ++added;
    }
    if (added == 1) workWake.notify_one();
    if (added > 1) workWake.notify_all();
  };

  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      workWake.wait(lock, [&] { return closing || !admitted.empty(); });
      if (admitted.empty()) return;
      const size_t job = admitted.front();
      admitted.pop_front();
      lock.unlock();
      try {
        run(job);
      } catch (...) {
        std::lock_guard<std::mutex> guard(mu);
        if (!failure) failure = std::current_exception();
      }
      lock.lock();
      freeSlots += need(job);
      bytesInFlight -= jobs[job].bytes;
      --inFlight;
      done.push_back(job);
      admitLocked();
      wake.notify_one();
    }
  };
  // Every job holds at least one slot, so no more than `slots` run at once.
  const size_t workerCount = std::min<size_t>(static_cast<size_t>(slots), jobs.size());
  std::vector<std::thread> workers;
  workers.reserve(workerCount);
  {
    std::lock_guard<std::mutex> lock(mu);
    admitLocked();
  }
  for (size_t i = 0; i < workerCount; ++i) {
    // With no more threads to be had, those already started do the work.
    try {
      workers.emplace_back(worker);
    } catch (const std::system_error&) {
      if (workers.empty()) throw;
      break;
    }
  }

  size_t finishedCount = 0;
  std::unique_lock<std::mutex> lock(mu);
  while (finishedCount < jobs.size()) {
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
  if (failure) std::rethrow_exception(failure);
}

}  // namespace cmd
