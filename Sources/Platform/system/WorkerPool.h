#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::platform {

// A few threads below the main thread's priority, for work that must not hold up the main
// thread. They start as tasks come, sleep while there is none, and end after `idleLife` without
// one: a resting program keeps no thread (nor its stack) it is not using.
class WorkerPool {
 public:
  // `threads` at least 1; `nice` is added to each thread's priority.
  WorkerPool(unsigned threads, int nice, std::chrono::milliseconds idleLife = std::chrono::seconds(30));
  // Waits for the task under way (callers cancel theirs first); tasks not yet started are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return threads_; }
  // The threads alive now, busy or waiting for a task.
  unsigned liveThreads();
  void post(std::function<void()> task);

  // Runs work(i) for every i in [0, count), on the calling thread and on whichever of the pool's
  // threads are free, and returns once all are done; stops taking new i once `cancelled` is set.
  // Safe to call from a task of this pool: the caller never waits for a thread to become free.
  template <typename F>
  void forEach(std::size_t count, const std::atomic<bool>& cancelled, F&& work) {
    auto shared = std::make_shared<Shared>();
    auto run = [&, shared] {
      for (std::size_t i; !cancelled && (i = shared->next++) < count;) work(i);
    };
    for (unsigned t = 1; t < threads_ && t < count; ++t)
      post([shared, run] {
        {
          std::lock_guard<std::mutex> hold(shared->lock);
          if (shared->closed) return;  // the caller is gone: `run` refers to its frame
          ++shared->active;
        }
        run();
        std::lock_guard<std::mutex> hold(shared->lock);
        if (--shared->active == 0) shared->idle.notify_all();
      });
    run();
    std::unique_lock<std::mutex> hold(shared->lock);
    shared->closed = true;
    shared->idle.wait(hold, [&] { return shared->active == 0; });
  }

 private:
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable idle;
    unsigned active = 0;
    bool closed = false;
  };
  void loop();
  // Joins the threads that ended for want of work; under `lock_`, they are handed to `out`.
  void reap(std::vector<std::thread>& out);

  const unsigned threads_;
  const int nice_;
  const std::chrono::milliseconds idleLife_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  unsigned idle_ = 0;
  std::vector<std::thread> running_;
  std::vector<std::thread::id> ended_;
};

}  // namespace orvane::platform
