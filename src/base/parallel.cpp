#include "base/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace parallel {

namespace {
// Threads started by forEach begin with 0 here; they do not inherit the caller's budget.
thread_local unsigned budget = 0;  // 0: none
}  // namespace

unsigned availableWorkers() {
  unsigned n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    n = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  } else {
    n = std::max(1u, std::thread::hardware_concurrency());
  }
  return budget > 0 ? std::min(n, budget) : n;
}

WorkerBudget::WorkerBudget(unsigned workers) : before_(budget) { budget = std::max(1u, workers); }

WorkerBudget::~WorkerBudget() { budget = before_; }

void forEach(size_t count, unsigned workers, const std::function<void(size_t)>& body) {
  std::atomic<size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;  // the first exception a body threw
  auto run = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        body(i);
      } catch (...) {
        // No further iteration starts; the caller's thread rethrows it.
        next.store(count);
        std::lock_guard<std::mutex> guard(failureLock);
        if (!failure) failure = std::current_exception();
        return;
      }
    }
  };
  const size_t extra = std::min<size_t>(workers, count) > 0 ? std::min<size_t>(workers, count) - 1 : 0;
  std::vector<std::thread> threads;
  threads.reserve(extra);
  for (size_t t = 0; t < extra; ++t) {
    // With no more threads to be had, the ones running (at least this one) finish the work.
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }
  run();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace parallel
