// The two halves of a voice stream on the wire, in the same shape as the video streams: each is
// configured once from its Config, wires a few small units (encoder and packetiser; queue,
// receive statistics, jitter buffer and decoder), and takes the transport's traffic through the
// same `OnRtpPacket`/`OnRtcpPacket` entry points, each picking out what concerns its SSRC.
//
// A send stream turns 10 ms blocks into 20 ms Opus packets on its SSRC, counts what it sent for
// sender reports and reads the peer's report blocks about it for the round trip; it holds its
// transport, so the transport cannot go while the stream may still send. A receive stream takes
// the RTP of one remote SSRC on the network thread, queues it, and on the playout thread feeds its
// jitter buffer and plays 10 ms blocks; it keeps the statistics of its report block and the
// sender reports they echo.
//
// Threads (checked in debug builds): a send stream's blocks come on the audio device's capture
// thread, its RTCP on the network thread ("ice_network"); a receive stream's RTP and RTCP come on
// the network thread and its audio is taken on the audio device's playout thread. Counters,
// report blocks and the round trip may be read from any thread (the reports are made on the
// peer connection's "worker_thread").
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc/base/sequence_checker.h"
#include "rtc/media/audio_jitter_buffer.h"
#include "rtc/media/opus_codec.h"
#include "rtc/pc/peertransport.h"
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

class VoiceSendStream : public rtc::MediaReceiver {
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
    // The clock of sends and arrivals (ms; null: rtc::TimeMillis), and the wall clock's distance
    // from it, which the NTP times of the round trip are read in.
    std::function<int64_t()> now_ms;
    int64_t wall_offset_ms = 0;
  };
  // Null when the encoder cannot be made. A null transport sends nothing.
  static std::unique_ptr<VoiceSendStream> Create(const Config& config,
                                                 std::shared_ptr<VoiceTransport> transport);

  // Capture thread: one processed 10 ms block; every second one completes a packet.
  void ProcessBlock(const int16_t* block);
  // Capture thread: nothing is sent for a while (muted, disabled). The timestamp keeps running,
  // the next packet carries the marker of a new talkspurt.
  void SkipBlock();

  // rtc::MediaReceiver, network thread: only RTCP concerns a send stream, the report blocks
  // about our SSRC (the round trip, and the share of our packets the peer lost, which the
  // encoder is told before its next frame: in-band FEC is only worth its bits and time when
  // packets are lost). `arrival_ms` is on the stream's clock.
  void OnRtpPacket(const rtc::rtp::RtpPacketView&, const std::vector<uint8_t>&, int64_t) override {}
  void OnRtcpPacket(const rtc::rtcp::Compound& compound, int64_t arrival_ms) override;
  // The round trip in ms from the peer's last report block about this stream; -1 until known.
  int64_t rtt_ms() const { return rtt_ms_; }
  // The packet loss (%) the encoder expects: the settings' until the peer reports on our stream,
  // then the last loss it reported, from the first frame encoded after the report.
  int encoder_loss_percent() const { return encoder_loss_percent_; }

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
  std::atomic<int64_t> rtt_ms_{-1};
  std::atomic<int> reported_loss_percent_{-1};  // -1 until a report block about our SSRC
  std::atomic<int> encoder_loss_percent_;
  rtc::SequenceChecker capture_checker_;
  rtc::SequenceChecker network_checker_;
};

class VoiceReceiveStream : public rtc::MediaReceiver {
 public:
  struct Config {
    uint32_t remote_ssrc = 0;
    int payload_type = 111;  // Opus
  };
  // Null when the decoder cannot be made.
  static std::unique_ptr<VoiceReceiveStream> Create(const Config& config);

  // rtc::MediaReceiver, network thread: one unprotected RTP packet (others than this SSRC's Opus
  // are ignored), and the peer's RTCP, whose sender report of this SSRC our next report block
  // echoes. `arrival_ms` is on the clock the report blocks are made on.
  void OnRtpPacket(const rtc::rtp::RtpPacketView& view, const std::vector<uint8_t>& packet,
                   int64_t arrival_ms) override;
  void OnRtcpPacket(const rtc::rtcp::Compound& compound, int64_t arrival_ms) override;
  // Playout thread: the next 10 ms.
  AudioJitterBuffer::Block GetAudio(int16_t* block);

  uint32_t remote_ssrc() const { return config_.remote_ssrc; }
  // The report block of this stream for a report sent at `now_ms` (any thread); false before
  // the first packet.
  bool MakeReportBlock(int64_t now_ms, rtc::rtcp::ReportBlock* block);
  // Playout thread.
  const AudioJitterBuffer::Stats& jitter_stats() const { return jitter_buffer_.stats(); }
  // The jitter buffer as the last playout block left it, for any thread.
  struct JitterState {
    AudioJitterBuffer::Stats stats;
    int level_ms = 0;   // audio waiting to be played
    int target_ms = 0;  // the delay it keeps for the arrival jitter it measured
  };
  JitterState jitter_state() const;
  int64_t packets_received() const;

 private:
  VoiceReceiveStream(const Config& config, std::unique_ptr<OpusAudioDecoder> decoder);

  struct Queued {
    uint16_t seq;
    uint32_t timestamp;
    int64_t arrival_ms;
    std::vector<uint8_t> payload;
  };

  const Config config_;
  std::unique_ptr<OpusAudioDecoder> decoder_;
  // Held by the network thread only to append, by the playout thread only to take the queue:
  // decoding never happens under it.
  mutable std::mutex queue_lock_;
  std::vector<Queued> queue_;
  rtc::rtp::ReceiveStatistics stats_;  // under queue_lock_
  // Playout thread.
  std::vector<Queued> taken_;
  AudioJitterBuffer jitter_buffer_;
  // Copied after each block; the playout thread holds it only for the copy, a reader only to read.
  mutable std::mutex state_lock_;
  JitterState state_;
  rtc::SequenceChecker network_checker_;
  rtc::SequenceChecker playout_checker_;
};

// Sums `count` blocks of `samples` into `out`, each scaled by `gain` (1.0 as it is), clipped to
// 16 bits.
void MixBlocks(const int16_t* const* blocks, int count, int samples, float gain, int16_t* out);

}  // namespace lite
}  // namespace webrtc
