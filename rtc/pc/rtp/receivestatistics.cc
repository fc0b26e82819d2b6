#include "rtc/pc/rtp/receivestatistics.h"

#include <algorithm>
#include <cstdlib>

namespace rtc {
inline namespace lite {
namespace rtp {
namespace {
constexpr uint32_t kMaxDropout = 3000, kMaxMisorder = 100, kSeqMod = 1 << 16;
}

void ReceiveStatistics::Restart(uint16_t seq) {
  max_seq_ = seq;
  cycles_ = 0;
  base_seq_ = seq;
  bad_seq_ = kSeqMod + 1;
  received_ = 0;
  expected_prior_ = 0;
  received_prior_ = 0;
}

void ReceiveStatistics::OnPacket(uint16_t seq, uint32_t rtp_timestamp, int64_t arrival_ms,
                                 bool retransmitted) {
  if (!started_) {
    started_ = true;
    Restart(seq);
  } else {
    const uint16_t udelta = static_cast<uint16_t>(seq - max_seq_);
    if (udelta < kMaxDropout) {
      if (seq < max_seq_) cycles_ += kSeqMod;
      max_seq_ = seq;
    } else if (udelta <= kSeqMod - kMaxMisorder) {
      // A big jump: the sender restarted if the next packet follows it.
      if (seq == bad_seq_) {
        Restart(seq);
      } else {
        bad_seq_ = (seq + 1u) & (kSeqMod - 1);
        return;
      }
    }
    // Otherwise a duplicate or a late packet: counted as received.
  }
  ++received_;
  if (retransmitted) return;  // its transit says nothing of the network's jitter
  // Jitter in RTP units: arrival converted to the media clock, minus the RTP timestamp.
  const int64_t arrival_rtp = arrival_ms * clock_rate_ / 1000;
  const int64_t transit = arrival_rtp - static_cast<int64_t>(rtp_timestamp);
  if (have_transit_) {
    int64_t d = std::llabs(transit - transit_);
    // A timestamp jump (a new frame long after) would read as a huge delay: bounded.
    d = std::min<int64_t>(d, int64_t{clock_rate_} * 10);
    jitter_q4_ += static_cast<uint32_t>(d) - ((jitter_q4_ + 8) >> 4);
  }
  transit_ = transit;
  have_transit_ = true;
}

void ReceiveStatistics::OnSenderReport(uint64_t ntp, int64_t arrival_ms) {
  last_sr_ = static_cast<uint32_t>(ntp >> 16);
  last_sr_arrival_ms_ = arrival_ms;
}

bool ReceiveStatistics::Report(int64_t now_ms, rtcp::ReportBlock* b) {
  if (!started_) return false;
  const uint32_t ext_max = cycles_ + max_seq_;
  const uint32_t expected = ext_max - base_seq_ + 1;
  int64_t lost = static_cast<int64_t>(expected) - received_;
  lost = std::clamp<int64_t>(lost, -0x800000, 0x7FFFFF);
  const uint32_t expected_interval = expected - expected_prior_;
  const uint32_t received_interval = received_ - received_prior_;
  expected_prior_ = expected;
  received_prior_ = received_;
  const int64_t lost_interval = static_cast<int64_t>(expected_interval) - received_interval;
  uint8_t fraction = 0;
  if (expected_interval != 0 && lost_interval > 0) {
    fraction = static_cast<uint8_t>(std::min<int64_t>(255, (lost_interval << 8) / expected_interval));
  }
  b->ssrc = ssrc_;
  b->fraction_lost = fraction;
  b->cumulative_lost = static_cast<int32_t>(lost);
  b->extended_highest_sequence = ext_max;
  b->jitter = jitter();
  b->last_sr = last_sr_;
  b->delay_since_last_sr =
      last_sr_ ? static_cast<uint32_t>(std::max<int64_t>(0, now_ms - last_sr_arrival_ms_) * 65536 / 1000) : 0;
  return true;
}

}  // namespace rtp
}  // namespace lite
}  // namespace rtc
