/*
 * Requests the SCHED_RR policy at its maximum priority for a given pthread, returning whether
 * pthread_setschedparam succeeded.
 */
#include "rtc/base/threadpriority.h"

#include <pthread.h>

namespace rtc {
inline namespace lite {

namespace {
bool Raise(pthread_t thread) {
  sched_param param{};
  // The top value of the round-robin range on this system.
  param.sched_priority = sched_get_priority_max(SCHED_RR);
  return pthread_setschedparam(thread, SCHED_RR, &param) == 0;
}
}  // namespace

bool RaiseToTimeCriticalPriority(std::thread& thread) { return Raise(thread.native_handle()); }
bool RaiseThisThreadToTimeCriticalPriority() { return Raise(pthread_self()); }

}  // namespace lite
}  // namespace rtc
