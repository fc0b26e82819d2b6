// NTP time as RTCP carries it (RFC 3550: 32.32 fixed point, seconds since 1900), and the round
// trip that a report block about one of our streams gives. One conversion for every stream, so
// that what a sender report says and what a report block echoes are always read alike.
#pragma once

#include <cstdint>

namespace rtc {
inline namespace lite {
namespace rtcp {

// The NTP time of a wall-clock time in ms since 1970.
uint64_t NtpFromUnixMs(int64_t unix_ms);
// The middle 32 bits (16.16 s) that LSR, DLSR and arrival times are compared in.
inline uint32_t CompactNtp(uint64_t ntp) { return static_cast<uint32_t>(ntp >> 16); }
// Round trip from a report block about our stream, received at `arrival_compact` (16.16 s):
// A - LSR - DLSR in ms; -1 when the block echoes no sender report of ours.
int64_t RttFromReportBlock(uint32_t last_sr, uint32_t delay_since_last_sr, uint32_t arrival_compact);

}  // namespace rtcp
}  // namespace lite
}  // namespace rtc
