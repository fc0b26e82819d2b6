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

}  // namespace video
}  // namespace lite
}  // namespace rtc
