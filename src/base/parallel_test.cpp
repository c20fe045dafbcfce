// Work spread over threads: a body that runs out of memory on any thread
// stops the loop and fails on the calling thread, where a conversion turns
// it into its error, instead of ending the process.
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Parallel, ForEachRunsEveryIndexOnce) {
  std::vector<std::atomic<int>> seen(1000);
  parallel::forEach(seen.size(), 8, [&](size_t i) { seen[i]++; });
  for (const auto& n : seen) EXPECT_EQ(n.load(), 1);
}

TEST(Parallel, OutOfMemoryOnAWorkerThreadReachesTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<size_t> ran{0};
  bool caught = false;
  try {
    parallel::forEach(10000, 8, [&](size_t i) {
      ran++;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      // Only on a thread of the loop's own, and from then on everywhere.
      if (std::this_thread::get_id() != caller && i >= 100) throw std::bad_alloc();
    });
  } catch (const std::bad_alloc&) {
    caught = true;
  }
  EXPECT_TRUE(caught);
  EXPECT_LT(ran.load(), 10000u);  // no further iteration started
}

TEST(Parallel, InOrderLoopStopsEveryThreadOnAFailure) {
  for (int failing : {0, 1}) {  // in produce, then in consume
    bool caught = false;
    try {
      parallel::forEachInOrder<std::string>(
          5000, 8, 4,
          [&](size_t i) {
            if (failing == 0 && i == 700) throw std::bad_alloc();
            return std::to_string(i);
          },
          [&](size_t i, std::string&) {
            if (failing == 1 && i == 300) throw std::bad_alloc();
            return true;
          });
    } catch (const std::bad_alloc&) {
      caught = true;
    }
    EXPECT_TRUE(caught) << failing;  // and no thread was left waiting for its turn
  }
}

}  // namespace
