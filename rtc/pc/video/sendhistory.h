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

// NTP time (RFC 3550: 32.32 fixed point, seconds since 1900) of a wall-clock time in ms.
uint64_t NtpFromUnixMs(int64_t unix_ms);
// The middle 32 bits (16.16) that LSR and arrival times are compared in.
inline uint32_t CompactNtp(uint64_t ntp) { return static_cast<uint32_t>(ntp >> 16); }
// Round trip from a report block about our stream, received at `arrival_compact` (16.16 s):
// A - LSR - DLSR in ms; -1 when the block echoes no SR of ours.
int64_t RttFromReportBlock(uint32_t last_sr, uint32_t delay_since_last_sr, uint32_t arrival_compact);

}  // namespace video
}  // namespace lite
}  // namespace rtc
