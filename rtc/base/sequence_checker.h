#ifndef RTC_BASE_SEQUENCE_CHECKER_H_
#define RTC_BASE_SEQUENCE_CHECKER_H_

// Thread ownership, checked rather than only written in comments. An object that belongs to one
// thread holds a SequenceChecker and starts each of its thread-bound methods with
// RTC_DCHECK_RUN_ON(&checker_). The checker binds to the first thread that asks (objects are often
// built on one thread and then used on another only), or explicitly with Detach() before a handover.
// Debug builds abort on a call from the wrong thread; release builds check nothing.

#include <cassert>
#include <mutex>
#include <thread>

namespace rtc {
inline namespace lite {

class SequenceChecker {
 public:
  SequenceChecker() = default;
  SequenceChecker(const SequenceChecker&) = delete;
  SequenceChecker& operator=(const SequenceChecker&) = delete;

  // True when called on the bound thread; binds to the caller when not bound yet.
  bool IsCurrent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    if (!bound_) {
      bound_ = true;
      owner_ = self;
    }
    return owner_ == self;
  }

  // The next call binds again: the object is being handed to another thread.
  void Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    bound_ = false;
  }

 private:
  mutable std::mutex mutex_;
  mutable bool bound_ = false;
  mutable std::thread::id owner_;
};

}  // namespace lite
}  // namespace rtc

#ifdef NDEBUG
#define RTC_DCHECK_RUN_ON(checker) static_cast<void>(sizeof((checker)->IsCurrent()))
#else
#define RTC_DCHECK_RUN_ON(checker) assert((checker)->IsCurrent() && "called on the wrong thread")
#endif

#endif  // RTC_BASE_SEQUENCE_CHECKER_H_
