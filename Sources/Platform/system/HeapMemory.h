#pragma once
#include <cstddef>

namespace orvane::platform {

// The C library's heap as a long-running program needs it: how much freed memory it keeps, and
// handing back what finished worker threads left behind.
namespace HeapMemory {

// Lets the heap keep up to `bytes` of freed memory at its top instead of handing it back at
// once. The hand-back below restores this when it is done.
void keepFreeTop(std::size_t bytes);

// Gives back to the system the memory left in the heaps of threads that have ended, and the free
// memory of every other heap. Worker threads each get a heap of their own, which keeps its
// touched pages after the thread ends; `threads` is how many workers may have ended since the
// last call (a few more cost nothing). Blocks for a few milliseconds: call it off the main
// thread. Calls made at the same time run one after the other.
void handBack(unsigned threads);

}  // namespace HeapMemory
}  // namespace orvane::platform
