#include "base/scheduler.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace parallel {

namespace {

// A worker takes at most this many jobs at once, and after its first job no
// more than this many input bytes: large inputs go one at a time.
constexpr size_t kMostJobsPerTake = 32;
constexpr int64_t kMostBytesPerTake = int64_t{1} << 20;

}  // namespace

int64_t availableMemory() {
  if (std::FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    long long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) break;
    }
    std::fclose(f);
    if (kb > 0) return static_cast<int64_t>(kb) * 1024;
  }
  struct sysinfo si{};
  if (::sysinfo(&si) == 0) return static_cast<int64_t>(si.freeram) * si.mem_unit;
  return INT64_MAX / 4;
}

void runJobs(std::span<const JobSpec> jobs, const Schedule& schedule, const std::function<void(size_t)>& run,
             const std::function<void(size_t)>& finished, const std::function<void()>& idle) {
  const int slots = std::max(schedule.slots, 1);
  // Every job holds at least one slot, so no more than `slots` run at once.
  const size_t workerCount = std::min<size_t>(static_cast<size_t>(slots), jobs.size());
  std::mutex mu;                  // guards everything below but `finishing`
  std::condition_variable admit;  // for the workers: the next job may fit now
  std::condition_variable ended;  // for the calling thread: every job has finished
  size_t next = 0, taken = 0, finishedCount = 0;  // taken: jobs handed out and not yet finished
  int freeSlots = slots;
  int64_t bytesInFlight = 0;
  std::mutex finishing;  // one call of `finished` at a time
  std::exception_ptr failure;  // the first exception a job (or its `finished`) threw; under `mu`
  auto fail = [&] {
    std::lock_guard<std::mutex> guard(mu);
    if (!failure) failure = std::current_exception();
  };
  auto need = [&](size_t j) { return std::clamp(jobs[j].slots, 1, slots); };
  auto memoryOf = [&](size_t j) { return jobs[j].memory >= 0 ? jobs[j].memory : jobs[j].bytes; };
  // The caller holds `mu`. The inputs of every job handed out count as in flight.
  auto fits = [&](size_t j) {
    return need(j) <= freeSlots && (taken == 0 || bytesInFlight + memoryOf(j) <= schedule.memoryBound);
  };

  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      admit.wait(lock, [&] { return next == jobs.size() || fits(next); });
      if (next == jobs.size()) return;
      // A share of what is left: a few consecutive one-slot jobs while many
      // are left, one at a time near the end. The take holds the first job's
      // slots (one job of it runs at a time) and all of its inputs' bytes.
      const size_t from = next;
      const size_t most = std::clamp<size_t>((jobs.size() - next) / (4 * workerCount), 1, kMostJobsPerTake);
      const int held = need(from);
      freeSlots -= held;
      int64_t bytes = jobs[next].bytes;
      bytesInFlight += memoryOf(next++);
      ++taken;
      while (held == 1 && next < jobs.size() && next - from < most && need(next) == 1 &&
             bytes + jobs[next].bytes <= kMostBytesPerTake &&
             bytesInFlight + memoryOf(next) <= schedule.memoryBound) {
        bytes += jobs[next].bytes;
        bytesInFlight += memoryOf(next++);
        ++taken;
      }
      const size_t to = next;
      if (next == jobs.size()) admit.notify_all();                  // the waiting workers end
      else if (fits(next)) admit.notify_one();  // another worker can go on at once
      lock.unlock();
      for (size_t j = from; j < to; ++j) {
        try {
          run(j);
        } catch (...) {
          fail();
        }
        lock.lock();
        bytesInFlight -= memoryOf(j);
        --taken;
        if (j + 1 == to) freeSlots += held;
        lock.unlock();
        admit.notify_one();
        {
          std::lock_guard<std::mutex> f(finishing);
          try {
            finished(j);
          } catch (...) {
            fail();
          }
        }
        lock.lock();
        if (++finishedCount == jobs.size()) ended.notify_one();
        lock.unlock();
      }
      lock.lock();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(workerCount);
  for (size_t i = 0; i < workerCount; ++i) {
    // With no more threads to be had, those already started do the work.
    try {
      workers.emplace_back(worker);
    } catch (const std::system_error&) {
      if (workers.empty()) throw;
      break;
    }
  }

  {
    std::unique_lock<std::mutex> lock(mu);
    while (finishedCount < jobs.size()) {
      if (ended.wait_for(lock, schedule.tick, [&] { return finishedCount == jobs.size(); })) break;
      lock.unlock();
      if (idle) idle();
      lock.lock();
    }
  }
  for (std::thread& t : workers) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace parallel
