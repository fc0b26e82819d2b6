/*
 * Answers UseAvx2 from a processor check cached once per process and a relaxed atomic switch that
 * tests flip, and AllowAvx2ForTesting reports whether the flip took effect.
 */
#include "rtc/base/cpufeatures.h"

#include <atomic>

namespace rtc {
inline namespace lite {

namespace {

std::atomic<bool> g_avx2_allowed{true};

bool ProcessorHasAvx2() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

}  // namespace

bool UseAvx2() {
  return ProcessorHasAvx2() && g_avx2_allowed.load(std::memory_order_relaxed);
}

bool AllowAvx2ForTesting(bool allow) {
  g_avx2_allowed.store(allow);
  return UseAvx2() == allow;
}

}  // namespace lite
}  // namespace rtc
