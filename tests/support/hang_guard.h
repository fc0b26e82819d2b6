// Bounds that only guard a test against a hang. They measure nothing (a passing test never waits
// one out), so the sanitizer builds, several times slower and run on a loaded machine, stretch
// them instead of failing a test that is merely slow.
#pragma once

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kHangGuardStretch = 4;
#else
inline constexpr int kHangGuardStretch = 1;
#endif

constexpr int HangGuardMs(int ms) { return ms * kHangGuardStretch; }

}  // namespace testing_support
