// A long top-level list handed over in runs of items, each run read from
// its source only when a writer wants it, so that the whole value never has
// to be held at once; and the two-pass writing of such a list that the text
// writers share.
#pragma once

#include "base/error.h"
#include "converter/value/value.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace converter {

// What one thread keeps between the runs it reads (a parser and its buffers).
class RunScratch {
 public:
  virtual ~RunScratch() = default;
};

struct ListRuns {
  // Runs in order; every run holds at least one item.
  size_t count = 0;
  std::function<std::unique_ptr<RunScratch>()> scratch;
  // Appends the items of run `run` to `items`; their strings, lists and
  // members live in `arena` (or in the source). The same run reads the same
  // items every time.
  std::function<Status(size_t run, RunScratch& scratch, Arena& arena, std::vector<Value>& items)> read;
  // Whether every run is read and checked before the file is begun. A
  // source whose runs cost more to read than to write (YAML) reads each
  // once: a run that cannot be read or is refused then abandons the file
  // being written, which never takes its name.
  bool checkFirst = true;
};

// How a writer lays out a top-level list run by run.
struct RunLayout {
  // True when the writer would refuse the item (see the writers' checks).
  std::function<bool(const Value& item)> refused;
  // Appends the text of the items of run `run` (the first run is 0).
  std::function<Status(size_t run, std::span<const Value> items, std::string& text)> items;
  std::string head, tail;
};

// Writes the file `path` (0644) as head, the runs laid out in order, tail.
// First every run is read and checked on all processors: when one cannot be
// read or holds a refused item, nothing is created and the answer is false
// (the caller then reads the whole value to report what is wrong). Then
// the runs are read again and laid out on all processors, a bounded number
// at a time, and written in order. Without `checkFirst` the runs are read,
// checked and laid out in the one pass, and the answer is the same. Errors are those of the file (or of a
// read failing the second time, such as running out of memory).
Expected<bool> writeListRuns(const ListRuns& runs, const RunLayout& layout, const std::string& path);

}  // namespace converter
