// The screen's conversion run away from the event loop: the jobs of one run
// (every output named before the run starts), converted on up to -j
// threads through the batch scheduler, and the board on which the workers
// post what happened (a job started, its fraction done, its result) for the
// loop to take. The loop never waits on the board but in a command.
#pragma once

#include "converter/converter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tui {

// One conversion of a run: the job, the folder its output goes to and the
// folder to make before it, if any.
struct RunJob {
  converter::Conversion job;  // its output named by the run before any job starts
  std::string outputDir;      // "" beside the input
  std::string makeFolder;     // "" when the output's folder is there already
  int64_t bytes = 0;          // the input's size when it was listed
};

class RunBoard {
 public:
  explicit RunBoard(size_t jobs);
  RunBoard(const RunBoard&) = delete;
  RunBoard& operator=(const RunBoard&) = delete;

  size_t size() const { return count_; }

  // The workers' side; safe on any thread.
  void started(size_t job);
  void advanced(size_t job, double fraction);
  void finished(size_t job, converter::Result result);
  // Every job has finished; nothing more is posted.
  void ended();

  // The loop's side.
  struct News {
    std::vector<std::pair<size_t, converter::Result>> finished;  // in the order they finished
    bool ended = false;  // and every result has been handed out
  };
  News take();
  // Waits until there is something to take, at most `most`. Once a result
  // is there it waits up to `settle` from the start for more, so that a
  // stream of quick jobs comes in a few batches a second, not one by one.
  void waitForNews(std::chrono::milliseconds most, std::chrono::milliseconds settle);
  bool hasStarted(size_t job) const { return started_[job].load(std::memory_order_relaxed); }
  // The fraction done the job's conversion last reported, or -1.
  double progress(size_t job) const { return progress_[job].load(std::memory_order_relaxed); }

 private:
  size_t count_;
  std::unique_ptr<std::atomic<bool>[]> started_;
  std::unique_ptr<std::atomic<double>[]> progress_;
  std::mutex mu_;
  std::condition_variable news_;
  std::vector<std::pair<size_t, converter::Result>> results_;  // under mu_
  bool ended_ = false;                                         // under mu_
};

// How a run converts one job (a test replaces it); runs on a worker.
using ConvertJob = std::function<converter::Result(converter::Conversion job)>;
// How a run names a job's output (job.output, job.nameOutput), before any job starts.
using NameJob = std::function<void(RunJob& job)>;

// Names every job's output with `name`, one after another in list order
// (so names never depend on which job ends first), then converts the jobs
// on up to `slots` threads at once (ffmpeg's jobs take up to four slots),
// in list order, posting to `board`; returns when all have finished. A job
// whose naming or conversion throws fails alone ("out of memory" for bad_alloc).
void runAll(std::vector<RunJob> jobs, int slots, const NameJob& name, const ConvertJob& convert, RunBoard& board);

}  // namespace tui
