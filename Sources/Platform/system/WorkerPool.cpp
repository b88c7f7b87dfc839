#include "Platform/system/WorkerPool.h"

#include <sys/resource.h>

#include <algorithm>

namespace orvane::platform {

WorkerPool::WorkerPool(unsigned threads, int nice, std::chrono::milliseconds idleLife)
    : threads_(std::max(threads, 1u)), nice_(nice), idleLife_(idleLife) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : running_) t.join();
}

void WorkerPool::reap(std::vector<std::thread>& out) {
  for (std::thread::id id : ended_) {
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const std::thread& t) { return t.get_id() == id; });
    out.push_back(std::move(*it));
    running_.erase(it);
  }
  ended_.clear();
}

unsigned WorkerPool::liveThreads() {
  std::vector<std::thread> ended;
  std::lock_guard<std::mutex> hold(lock_);
  reap(ended);
  for (std::thread& t : ended) t.join();  // each has left its loop already: a join takes no time
  return unsigned(running_.size());
}

void WorkerPool::post(std::function<void()> task) {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> hold(lock_);
    reap(ended);
    tasks_.push_back(std::move(task));
    if (idle_ < tasks_.size() && running_.size() < threads_) running_.emplace_back([this] { loop(); });
  }
  wake_.notify_one();
  for (std::thread& t : ended) t.join();
}

void WorkerPool::loop() {
  // On Linux a thread's own priority: below the main thread, which must stay quick to answer.
  ::setpriority(PRIO_PROCESS, 0, nice_);
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    ++idle_;
    bool work = wake_.wait_for(hold, idleLife_, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (stopping_) return;
    if (!work) {
      // Joined by whoever next posts or counts; the destructor joins it too.
      ended_.push_back(std::this_thread::get_id());
      return;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    hold.unlock();
    task();
    hold.lock();
  }
}

}  // namespace orvane::platform
