// Work spread over threads: how many the process may use, and a loop whose
// iterations run on up to that many threads at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace parallel {

// The processors this process may run on (its CPU affinity), at least 1;
// on a thread inside a WorkerBudget, at most that budget.
unsigned availableWorkers();

// While it lives, availableWorkers() on the calling thread answers at most
// `workers`: a job of a parallel batch uses no more threads than the slots
// it holds. Budgets nest; the innermost holds.
class WorkerBudget {
 public:
  explicit WorkerBudget(unsigned workers);
  ~WorkerBudget();
  WorkerBudget(const WorkerBudget&) = delete;
  WorkerBudget& operator=(const WorkerBudget&) = delete;

 private:
  unsigned before_;
};

// Calls body(0) ... body(count - 1), each exactly once, on up to `workers`
// threads (the calling thread is one of them); returns when all are done.
// Iterations start in index order. When a body throws (std::bad_alloc on a
// worker thread), no further iteration starts, and once the ones running
// have ended the first exception is thrown again on the calling thread,
// where the conversion turns it into its own error.
void forEach(size_t count, unsigned workers, const std::function<void(size_t)>& body);

// Computes produce(0) ... produce(count - 1) on up to `workers` threads and
// hands each result to consume(i, result) in index order, one call at a time.
// No more than `ahead` results wait for their turn at once, so the memory
// held stays bounded however fast the producers are. Once consume returns
// false, no further result is consumed (and none is produced). Returns false
// if consume did. An exception from produce or consume stops the loop the
// same way and is thrown again on the calling thread, as forEach does.
template <typename T>
bool forEachInOrder(size_t count, unsigned workers, size_t ahead, const std::function<T(size_t)>& produce,
                    const std::function<bool(size_t, T&)>& consume) {
  std::mutex lock;
  std::condition_variable turn;
  std::vector<std::optional<T>> ready(count);
  size_t next = 0;  // the next result to consume
  bool stopped = false, consuming = false;
  forEach(count, workers, [&](size_t i) {
    {
      std::unique_lock<std::mutex> guard(lock);
      turn.wait(guard, [&] { return stopped || i < next + ahead; });
      if (stopped) return;
    }
    // A failure stops everyone: no thread is left waiting for a turn that never comes.
    auto stopAll = [&] {
      std::lock_guard<std::mutex> guard(lock);
      stopped = true;
      turn.notify_all();
    };
    std::optional<T> result;
    try {
      result.emplace(produce(i));
    } catch (...) {
      stopAll();
      throw;
    }
    std::unique_lock<std::mutex> guard(lock);
    ready[i] = std::move(*result);
    // Whoever finds the next result ready consumes it and those after it.
    while (!consuming && !stopped && next < count && ready[next]) {
      consuming = true;
      T item = std::move(*ready[next]);
      ready[next].reset();
      const size_t index = next;
      guard.unlock();
      bool ok = false;
      try {
        ok = consume(index, item);
      } catch (...) {
        guard.lock();
        consuming = false;
        guard.unlock();
        stopAll();
        throw;
      }
      guard.lock();
      consuming = false;
      ++next;
      if (!ok) stopped = true;
      turn.notify_all();
    }
  });
  return !stopped;
}

}  // namespace parallel
