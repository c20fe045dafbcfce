/*
 * Carries what happens in a run from the worker threads to the screen's loop, and drives the run
 * itself. Start flags and fractions are relaxed atomics that the loop may read at any moment;
 * results and the end flag pass under a mutex, with a condition variable to wake a waiter. runAll
 * names the outputs one by one on the calling thread, hands the jobs to the scheduler, and marks
 * the board ended only after the scheduler has returned or its failure has been turned into
 * results.
 */
#include "tui/run_board.h"

#include "base/files.h"
#include "base/parallel.h"
#include "base/paths.h"
#include "base/scheduler.h"
#include "converter/media/media.h"

#include <algorithm>
#include <exception>
#include <new>

namespace tui {

RunBoard::RunBoard(size_t jobs)
    : count_(jobs), started_(new std::atomic<bool>[jobs]), progress_(new std::atomic<double>[jobs]) {
  for (size_t i = 0; i < jobs; ++i) {
    started_[i].store(false, std::memory_order_relaxed);
    // -1 means no fraction reported yet; 0 would read as a real report.
    progress_[i].store(-1, std::memory_order_relaxed);
  }
}

void RunBoard::started(size_t job) {
  started_[job].store(true, std::memory_order_relaxed);
}

void RunBoard::advanced(size_t job, double fraction) {
  // Clamping keeps -1 reserved for "no report": a fraction of -0.2 is stored as 0, and 1.3 as 1.
  progress_[job].store(std::clamp(fraction, 0.0, 1.0), std::memory_order_relaxed);
}

void RunBoard::finished(size_t job, converter::Result result) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    results_.emplace_back(job, std::move(result));
  }
  // Notified after the lock is dropped, so the woken thread does not at once block on mu_.
  news_.notify_all();
}

void RunBoard::ended() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
  }
  news_.notify_all();
}

RunBoard::News RunBoard::take() {
  std::lock_guard<std::mutex> lock(mu_);
  News news;
  // The exchange leaves results_ empty, so a result is handed out once. ended_ is read under the
  // same lock: as ended() follows the last finished(), a true flag comes with the last results.
  news.finished = std::exchange(results_, {});
  news.ended = ended_;
  return news;
}

void RunBoard::waitForNews(std::chrono::milliseconds most, std::chrono::milliseconds settle) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mu_);
  news_.wait_until(lock, start + most, [&] { return ended_ || !results_.empty(); });
  if (ended_ || results_.empty()) return;
  // Both deadlines count from `start`. With settle 250 ms and most 1000 ms, a result at 100 ms
  // returns at 250 ms, while one at 400 ms returns at once.
  news_.wait_until(lock, start + std::min(settle, most), [&] { return ended_; });
}

void runAll(std::vector<RunJob> jobs, int slots, const NameJob& name, const ConvertJob& convert, RunBoard& board) {
  slots = std::max(slots, 1);
  std::vector<bool> done(jobs.size(), false);  // each written only by its job's worker, read after runJobs
  // What each job holds: an ffmpeg conversion up to four slots, and the
  // memory the input will need (an image by the raster its header claims).
  std::vector<parallel::JobSpec> specs;
  specs.reserve(jobs.size());
  for (const RunJob& j : jobs) {
    const bool ffmpeg = converter::convertsThroughFFmpeg(paths::extensionOf(j.job.input));
    specs.push_back(parallel::JobSpec{ffmpeg ? std::min(4, slots) : 1, j.bytes,
                                      converter::MemoryNeeded(j.job.input, j.bytes)});
  }
  std::vector<converter::Result> results(jobs.size());
  auto fail = [&](size_t i, std::string text) {
    results[i] = converter::Result{jobs[i].job.input, jobs[i].job.output, Error(std::move(text)), {}, {}};
  };
  // A job whose naming failed stays in the list, so indexes still match; its worker skips it and
  // the stored failure is posted like any other result.
  std::vector<bool> unnamed(jobs.size(), false);
  for (size_t i = 0; i < jobs.size() && name; ++i) {
    try {
      name(jobs[i]);
    } catch (const std::bad_alloc&) {
      unnamed[i] = true;
      fail(i, "out of memory");
    } catch (const std::exception& e) {
      unnamed[i] = true;
      fail(i, e.what());
    }
  }
  parallel::Schedule schedule{.slots = slots, .memoryBound = parallel::availableMemory() / 4};
  try {
    parallel::runJobs(
        specs, schedule,
        [&](size_t i) {
          board.started(i);
          if (unnamed[i]) return;
          RunJob& j = jobs[i];
          // The job's own thread pools stay within its share of the slots:
          // one slot while the list is long, more for the last few jobs.
          const size_t remaining = jobs.size() - i;
          // With 8 slots and 10 jobs, job 0 gets 8 / 8 = 1 thread, job 8 (two remaining) gets 4
          // and job 9 gets 8.
          parallel::WorkerBudget budget(static_cast<unsigned>(std::max<size_t>(
              1, static_cast<size_t>(slots) / std::min(remaining, static_cast<size_t>(slots)))));
          try {
            if (!j.makeFolder.empty()) {
              if (Status made = files::makeDirs(j.makeFolder, 0755); !made) {
                results[i] = converter::Result{j.job.input, j.job.output,
                                               wrapError("creating output folder", made.error()), {}, {}};
                return;
              }
            }
            j.job.progress = [&board, i](double f) { board.advanced(i, f); };
            results[i] = convert(std::move(j.job));
          } catch (const std::bad_alloc&) {
            fail(i, "out of memory");
          } catch (const std::exception& e) {
            fail(i, e.what());
          }
        },
        [&](size_t i) {
          done[i] = true;
          board.finished(i, std::move(results[i]));
        });
  } catch (const std::exception& e) {
    // No worker could be started: every job left fails with the reason.
    for (size_t i = 0; i < jobs.size(); ++i) {
      // Jobs already posted are skipped, so the loop does not receive a second result for them.
      if (done[i]) continue;
      fail(i, e.what());
      board.finished(i, std::move(results[i]));
    }
  }
  board.ended();
}

}  // namespace tui
