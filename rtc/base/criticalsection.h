// Locks and events with the library's names, on the standard library.
#pragma once

#include <condition_variable>
#include <mutex>

namespace rtc {
inline namespace lite {

class CriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  // For std::lock_guard and friends.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

class CritScope {
 public:
  explicit CritScope(CriticalSection* cs) : cs_(cs) { cs_->Enter(); }
  ~CritScope() { cs_->Leave(); }
  CritScope(const CritScope&) = delete;
  CritScope& operator=(const CritScope&) = delete;

 private:
  CriticalSection* cs_;
};

// A manual- or auto-reset event. Wait takes real milliseconds (kForever waits without end); it is
// for handing work between threads, never for waiting on time itself.
class Event {
 public:
  static constexpr int kForever = -1;
  Event(bool manual_reset, bool initially_signaled)
      : manual_reset_(manual_reset), signaled_(initially_signaled) {}
  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = false;
  }
  bool Wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ms == kForever) {
      cv_.wait(lock, [this] { return signaled_; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signaled_; })) {
      return false;
    }
    if (!manual_reset_) signaled_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const bool manual_reset_;
  bool signaled_;
};

}  // namespace lite
}  // namespace rtc
