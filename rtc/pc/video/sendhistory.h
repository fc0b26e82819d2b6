// About one second of the RTP packets we sent on one SSRC, so that a NACK is answered with the
// same packet on the same SSRC (the robot's dialect has no RTX from us). Holds no lock and reads no
// clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace rtc {
inline namespace lite {
namespace video {

class SendHistory {
 public:
  static constexpr int64_t kKeepMs = 1000;
  static constexpr size_t kMaxPackets = 1500;
  // A packet is resent at most once per this long, whatever the NACKs say.
  static constexpr int64_t kMinResendIntervalMs = 20;

  // `packet`: the whole unprotected RTP packet.
  void Put(uint16_t seq, std::vector<uint8_t> packet, int64_t now_ms);
  // The packet to send again for `seq`, or null when it is gone or was resent just now.
  const std::vector<uint8_t>* Resend(uint16_t seq, int64_t now_ms);
  size_t size() const { return packets_.size(); }

 private:
  struct Stored {
    uint16_t seq;
    int64_t sent_ms;
    int64_t resent_ms = -1;
    std::vector<uint8_t> packet;
  };
  std::deque<Stored> packets_;  // in send order, so sequence numbers ascend (mod 2^16)
};

}  // namespace video
}  // namespace lite
}  // namespace rtc
