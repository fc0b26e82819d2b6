// The voice side of one peer connection: once both descriptions are known it gives the voice
// engine the send stream of our microphone track (Opus with the offer's parameters, on the SSRC
// our description declared; with voice activity detection its silence is not sent) and one
// receive stream per audio SSRC of the robot, registers them with the transport, hands the
// engine the peer's RTCP and sends a report every five seconds on the worker thread.
//
// Threads (checked in debug builds): made, applied and destroyed on the peer connection's
// "signaling_thread"; OnRtpPacket/OnRtcpPacket on the network thread ("ice_network"); reports on
// the peer connection's "worker_thread".
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "rtc/base/sequence_checker.h"
#include "rtc/base/thread.h"
#include "rtc/media/mediastreaminterface.h"
#include "rtc/media/webrtcvoiceengine.h"
#include "rtc/pc/peertransport.h"
#include "rtc/pc/sdp/sdp.h"

namespace webrtc {
inline namespace lite {

class VoiceMediaChannel : public rtc::MediaReceiver, public rtc::MessageHandler {
 public:
  static constexpr int kReportIntervalMs = 5000;

  // None of the three is owned; all outlive the channel. `voice_activity_detection`: silence in
  // the microphone's stream is left unsent (Opus discontinuous transmission).
  VoiceMediaChannel(WebRtcVoiceEngine* engine, rtc::PeerTransport* transport, rtc::Thread* worker,
                    bool voice_activity_detection = false);
  ~VoiceMediaChannel() override;

  // Signalling thread: the descriptions in force and our microphone's track (null: none).
  void Apply(const rtc::sdp::SessionDescription& local, const rtc::sdp::SessionDescription& remote,
             AudioTrackInterface* track);

  // rtc::MediaReceiver, network thread.
  void OnRtpPacket(const rtc::rtp::RtpPacketView& view, const std::vector<uint8_t>& packet,
                   int64_t arrival_ms) override;
  void OnRtcpPacket(const rtc::rtcp::Compound& compound, int64_t arrival_ms) override;

 private:
  // The send stream's way to the peer transport, on the capture thread. The stream holds it;
  // the channel removes the stream before it goes, and the peer transport outlives the channel.
  class Sender : public VoiceTransport {
   public:
    explicit Sender(rtc::PeerTransport* transport) : transport_(transport) {}
    bool SendRtp(std::vector<uint8_t> packet) override { return transport_->SendRtp(std::move(packet)); }
    bool SendRtcp(std::vector<uint8_t> packet) override { return transport_->SendRtcp(std::move(packet)); }

   private:
    rtc::PeerTransport* const transport_;
  };

  void OnMessage(rtc::Message* msg) override;
  void StopSending();

  WebRtcVoiceEngine* const engine_;
  rtc::PeerTransport* const transport_;
  rtc::Thread* const worker_;
  const bool voice_activity_detection_;
  // Signalling thread.
  uint32_t send_ssrc_ = 0;
  std::string send_fmtp_;
  rtc::scoped_refptr<AudioTrackInterface> track_;
  std::set<uint32_t> receive_ssrcs_;
  bool timer_running_ = false;
  // Worker thread (set before the timer starts).
  std::string cname_;
  rtc::SequenceChecker signaling_checker_;
  rtc::SequenceChecker network_checker_;
  rtc::SequenceChecker worker_checker_;
};

}  // namespace lite
}  // namespace webrtc
