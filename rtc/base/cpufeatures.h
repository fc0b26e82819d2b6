// What the processor offers beyond what the build assumes (on x86-64: SSE2), for the few loops
// that have a wider form chosen at run time. One switch for all of them, so that a test can run
// the narrow forms on a processor that has the wider one.
#pragma once

namespace rtc {
inline namespace lite {

// Whether AVX2 may be used: the processor has it, and no test has turned it off.
bool UseAvx2();

// Tests: false makes UseAvx2 answer false; true gives the processor's answer again. Returns
// whether UseAvx2 now answers `allow` (false when AVX2 is asked for on a processor without it).
bool AllowAvx2ForTesting(bool allow);

}  // namespace lite
}  // namespace rtc
