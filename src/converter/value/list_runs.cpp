/*
 * Writes a long list to a text file run by run, reading and laying out the runs on several
 * threads. With `checkFirst`, one pass reads and checks every run before the file is begun, and a
 * second pass reads them again for their text; otherwise a single pass does both. The threads draw
 * their reading space from a shared pool, and the finished texts are joined in run order between
 * head and tail.
 */
#include "converter/value/list_runs.h"

#include "base/parallel.h"
#include "converter/value/text_output.h"

#include <atomic>
#include <mutex>
#include <new>

namespace converter {

namespace {

// What a thread reads a run with: the reader's scratch, an arena for the
// run's values and their list.
struct RunSpace {
  std::unique_ptr<RunScratch> scratch;
  Arena arena;
  std::vector<Value> items;
};

// Spaces for the threads reading runs: taken for one run, then handed back
// emptied, so that their memory serves the next run.
class SpacePool {
 public:
  explicit SpacePool(const ListRuns& runs) : runs_(runs) {}

  // The lock covers only the search of the free list. A new space is built outside it, so
  // `runs.scratch` may be called by several threads at once.
  std::unique_ptr<RunSpace> take() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!free_.empty()) {
        std::unique_ptr<RunSpace> s = std::move(free_.back());
        free_.pop_back();
        return s;
      }
    }
    auto space = std::make_unique<RunSpace>();
    space->scratch = runs_.scratch();
    return space;
  }
  // The items go before the arena is reset, since their strings and lists may live in it.
  void give(std::unique_ptr<RunSpace> s) {
    s->items.clear();
    s->arena.reset();
    std::lock_guard<std::mutex> guard(lock_);
    free_.push_back(std::move(s));
  }

 private:
  const ListRuns& runs_;
  std::mutex lock_;
  std::vector<std::unique_ptr<RunSpace>> free_;
};

}  // namespace

Expected<bool> writeListRuns(const ListRuns& runs, const RunLayout& layout, const std::string& path) {
  const unsigned workers = parallel::availableWorkers();
  SpacePool pool(runs);

  // Running out of memory in a thread fails the run instead of ending the process.
  std::atomic<bool> failed{false};
  if (runs.checkFirst) parallel::forEach(runs.count, workers, [&](size_t k) {
    // Once one run has failed the answer is settled, so runs not yet begun are skipped.
    if (failed) return;
    try {
      std::unique_ptr<RunSpace> space = pool.take();
      bool ok = runs.read(k, *space->scratch, space->arena, space->items) && !space->items.empty();
      for (size_t i = 0; ok && i < space->items.size(); ++i) ok = !layout.refused(space->items[i]);
      pool.give(std::move(space));
      if (!ok) failed = true;
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return false;

  struct Piece {
    std::string text;
    Status status;
    bool unreadable = false;  // read or refused in the one pass
  };
  bool unreadable = false;
  Status written = writeTextFile(path, [&](OutputText& out) -> Status {
    out.text() += layout.head;
    Status failure;
    parallel::forEachInOrder<Piece>(
        runs.count, workers, workers + 1,
        [&](size_t k) {
          Piece piece;
          try {
            std::unique_ptr<RunSpace> space = pool.take();
            piece.status = runs.read(k, *space->scratch, space->arena, space->items);
            if (!runs.checkFirst) {
              bool ok = piece.status && !space->items.empty();
              for (size_t i = 0; ok && i < space->items.size(); ++i) ok = !layout.refused(space->items[i]);
              if (!ok) {
                piece.unreadable = true;
                piece.status = errorf("unreadable run");
              }
            }
            // The text must be laid out before the space is handed back, because that empties the
            // arena the items point into.
            if (piece.status) piece.status = layout.items(k, space->items, piece.text);
            pool.give(std::move(space));
          } catch (const std::bad_alloc&) {
            piece.text = std::string();
            piece.status = outOfMemory();
          }
          return piece;
        },
        [&](size_t, Piece& piece) {
          if (!piece.status) {
            unreadable = piece.unreadable;
            failure = std::move(piece.status);
            return false;
          }
          out.append(piece.text);
          return true;
        });
    if (!failure) return failure;
    out.text() += layout.tail;
    return {};
  });
  // Tested before `written`, which in this case holds the "unreadable run" error: the caller is to
  // get false, not an error.
  if (unreadable) return false;
  if (!written) return std::move(written).error();
  return true;
}

}  // namespace converter
