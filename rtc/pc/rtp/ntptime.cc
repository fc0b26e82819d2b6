/*
 * Converts wall-clock milliseconds to 32.32 NTP and turns a report block's LSR and DLSR into a
 * round trip.
 */
#include "rtc/pc/rtp/ntptime.h"

namespace rtc {
inline namespace lite {
namespace rtcp {

uint64_t NtpFromUnixMs(int64_t unix_ms) {
  constexpr uint64_t kNtpUnixOffset = 2208988800ULL;  // 1900 to 1970
  const uint64_t seconds = static_cast<uint64_t>(unix_ms / 1000) + kNtpUnixOffset;
  // The leftover milliseconds become a binary fraction of a second: 500 ms gives (500 << 32) /
  // 1000 = 0x80000000, half a second.
  const uint64_t frac = (static_cast<uint64_t>(unix_ms % 1000) << 32) / 1000;
  return (seconds << 32) | frac;
}

int64_t RttFromReportBlock(uint32_t last_sr, uint32_t delay_since_last_sr, uint32_t arrival_compact) {
  if (last_sr == 0) return -1;
  // The int32 cast reads the wrapped difference as signed; 6554 (0.1 s in 16.16) gives 6554 * 1000
  // / 65536 = 100 ms.
  const int64_t rtt_compact = static_cast<int32_t>(arrival_compact - last_sr - delay_since_last_sr);
  if (rtt_compact < 0) return 0;
  return rtt_compact * 1000 / 65536;
}

}  // namespace rtcp
}  // namespace lite
}  // namespace rtc
