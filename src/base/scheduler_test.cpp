#include "base/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace parallel {
namespace {

// Runs the jobs and records, for each start, which jobs were in flight, and
// the order of the starts. A job stays in flight until `target` jobs are (or
// a fifth of a second has passed), so the most that run at once does not depend on
// how busy the machine is.
struct Recorder {
  explicit Recorder(size_t target) : target(target) {}
  const size_t target;
  std::mutex mu;
  std::condition_variable changed;
  std::vector<size_t> starts;
  std::vector<std::vector<size_t>> together;  // the jobs in flight at each start, itself included
  std::vector<size_t> running;

  void run(size_t j) {
    std::unique_lock<std::mutex> lock(mu);
    running.push_back(j);
    starts.push_back(j);
    together.push_back(running);
    changed.notify_all();
    changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return running.size() >= target; });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(j % 3 == 0 ? 15 : 3));
    lock.lock();
    std::erase(running, j);
  }
};

TEST(RunJobs, StartsInListOrderWithinSlotsAndMemory) {
  struct Case {
    std::vector<JobSpec> jobs;
    int slots;
    int64_t bound;
    size_t mostAtOnce;
  } cases[] = {
      {std::vector<JobSpec>(12, JobSpec{1, 10}), 4, 1000, 4},
      {std::vector<JobSpec>(6, JobSpec{1, 60}), 8, 100, 1},   // memory lets only one in at a time
      {std::vector<JobSpec>(6, JobSpec{1, 10, 60}), 8, 100, 1},  // small files whose rasters claim much: the same
      {{{1, 10}, {4, 10}, {1, 10}, {1, 10}, {4, 10}, {1, 10}}, 4, 1000, 2},  // a four-slot job runs alone
      {{{1, 10}, {1, 500}, {1, 10}, {1, 10}}, 4, 100, 2},    // the large input runs alone
      {std::vector<JobSpec>(5, JobSpec{1, 10}), 1, 1000, 1},
  };
  for (const Case& c : cases) {
    Recorder rec(c.mostAtOnce);
    std::vector<size_t> finished;
    int idles = 0;
    runJobs(c.jobs, Schedule{.slots = c.slots, .memoryBound = c.bound, .tick = std::chrono::milliseconds(1)},
            [&](size_t j) { rec.run(j); }, [&](size_t j) { finished.push_back(j); }, [&] { ++idles; });
    std::vector<size_t> order(c.jobs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Jobs are handed out in list order; threads that took them at once may
    // enter them a moment apart, but never more than a slot's width out of turn.
    ASSERT_EQ(rec.starts.size(), order.size());
    for (size_t k = 0; k < rec.starts.size(); ++k)
      EXPECT_LT(std::max(rec.starts[k], k) - std::min(rec.starts[k], k), static_cast<size_t>(c.slots)) << k;
    std::sort(finished.begin(), finished.end());
    EXPECT_EQ(finished, order);
    size_t most = 0;
    for (size_t k = 0; k < rec.together.size(); ++k) {
      const std::vector<size_t>& t = rec.together[k];
      most = std::max(most, t.size());
      int slotsUsed = 0;
      int64_t bytes = 0;
      for (size_t j : t) {
        slotsUsed += c.jobs[j].slots;
        bytes += c.jobs[j].bytes;
      }
      EXPECT_LE(slotsUsed, c.slots) << k;
      if (t.size() > 1) {
        EXPECT_LE(bytes, c.bound) << k;
      }
    }
    EXPECT_EQ(most, c.mostAtOnce) << c.slots;
  }
  // No jobs: nothing runs and it returns.
  runJobs({}, Schedule{}, [](size_t) { FAIL(); }, [](size_t) { FAIL(); });
}

TEST(RunJobs, ManySmallJobsAreTakenInRunsAndEachFinishesOnceAtATime) {
  struct Case {
    size_t count;
    int slots;
    int64_t bytes, bound;
  } cases[] = {
      {2000, 4, 100, INT64_MAX},
      {2000, 8, 1, 1000},            // memory lets a handful in at once
      {3000, 3, int64_t{1} << 20, INT64_MAX},  // inputs too large to go in runs
  };
  for (const Case& c : cases) {
    std::vector<JobSpec> jobs(c.count, JobSpec{1, c.bytes});
    std::vector<std::atomic<int>> runs(c.count);
    std::atomic<int> running{0}, most{0}, inFinished{0};
    std::vector<size_t> finished;
    bool overlapped = false;
    runJobs(
        jobs, Schedule{.slots = c.slots, .memoryBound = c.bound, .tick = std::chrono::milliseconds(1)},
        [&](size_t j) {
          const int now = ++running;
          for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
          }
          ++runs[j];
          --running;
        },
        [&](size_t j) {
          if (++inFinished != 1) overlapped = true;
          finished.push_back(j);
          --inFinished;
        });
    for (size_t j = 0; j < c.count; ++j) ASSERT_EQ(runs[j].load(), 1) << j;
    EXPECT_FALSE(overlapped);
    EXPECT_LE(most.load(), c.slots);
    std::sort(finished.begin(), finished.end());
    ASSERT_EQ(finished.size(), c.count);
    for (size_t j = 0; j < c.count; ++j) ASSERT_EQ(finished[j], j);
  }
}

// A job that runs out of memory on its worker thread does not end the
// process: every job still finishes, and the failure reaches the caller.
TEST(RunJobs, AJobThatThrowsStillFinishesAndTheCallerHearsOfIt) {
  std::vector<JobSpec> jobs(12);
  std::vector<int> finished(jobs.size(), 0);
  bool caught = false;
  try {
    runJobs(
        jobs, Schedule{.slots = 4},
        [](size_t j) {
          if (j == 5) throw std::bad_alloc();
        },
        [&](size_t j) { finished[j]++; });
  } catch (const std::bad_alloc&) {
    caught = true;
  }
  EXPECT_TRUE(caught);
  EXPECT_EQ(finished, std::vector<int>(jobs.size(), 1));
}

}  // namespace
}  // namespace parallel
