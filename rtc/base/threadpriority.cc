#include "rtc/base/threadpriority.h"

#include <pthread.h>

namespace rtc {
inline namespace lite {

bool RaiseToTimeCriticalPriority(std::thread& thread) {
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_RR);
  return pthread_setschedparam(thread.native_handle(), SCHED_RR, &param) == 0;
}

}  // namespace lite
}  // namespace rtc
