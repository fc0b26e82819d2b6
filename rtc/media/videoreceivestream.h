// One incoming video SSRC (one of the robot's cameras): its RTP is parsed on the network thread and
// queued to the stream's own worker, where the packet buffer, the frame sequencer, NACK and PLI
// decisions and the VP8 decoder run; decoded I420 frames go to the remote track's source and from
// there to every renderer of the track. Receiver reports, NACKs and PLIs leave as one compound per
// send, led by the SSRC we declared in the stream's section. The worker sleeps until a packet
// comes or the next NACK, PLI or report falls due: a quiet stream (a stopped robot) costs one
// wake-up a second for its report, and none before its first packet.
//
// Threads (checked in debug builds): OnRtpPacket/OnRtcpPacket on the network thread
// ("ice_network"); everything else on the stream's own worker ("video_receive"). Made on the peer
// connection's "signaling_thread", destroyed there or on any thread once nothing else calls it.
// GetStats from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rtc/base/sequence_checker.h"
#include "rtc/base/thread.h"
#include "rtc/media/mediastream.h"
#include "rtc/media/sharedrtt.h"
#include "rtc/media/vp8codec.h"
#include "rtc/pc/peertransport.h"
#include "rtc/pc/rtp/receivestatistics.h"
#include "rtc/pc/video/nacktracker.h"
#include "rtc/pc/video/packetbuffer.h"
#include "rtc/pc/video/vp8payload.h"

namespace webrtc {
inline namespace lite {

class VideoReceiveStream : public rtc::MediaReceiver, private rtc::MessageHandler {
 public:
  struct Config {
    uint32_t remote_ssrc = 0;
    std::string mid = "video";
    int payload_type = 100;  // VP8; the others the offer lists (red, ulpfec, rtx) we did not accept
    std::string cname;       // ours, for the SDES of our compounds
    std::shared_ptr<SharedRtt> rtt;  // written by the session's send stream; null: 100 ms
  };
  struct Stats {
    uint64_t packets = 0;
    uint64_t frames_decoded = 0;
    uint64_t keyframes_decoded = 0;
    uint64_t nacked_packets = 0;  // sequence numbers asked for, counting repeats
    uint64_t plis_sent = 0;
    uint64_t decode_errors = 0;
    uint64_t reports_sent = 0;
    uint64_t timer_wakeups = 0;  // the worker woken by its own timer, not by a packet
    int64_t rtt_ms = 0;  // what NACKs are spaced by
    int width = 0, height = 0;
  };
  // With no compound lead declared in the section (we only receive there), reports go out under
  // this SSRC, as the old library's receive-only streams did.
  static constexpr uint32_t kReceiveOnlySsrc = 1;
  static constexpr int64_t kReportIntervalMs = 1000;
  static constexpr int64_t kMinPliIntervalMs = 300;

  // Registers with `transport` at once; `sink` receives the decoded frames.
  VideoReceiveStream(const Config& config, rtc::MediaTransport* transport, VideoSource* sink);
  ~VideoReceiveStream() override;

  // What the packet buffer keeps of a depacketised VP8 packet.
  static rtc::video::VideoPacket ToVideoPacket(const rtc::rtp::RtpHeader& header,
                                               const rtc::video::Vp8Payload& vp8);

  Stats GetStats() const;
  uint32_t remote_ssrc() const { return config_.remote_ssrc; }
  // Returns once the worker has handled every packet posted and every timer due by now: tests on
  // a fake clock step time and then look at what went out.
  void FlushForTesting();

  // rtc::MediaReceiver, network thread.
  void OnRtpPacket(const rtc::rtp::RtpPacketView& view, const std::vector<uint8_t>& packet,
                   int64_t arrival_ms) override;
  void OnRtcpPacket(const rtc::rtcp::Compound& compound, int64_t arrival_ms) override;

 private:
  void OnMessage(rtc::Message* msg) override;
  // Worker thread.
  void HandlePacket(const std::vector<uint8_t>& packet, int64_t arrival_ms);
  void Decode(const rtc::video::AssembledFrame& frame, int64_t now_ms);
  void AskForKeyframe(int64_t now_ms);
  // The worker's timer went off: sends what is due and arms the timer again.
  void OnTimer();
  // Arms the timer for the next NACK, PLI or report that will fall due, unless one already goes
  // off at or before it; with nothing to come (no packet yet) nothing is armed.
  void ArmTimer(int64_t now_ms);
  // When the next PLI may go (while a keyframe is wanted) and the next report is due.
  int64_t NextPliMs() const;
  int64_t NextReportMs() const { return last_report_ms_ + kReportIntervalMs; }
  bool PliDue(int64_t now_ms) const;
  bool ReportDue(int64_t now_ms) const;
  void SendFeedback(const std::vector<uint16_t>& nacks, bool pli, bool report, int64_t now_ms);
  void UpdateRtt();

  const Config config_;
  rtc::MediaTransport* const transport_;
  rtc::scoped_refptr<VideoSource> sink_;
  std::unique_ptr<rtc::Thread> worker_;
  rtc::SequenceChecker network_checker_;
  rtc::SequenceChecker worker_checker_;

  // Worker thread only.
  rtc::video::PacketBuffer buffer_;
  rtc::video::FrameSequencer sequencer_;
  rtc::video::NackTracker nack_;
  rtc::rtp::ReceiveStatistics statistics_;
  cricket::Vp8Decoder decoder_;
  cricket::VideoFrame picture_;
  bool keyframe_wanted_ = false;
  int64_t last_pli_ms_ = -1000000;
  int64_t last_report_ms_ = 0;
  bool have_packets_ = false;
  // When the armed timer goes off; none armed while unset.
  std::optional<int64_t> timer_at_ms_;

  int64_t rtt_ms_ = rtc::video::NackTracker::kDefaultRttMs;  // worker thread
  mutable std::mutex stats_mutex_;
  Stats stats_;
};

}  // namespace lite
}  // namespace webrtc
