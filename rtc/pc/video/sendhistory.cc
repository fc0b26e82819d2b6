#include "rtc/pc/video/sendhistory.h"

namespace rtc {
inline namespace lite {
namespace video {

void SendHistory::Put(uint16_t seq, std::vector<uint8_t> packet, int64_t now_ms) {
  while (!packets_.empty() &&
         (packets_.size() >= kMaxPackets || now_ms - packets_.front().sent_ms > kKeepMs)) {
    packets_.pop_front();
  }
  packets_.push_back(Stored{seq, now_ms, -1, std::move(packet)});
}

const std::vector<uint8_t>* SendHistory::Resend(uint16_t seq, int64_t now_ms) {
  if (packets_.empty()) return nullptr;
  // Sequence numbers ascend by one per packet: the index follows from the distance to the first.
  const uint16_t offset = static_cast<uint16_t>(seq - packets_.front().seq);
  if (offset >= packets_.size()) return nullptr;
  Stored& s = packets_[offset];
  if (s.seq != seq || now_ms - s.sent_ms > kKeepMs) return nullptr;
  if (s.resent_ms >= 0 && now_ms - s.resent_ms < kMinResendIntervalMs) return nullptr;
  s.resent_ms = now_ms;
  return &s.packet;
}

uint64_t NtpFromUnixMs(int64_t unix_ms) {
  constexpr uint64_t kNtpUnixOffset = 2208988800ULL;
  const uint64_t seconds = static_cast<uint64_t>(unix_ms / 1000) + kNtpUnixOffset;
  const uint64_t frac = (static_cast<uint64_t>(unix_ms % 1000) << 32) / 1000;
  return (seconds << 32) | frac;
}

int64_t RttFromReportBlock(uint32_t last_sr, uint32_t delay_since_last_sr, uint32_t arrival_compact) {
  if (last_sr == 0) return -1;
  const int64_t rtt_compact = static_cast<int32_t>(arrival_compact - last_sr - delay_since_last_sr);
  if (rtt_compact < 0) return 0;
  return rtt_compact * 1000 / 65536;
}

}  // namespace video
}  // namespace lite
}  // namespace rtc
