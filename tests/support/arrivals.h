// Waiting in tests for what other threads deliver to a fake (frames, sound blocks, log lines,
// angles): the fake changes what it collects under its lock and says so; a test waits, bounded in
// real time, until what came is enough. The bound guards against a hang; it measures nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace testing_support {

class Arrivals {
 public:
  // `mutex` guards what the fake collects; the fake keeps it.
  explicit Arrivals(std::mutex& mutex) : mutex_(mutex) {}

  // After each change of what the fake collects (with or without its lock held).
  void Arrived() { changed_.notify_all(); }

  // True once `enough()` (called with the lock held) holds, false when it did not within `bound`.
  template <typename Enough>
  bool WaitUntil(Enough&& enough, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, std::forward<Enough>(enough));
  }

 private:
  std::mutex& mutex_;
  std::condition_variable changed_;
};

}  // namespace testing_support
