// Our camera on the wire: frames of the local track's source are encoded with VP8 on the stream's
// own worker (a keyframe at the start and on every PLI or FIR), cut into packets of at most 1200
// bytes, kept for about a second to answer NACKs on the same SSRC, and reported in sender reports.
// The target rate follows the robot's REMB and the loss its receiver reports show.
//
// Threads (checked in debug builds): made and given another source on one thread (the peer
// connection's "signaling_thread"), destroyed there or on any thread once that one no longer calls
// it (an owner may hand its streams over at teardown); OnRtcpPacket on the network thread
// ("ice_network");
// frames arrive on the source's capture thread and are encoded and sent on the stream's own worker
// ("video_send"). RequestKeyframe and GetStats from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "rtc/base/sequence_checker.h"
#include "rtc/base/thread.h"
#include "rtc/media/mediastream.h"
#include "rtc/media/sharedrtt.h"
#include "rtc/media/vp8codec.h"
#include "rtc/pc/peertransport.h"
#include "rtc/pc/video/sendhistory.h"

namespace webrtc {
inline namespace lite {

// The rate the loss in receiver reports allows (a loss-based controller): down in proportion to
// heavy loss, up slowly while there is almost none, held in between; never above the REMB.
class SendRateController {
 public:
  SendRateController(int start_kbps, int min_kbps, int max_kbps);
  // A receiver report's fraction lost (0-255).
  void OnLossReport(uint8_t fraction_lost);
  void OnRemb(uint64_t bitrate_bps);
  int target_kbps() const;

 private:
  const int min_kbps_, max_kbps_;
  double loss_kbps_;
  int remb_kbps_;
};

class VideoSendStream : public rtc::MediaReceiver,
                        private VideoSource::FrameObserver,
                        private rtc::MessageHandler {
 public:
  struct Config {
    uint32_t ssrc = 0;
    std::string mid = "video";
    int payload_type = 100;
    std::string cname;
    int fps = 15;
    int start_kbps = 500, min_kbps = 50, max_kbps = 1500;
    std::shared_ptr<SharedRtt> rtt;  // the round trip measured here is written there
  };
  struct Stats {
    uint64_t frames_encoded = 0;
    uint64_t keyframes = 0;
    uint64_t packets_sent = 0;
    uint64_t octets_sent = 0;  // payload octets, as the sender report counts them
    uint64_t packets_resent = 0;
    uint64_t keyframe_requests = 0;
    uint64_t sender_reports = 0;
    int target_kbps = 0;
    int64_t rtt_ms = -1;
  };
  static constexpr int64_t kReportIntervalMs = 1000;

  // Starts taking `source`'s frames and registers with `transport` for RTCP.
  VideoSendStream(const Config& config, rtc::MediaTransport* transport, VideoSource* source);
  ~VideoSendStream() override;

  // The next frame becomes a keyframe. Any thread.
  void RequestKeyframe();
  // Another camera for the same stream (the operator switched cameras): the peer sees one stream
  // go on, sequence numbers and timestamps continuing, from a keyframe. On the thread that made
  // the stream.
  void SetSource(VideoSource* source);
  VideoSource* source() const { return source_.get(); }
  Stats GetStats() const;
  uint32_t ssrc() const { return config_.ssrc; }

  // rtc::MediaReceiver, network thread: only RTCP concerns a send stream.
  void OnRtpPacket(const rtc::rtp::RtpPacketView&, const std::vector<uint8_t>&, int64_t) override {}
  void OnRtcpPacket(const rtc::rtcp::Compound& compound, int64_t arrival_ms) override;

 private:
  void OnSourceFrame(const cricket::VideoFrame& frame) override;
  void OnMessage(rtc::Message* msg) override;
  // Worker thread.
  void EncodePending();
  void SendFrame(const cricket::Vp8Encoder::Encoded& encoded, uint32_t rtp_timestamp);
  void Resend(const std::vector<uint16_t>& seqs);
  void SendReport();
  uint32_t RtpTimestampAt(int64_t ms) const;

  const Config config_;
  rtc::MediaTransport* const transport_;
  rtc::scoped_refptr<VideoSource> source_;
  std::unique_ptr<rtc::Thread> worker_;
  rtc::SequenceChecker owner_checker_;
  rtc::SequenceChecker network_checker_;
  rtc::SequenceChecker worker_checker_;

  // The newest captured frame not yet encoded; older ones are dropped when encoding lags.
  std::mutex pending_mutex_;
  std::unique_ptr<cricket::VideoFrame> pending_;
  bool encode_posted_ = false;

  std::atomic<bool> keyframe_requested_{false};
  std::mutex fir_mutex_;
  int last_fir_seq_ = -1;

  // Worker thread only.
  cricket::Vp8Encoder encoder_;
  SendRateController rate_;
  rtc::video::SendHistory history_;
  uint16_t seq_;
  uint16_t picture_id_;
  const uint32_t ts_offset_;
  const int64_t start_ms_;
  int64_t last_frame_ms_ = -1;

  mutable std::mutex stats_mutex_;
  Stats stats_;
};

}  // namespace lite
}  // namespace webrtc
