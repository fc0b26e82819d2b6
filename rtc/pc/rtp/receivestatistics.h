// Receive statistics of one incoming SSRC (RFC 3550 A.1, A.3, A.8), voice and video alike:
// extended highest sequence, cumulative and interval loss, interarrival jitter in the stream's
// clock, and the sender-report timing that a report block echoes (LSR, DLSR). Holds no lock and
// reads no clock.
#pragma once

#include <cstdint>

#include "rtc/pc/rtp/rtcp.h"

namespace rtc {
inline namespace lite {
namespace rtp {

class ReceiveStatistics {
 public:
  // `clock_rate`: the RTP clock of the stream (90000 for video, 48000 for Opus).
  ReceiveStatistics(uint32_t ssrc, int clock_rate) : ssrc_(ssrc), clock_rate_(clock_rate) {}

  // Every RTP packet as it arrives (retransmissions included: they count as received).
  void OnPacket(uint16_t seq, uint32_t rtp_timestamp, int64_t arrival_ms, bool retransmitted = false);
  // A sender report of this SSRC arrived.
  void OnSenderReport(uint64_t ntp, int64_t arrival_ms);

  // A report block for now; starts the next loss interval. False before any packet.
  bool Report(int64_t now_ms, rtcp::ReportBlock* block);
  bool started() const { return started_; }

  uint32_t jitter() const { return jitter_q4_ >> 4; }
  uint32_t extended_max() const { return cycles_ + max_seq_; }
  uint32_t received() const { return received_; }

 private:
  void Restart(uint16_t seq);

  const uint32_t ssrc_;
  const int clock_rate_;
  bool started_ = false;
  uint16_t max_seq_ = 0;
  uint32_t cycles_ = 0;
  uint32_t base_seq_ = 0;
  uint32_t bad_seq_ = 0x10001;  // a jump waiting for its confirmation (RFC 3550 A.1)
  uint32_t received_ = 0;
  uint32_t expected_prior_ = 0, received_prior_ = 0;
  bool have_transit_ = false;
  int64_t transit_ = 0;
  uint32_t jitter_q4_ = 0;
  uint32_t last_sr_ = 0;  // middle 32 bits of the last SR's NTP time
  int64_t last_sr_arrival_ms_ = 0;
};

}  // namespace rtp
}  // namespace lite
}  // namespace rtc
