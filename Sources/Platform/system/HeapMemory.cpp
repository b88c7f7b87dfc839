#include "Platform/system/HeapMemory.h"

#include <malloc.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orvane::platform::HeapMemory {
namespace {

// The C library's own defaults.
constexpr std::size_t kDefaultTrimThreshold = 128 * 1024;
constexpr int kDefaultTopPad = 128 * 1024;
// Larger than the heap's consolidation threshold (64 KiB), smaller than the size it maps on its own.
constexpr std::size_t kTrimTrigger = 96 * 1024;

std::atomic<std::size_t> keptTop{kDefaultTrimThreshold};
std::mutex oneAtATime;

// Frees a block at the top of this thread's heap: with no threshold and no pad in force, freeing
// it trims the heap down to what is still in use. (Volatile: the pair must not be optimised away.)
void trimOwnHeap() {
  void* volatile block = std::malloc(kTrimTrigger);
  std::free(block);
}

}  // namespace

void keepFreeTop(std::size_t bytes) {
  std::lock_guard<std::mutex> hold(oneAtATime);
  keptTop = bytes;
  mallopt(M_TRIM_THRESHOLD, int(bytes));
}

void handBack(unsigned threads) {
  std::lock_guard<std::mutex> hold(oneAtATime);
  mallopt(M_TOP_PAD, 0);
  mallopt(M_TRIM_THRESHOLD, 0);
  // A heap of an ended thread goes to the next thread that starts; these take one each, all at
  // once, and trim it. The heap only trims itself from a thread that uses it.
  std::barrier together(std::ptrdiff_t(threads) + 1);
  std::vector<std::thread> takers;
  takers.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      takers.emplace_back([&together] {
        void* attach = std::malloc(1);
        together.arrive_and_wait();
        trimOwnHeap();
        std::free(attach);
      });
    } catch (const std::system_error&) {
      // No more threads now: those started do their part.
      for (; i < threads; ++i) together.arrive_and_drop();
    }
  }
  together.arrive_and_wait();
  for (std::thread& t : takers) t.join();
  trimOwnHeap();
  malloc_trim(0);
  mallopt(M_TOP_PAD, kDefaultTopPad);
  mallopt(M_TRIM_THRESHOLD, int(keptTop.load()));
}

}  // namespace orvane::platform::HeapMemory
