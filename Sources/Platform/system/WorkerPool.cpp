#include "Platform/system/WorkerPool.h"

#include <sys/resource.h>

#include <algorithm>

namespace orvane::platform {

WorkerPool::WorkerPool(unsigned threads, int nice) : threads_(std::max(threads, 1u)), nice_(nice) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : running_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.push_back(std::move(task));
    if (running_.size() < threads_) running_.emplace_back([this] { loop(); });
  }
  wake_.notify_one();
}

void WorkerPool::loop() {
  // On Linux a thread's own priority: below the main thread, which must stay quick to answer.
  ::setpriority(PRIO_PROCESS, 0, nice_);
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    hold.unlock();
    task();
    hold.lock();
  }
}

}  // namespace orvane::platform
