#include <gtest/gtest.h>
#include <malloc.h>

#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Platform/system/HeapMemory.h"

namespace orvane::platform {
namespace {

// What the heaps of all threads hold from the system.
std::size_t heapBytes() {
  return mallinfo2().arena;
}

// Threads that held memory at the same time (so each had a heap of its own), freed it and ended.
void runAndEnd(unsigned threads) {
  std::barrier together(threads);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i)
    workers.emplace_back([&together] {
      std::vector<void*> blocks;
      for (int k = 0; k < 400; ++k) blocks.push_back(std::calloc(1, 1000));
      together.arrive_and_wait();
      for (void* b : blocks) std::free(b);
    });
  for (std::thread& t : workers) t.join();
}

TEST(HeapMemory, HandsBackTheHeapsOfEndedThreads) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer has a heap of its own";
#endif
  constexpr unsigned kThreads = 4;
  HeapMemory::keepFreeTop(1 << 20);
  runAndEnd(kThreads);
  std::size_t before = heapBytes();
  HeapMemory::handBack(kThreads + 2);
  std::size_t after = heapBytes();
  // Each worker's heap held at least its 400 KB, which stays without the hand-back; with it, all
  // but a page or two of each is given back (of some of them only, while other programs keep
  // every core busy).
  EXPECT_LT(after + 300'000, before) << before << " -> " << after;
}

}  // namespace
}  // namespace orvane::platform
