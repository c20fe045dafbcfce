// Jobs of a parallel run (batch mode, the screen): started strictly in list order on worker
// threads, each when enough of the run's slots are free and the inputs in
// flight leave room for its own within the memory bound (what a job needs:
// an image's claimed raster, else its input's size). A job waiting for
// slots or memory holds back those after it; a job larger than the bound
// runs when nothing else is in flight (and alone). While many jobs are left,
// a worker takes a few consecutive small ones at a time (fewer as the list
// runs out), so that thousands of small files do not cost a hand-off each.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace parallel {

struct JobSpec {
  int slots = 1;      // slots it holds while it runs (at most the run's)
  int64_t bytes = 0;  // the size of its input
  int64_t memory = -1;  // the memory it needs (an image's claimed raster); `bytes` when negative
};

struct Schedule {
  int slots = 1;                        // the run's slots: -j
  int64_t memoryBound = INT64_MAX;      // the memory of the jobs in flight stays within it
  std::chrono::milliseconds tick{100};  // how often `idle` is called while jobs run
};

// The memory the system can give without swapping, in bytes: MemAvailable
// of /proc/meminfo, else the free memory sysinfo reports.
int64_t availableMemory();

// Runs run(i) for every job, on up to `schedule.slots` worker threads at
// once. `finished(i)` is called once for each job after run(i) has returned,
// on the worker that ran it, one call at a time (in the order the jobs
// finish); `idle()` is called on the calling thread every tick while jobs
// run, and may overlap a call of `finished`. A job that throws (or whose
// `finished` throws) still counts as finished; once every job has, the first
// such exception is thrown again on the calling thread.
void runJobs(std::span<const JobSpec> jobs, const Schedule& schedule, const std::function<void(size_t)>& run,
             const std::function<void(size_t)>& finished, const std::function<void()>& idle = {});

}  // namespace parallel
