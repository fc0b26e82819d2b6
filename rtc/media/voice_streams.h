// The two halves of a voice stream on the wire. A send stream turns 10 ms blocks into 20 ms Opus
// packets on its SSRC and counts what it sent for sender reports; it holds its transport, so the
// transport cannot go while the stream may still send. A receive stream takes the RTP of one
// remote SSRC on the network thread, queues it, and on the playout thread feeds its jitter buffer
// and plays 10 ms blocks; it keeps the statistics of its report block.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc/media/audio_jitter_buffer.h"
#include "rtc/media/opus_codec.h"
#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/receivestatistics.h"

namespace webrtc {
inline namespace lite {

// Where a voice stream's packets go (the peer connection's transport, which protects them).
class VoiceTransport {
 public:
  virtual bool SendRtp(std::vector<uint8_t> packet) = 0;
  virtual bool SendRtcp(std::vector<uint8_t> packet) = 0;

 protected:
  virtual ~VoiceTransport() = default;
};

class VoiceSendStream {
 public:
  struct Config {
    uint32_t ssrc = 0;
    int payload_type = 111;
    // With `opus.dtx` a frame of silence that the encoder shrinks to a bare frame header is not
    // sent: the timestamps jump over it and the next packet starts a talkspurt.
    OpusSettings opus;
    uint16_t first_sequence = 0;
    uint32_t first_timestamp = 0;
    // The track's switch, asked for every block on the capture thread; null: always on.
    std::function<bool()> enabled;
  };
  // Null when the encoder cannot be made. A null transport sends nothing.
  static std::unique_ptr<VoiceSendStream> Create(const Config& config,
                                                 std::shared_ptr<VoiceTransport> transport);

  // Capture thread: one processed 10 ms block; every second one completes a packet.
  void ProcessBlock(const int16_t* block);
  // Capture thread: nothing is sent for a while (muted, disabled). The timestamp keeps running,
  // the next packet carries the marker of a new talkspurt.
  void SkipBlock();

  uint32_t ssrc() const { return config_.ssrc; }
  bool enabled() const { return !config_.enabled || config_.enabled(); }
  // For the sender report, from any thread.
  struct Counters {
    uint32_t packets = 0;
    uint32_t octets = 0;
    uint32_t clock_at_send = 0;   // the media clock when the last packet left
    int64_t last_send_ms = 0;
    bool sent_any = false;
    uint32_t silent_frames = 0;   // frames left unsent in silence
  };
  Counters counters() const;
  void set_clock(std::function<int64_t()> now_ms) { now_ms_ = std::move(now_ms); }

 private:
  VoiceSendStream(const Config& config, std::unique_ptr<OpusAudioEncoder> encoder,
                  std::shared_ptr<VoiceTransport> transport);

  const Config config_;
  std::unique_ptr<OpusAudioEncoder> encoder_;
  const std::shared_ptr<VoiceTransport> transport_;
  std::function<int64_t()> now_ms_;
  int16_t frame_[kOpusFrameSamples] = {};
  int filled_ = 0;
  uint16_t sequence_;
  uint32_t clock_;              // the media clock: 480 more for every block, sent or not
  uint32_t frame_timestamp_ = 0;  // of the frame being filled
  bool talkspurt_start_ = true;
  mutable std::mutex counters_lock_;
  Counters counters_;
};

class VoiceReceiveStream {
 public:
  // Null when the decoder cannot be made.
  static std::unique_ptr<VoiceReceiveStream> Create(uint32_t ssrc, int payload_type);

  // Network thread: one unprotected RTP packet of this SSRC.
  void OnRtpPacket(const uint8_t* data, size_t len, int64_t now_ms);
  // Network thread: the sender report of this SSRC, which our next report block echoes.
  void OnSenderReport(uint64_t ntp, int64_t now_ms);
  // Playout thread: the next 10 ms.
  AudioJitterBuffer::Block GetAudio(int16_t* block);

  uint32_t ssrc() const { return ssrc_; }
  // The report block of this stream for a report sent at `now_ms` (any thread); false before
  // the first packet.
  bool MakeReportBlock(int64_t now_ms, rtc::rtcp::ReportBlock* block);
  // Playout thread.
  const AudioJitterBuffer::Stats& jitter_stats() const { return jitter_buffer_.stats(); }
  int64_t packets_received() const;

 private:
  VoiceReceiveStream(uint32_t ssrc, int payload_type, std::unique_ptr<OpusAudioDecoder> decoder);

  struct Queued {
    uint16_t seq;
    uint32_t timestamp;
    int64_t arrival_ms;
    std::vector<uint8_t> payload;
  };

  const uint32_t ssrc_;
  const int payload_type_;
  std::unique_ptr<OpusAudioDecoder> decoder_;
  // Held by the network thread only to append, by the playout thread only to take the queue:
  // decoding never happens under it.
  mutable std::mutex queue_lock_;
  std::vector<Queued> queue_;
  rtc::rtp::ReceiveStatistics stats_;  // under queue_lock_
  // Playout thread.
  std::vector<Queued> taken_;
  AudioJitterBuffer jitter_buffer_;
};

// Sums `count` blocks of `samples` into `out`, each scaled by `gain` (1.0 as it is), clipped to
// 16 bits.
void MixBlocks(const int16_t* const* blocks, int count, int samples, float gain, int16_t* out);

}  // namespace lite
}  // namespace webrtc
