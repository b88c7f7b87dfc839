#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Platform/system/WorkerPool.h"

namespace orvane::platform {
namespace {

// Every index runs exactly once, for any pool size, also when the loop is itself a task of the
// pool and every thread is busy with such loops (no thread waits for a free one).
TEST(WorkerPool, ForEachRunsEveryIndexOnceEvenFromInsideItsOwnTasks) {
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads, 0);
    std::atomic<bool> cancelled{false};
    constexpr std::size_t kCount = 1000;
    std::vector<std::atomic<int>> hits(kCount);
    pool.forEach(kCount, cancelled, [&](std::size_t i) { ++hits[i]; });
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(hits[i], 1) << i;

    std::vector<std::promise<int>> done(threads + 1);
    for (auto& promise : done)
      pool.post([&pool, &cancelled, &promise] {
        std::atomic<int> sum{0};
        pool.forEach(100, cancelled, [&](std::size_t i) { sum += int(i); });
        promise.set_value(sum);
      });
    for (auto& promise : done) EXPECT_EQ(promise.get_future().get(), 4950);
  }
}

TEST(WorkerPool, ACancelledLoopStopsTakingWork) {
  WorkerPool pool(2, 0);
  std::atomic<bool> cancelled{false};
  std::atomic<int> ran{0};
  pool.forEach(100000, cancelled, [&](std::size_t) {
    if (++ran == 10) cancelled = true;
  });
  EXPECT_LT(ran.load(), 100);
}

// Threads start as work comes and end once idle, and a pool whose threads ended takes work
// again.
TEST(WorkerPool, IdleThreadsEndAndComeBackWithWork) {
  WorkerPool pool(4, 0, std::chrono::milliseconds(50));
  EXPECT_EQ(pool.liveThreads(), 0u);
  std::atomic<bool> cancelled{false};
  std::atomic<int> sum{0};
  pool.forEach(1000, cancelled, [&](std::size_t i) { sum += int(i); });
  EXPECT_EQ(sum, 499500);
  for (int round = 0; round < 2; ++round) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool.liveThreads() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(pool.liveThreads(), 0u);
    std::promise<int> done;
    pool.post([&done] { done.set_value(7); });
    EXPECT_EQ(done.get_future().get(), 7);
    EXPECT_LE(pool.liveThreads(), 1u);
  }
}

}  // namespace
}  // namespace orvane::platform
