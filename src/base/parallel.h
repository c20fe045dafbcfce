// Work spread over threads: how many the process may use, and a loop whose
// iterations run on up to that many threads at once.
#pragma once

#include <cstddef>
#include <functional>

namespace parallel {

// The processors this process may run on (its CPU affinity), at least 1.
unsigned availableWorkers();

// Calls body(0) ... body(count - 1), each exactly once, on up to `workers`
// threads (the calling thread is one of them); returns when all are done.
// Iterations start in index order. body must not throw.
void forEach(size_t count, unsigned workers, const std::function<void(size_t)>& body);

}  // namespace parallel
