/*
 * Implements the send and receive halves of a voice stream and a block mixer. On the capture
 * thread the send stream gathers blocks into an Opus frame, stamps it with its media clock and
 * hands the packet to its transport. On the network thread it reads the peer's report blocks about
 * its SSRC, and passes the round trip and loss to the capture side through atomics. The receive
 * stream queues RTP under a lock on the network thread. The playout thread swaps that queue out,
 * feeds the jitter buffer outside the lock and publishes a snapshot of the buffer's state for
 * other threads.
 */
#include "rtc/media/voice_streams.h"

#include <algorithm>
#include <cmath>

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "rtc/pc/rtp/ntptime.h"
#include "rtc/pc/rtp/rtppacket.h"

namespace webrtc {
inline namespace lite {

// ---- send ----

std::unique_ptr<VoiceSendStream> VoiceSendStream::Create(const Config& config,
                                                         std::shared_ptr<VoiceTransport> transport) {
  auto encoder = OpusAudioEncoder::Create(config.opus);
  if (!encoder) return nullptr;
  return std::unique_ptr<VoiceSendStream>(new VoiceSendStream(config, std::move(encoder), std::move(transport)));
}

VoiceSendStream::VoiceSendStream(const Config& config, std::unique_ptr<OpusAudioEncoder> encoder,
                                 std::shared_ptr<VoiceTransport> transport)
    : config_(config),
      encoder_(std::move(encoder)),
      transport_(std::move(transport)),
      now_ms_(config.now_ms ? config.now_ms : [] { return rtc::TimeMillis(); }),
      sequence_(config.first_sequence),
      clock_(config.first_timestamp),
      encoder_loss_percent_(config.opus.packet_loss_percent) {}

// The clock still advances, so the receiver sees the skipped time as a jump in timestamps, and the
// next packet carries the marker.
void VoiceSendStream::SkipBlock() {
  RTC_DCHECK_RUN_ON(&capture_checker_);
  // A half-filled frame is dropped with the rest: its time passes unsent.
  filled_ = 0;
  clock_ += kVoiceBlockSamples;
  talkspurt_start_ = true;
}

void VoiceSendStream::ProcessBlock(const int16_t* block) {
  RTC_DCHECK_RUN_ON(&capture_checker_);
  // A frame is stamped with the clock at its first block: with 480-sample blocks, a frame whose
  // first block arrives at clock 960 is stamped 960, though the clock reads 1920 when it is
  // encoded.
  if (filled_ == 0) frame_timestamp_ = clock_;
  clock_ += kVoiceBlockSamples;
  std::copy_n(block, kVoiceBlockSamples, frame_ + filled_);
  filled_ += kVoiceBlockSamples;
  if (filled_ < kOpusFrameSamples) return;
  filled_ = 0;
  // -1 means no report yet. The encoder is reconfigured only when the reported value changed, and
  // before Encode, so the frame just filled already uses it.
  if (const int loss = reported_loss_percent_.load(); loss >= 0 && loss != encoder_loss_percent_) {
    RTC_LOG(LS_INFO) << "Voice send stream: the peer lost " << loss << " % of our packets";
    encoder_->SetPacketLossPercent(loss);
    encoder_loss_percent_ = loss;
  }
  std::vector<uint8_t> payload = encoder_->Encode(frame_);
  uint32_t ts = frame_timestamp_;
  // An empty payload sends nothing and leaves the sequence number and the marker state as they
  // were.
  if (payload.empty()) return;
  if (config_.opus.dtx && payload.size() <= 2) {
    // Silence the encoder has reduced to its frame header: the peer's decoder fills the pause
    // with comfort noise of its own, so nothing is sent and the next packet marks a talkspurt.
    talkspurt_start_ = true;
    std::lock_guard<std::mutex> lock(counters_lock_);
    ++counters_.silent_frames;
    return;
  }
  rtc::rtp::RtpHeader header;
  // The marker goes on the first packet after the start, a skipped block or a DTX pause, and is
  // then cleared.
  header.marker = talkspurt_start_;
  header.payload_type = static_cast<uint8_t>(config_.payload_type);
  // uint16_t wraps from 65535 to 0, as RTP sequence numbers do.
  header.sequence_number = sequence_++;
  header.timestamp = ts;
  header.ssrc = config_.ssrc;
  talkspurt_start_ = false;
  auto packet = rtc::rtp::BuildRtp(header, payload.data(), payload.size());
  {
    std::lock_guard<std::mutex> lock(counters_lock_);
    ++counters_.packets;
    counters_.octets += static_cast<uint32_t>(payload.size());
    // The clock after this frame's blocks, not the packet's timestamp; the sender report
    // extrapolates from it by the time since last_send_ms.
    counters_.clock_at_send = clock_;
    counters_.last_send_ms = now_ms_();
    counters_.sent_any = true;
  }
  // With a null transport the packet is still counted, so sender reports describe packets that
  // never left.
  if (transport_) transport_->SendRtp(std::move(packet));
}

void VoiceSendStream::OnRtcpPacket(const rtc::rtcp::Compound& compound, int64_t arrival_ms) {
  RTC_DCHECK_RUN_ON(&network_checker_);
  // The arrival time is put on the wall clock and into compact NTP, the 32-bit form that last_sr
  // and delay_since_last_sr use, so the three can be combined.
  const uint32_t arrival =
      rtc::rtcp::CompactNtp(rtc::rtcp::NtpFromUnixMs(arrival_ms + config_.wall_offset_ms));
  auto take = [&](const std::vector<rtc::rtcp::ReportBlock>& blocks) {
    for (const auto& b : blocks) {
      if (b.ssrc != config_.ssrc) continue;
      const int64_t rtt = rtc::rtcp::RttFromReportBlock(b.last_sr, b.delay_since_last_sr, arrival);
      // A negative result is not stored, so rtt_ms_ keeps its last known value.
      if (rtt >= 0) rtt_ms_ = rtt;
      // The fraction lost is in 256ths, over the peer's last report interval.
      reported_loss_percent_ = (b.fraction_lost * 100 + 128) / 256;
    }
  };
  // Both report kinds carry blocks. If several are about our SSRC, the last one read sets the
  // loss.
  for (const auto& rr : compound.receiver_reports) take(rr.blocks);
  for (const auto& sr : compound.sender_reports) take(sr.blocks);
}

VoiceSendStream::Counters VoiceSendStream::counters() const {
  std::lock_guard<std::mutex> lock(counters_lock_);
  return counters_;
}

// ---- receive ----

std::unique_ptr<VoiceReceiveStream> VoiceReceiveStream::Create(const Config& config) {
  auto decoder = OpusAudioDecoder::Create();
  if (!decoder) return nullptr;
  return std::unique_ptr<VoiceReceiveStream>(new VoiceReceiveStream(config, std::move(decoder)));
}

VoiceReceiveStream::VoiceReceiveStream(const Config& config, std::unique_ptr<OpusAudioDecoder> decoder)
    : config_(config),
      decoder_(std::move(decoder)),
      stats_(config.remote_ssrc, kVoiceSampleRate),
      jitter_buffer_(decoder_.get()) {}

void VoiceReceiveStream::OnRtpPacket(const rtc::rtp::RtpPacketView& view, const std::vector<uint8_t>&,
                                     int64_t arrival_ms) {
  RTC_DCHECK_RUN_ON(&network_checker_);
  if (view.header.ssrc != config_.remote_ssrc || view.header.payload_type != config_.payload_type ||
      view.payload_size == 0) {
    return;
  }
  Queued q{view.header.sequence_number, view.header.timestamp, arrival_ms,
           std::vector<uint8_t>(view.payload, view.payload + view.payload_size)};
  std::lock_guard<std::mutex> lock(queue_lock_);
  // The statistics count every accepted packet, even one the full queue below turns away.
  stats_.OnPacket(q.seq, q.timestamp, arrival_ms);
  if (queue_.size() < 500) queue_.push_back(std::move(q));  // bounded if playout has stopped
}

AudioJitterBuffer::Block VoiceReceiveStream::GetAudio(int16_t* block) {
  RTC_DCHECK_RUN_ON(&playout_checker_);
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    // taken_ is empty here, so the swap leaves queue_ empty, keeps both vectors' capacity, and
    // holds the lock only for a constant-time exchange.
    taken_.swap(queue_);
  }
  for (const Queued& q : taken_) {
    jitter_buffer_.Insert(q.seq, q.timestamp, q.payload.data(), q.payload.size(), q.arrival_ms);
  }
  taken_.clear();
  const AudioJitterBuffer::Block kind = jitter_buffer_.GetAudio(block);
  std::lock_guard<std::mutex> lock(state_lock_);
  state_.stats = jitter_buffer_.stats();
  // Samples to ms: at a rate of 48000, 960 samples give 960 / 48 = 20 ms.
  state_.level_ms = jitter_buffer_.level_samples() / (kVoiceSampleRate / 1000);
  state_.target_ms = jitter_buffer_.target_samples() / (kVoiceSampleRate / 1000);
  return kind;
}

VoiceReceiveStream::JitterState VoiceReceiveStream::jitter_state() const {
  std::lock_guard<std::mutex> lock(state_lock_);
  return state_;
}

void VoiceReceiveStream::OnRtcpPacket(const rtc::rtcp::Compound& compound, int64_t arrival_ms) {
  RTC_DCHECK_RUN_ON(&network_checker_);
  for (const auto& sr : compound.sender_reports) {
    if (sr.ssrc != config_.remote_ssrc) continue;
    // stats_ is shared with the RTP path and the report builder, which also hold queue_lock_.
    std::lock_guard<std::mutex> lock(queue_lock_);
    stats_.OnSenderReport(sr.ntp, arrival_ms);
  }
}

bool VoiceReceiveStream::MakeReportBlock(int64_t now_ms, rtc::rtcp::ReportBlock* block) {
  std::lock_guard<std::mutex> lock(queue_lock_);
  return stats_.Report(now_ms, block);
}

int64_t VoiceReceiveStream::packets_received() const {
  std::lock_guard<std::mutex> lock(queue_lock_);
  return stats_.received();
}

void MixBlocks(const int16_t* const* blocks, int count, int samples, float gain, int16_t* out) {
  // At the unit gain the sum stands as it is: a sum of 16-bit samples is exact in a float, so the
  // scaling and rounding would only give it back.
  const bool scale = gain != 1.0f;
  for (int i = 0; i < samples; ++i) {
    int64_t sum = 0;
    for (int b = 0; b < count; ++b) sum += blocks[b][i];
    // The sum is 64-bit, so it cannot overflow before clamping: two samples of 30000 sum to 60000,
    // which becomes 32767 at gain 1 and 30000 at gain 0.5.
    if (scale) sum = std::lround(static_cast<float>(sum) * gain);
    out[i] = static_cast<int16_t>(std::clamp<int64_t>(sum, -32768, 32767));
  }
}

}  // namespace lite
}  // namespace webrtc
