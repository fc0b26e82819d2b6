// The voice side of one peer connection: once both descriptions are known it gives the voice
// engine the send stream of our microphone track (Opus with the offer's parameters, on the SSRC
// our description declared) and one receive stream per audio SSRC of the robot, registers them
// with the transport, and sends a report every five seconds on the worker thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "rtc/base/thread.h"
#include "rtc/media/mediastreaminterface.h"
#include "rtc/media/webrtcvoiceengine.h"
#include "rtc/pc/peertransport.h"
#include "rtc/pc/sdp/sdp.h"

namespace webrtc {
inline namespace lite {

class VoiceMediaChannel : public rtc::MediaReceiver, public VoiceTransport, public rtc::MessageHandler {
 public:
  static constexpr int kReportIntervalMs = 5000;

  // None of the three is owned; all outlive the channel.
  VoiceMediaChannel(WebRtcVoiceEngine* engine, rtc::PeerTransport* transport, rtc::Thread* worker);
  ~VoiceMediaChannel() override;

  // Signalling thread: the descriptions in force and our microphone's track (null: none).
  void Apply(const rtc::sdp::SessionDescription& local, const rtc::sdp::SessionDescription& remote,
             AudioTrackInterface* track);

  // rtc::MediaReceiver, network thread.
  void OnRtpPacket(const rtc::rtp::RtpPacketView& view, const std::vector<uint8_t>& packet,
                   int64_t arrival_ms) override;
  void OnRtcpPacket(const rtc::rtcp::Compound&, int64_t) override {}

  // VoiceTransport, capture and worker threads.
  bool SendRtp(std::vector<uint8_t> packet) override { return transport_->SendRtp(std::move(packet)); }
  bool SendRtcp(std::vector<uint8_t> packet) override { return transport_->SendRtcp(std::move(packet)); }

 private:
  void OnMessage(rtc::Message* msg) override;
  void StopSending();

  WebRtcVoiceEngine* const engine_;
  rtc::PeerTransport* const transport_;
  rtc::Thread* const worker_;
  // Signalling thread.
  uint32_t send_ssrc_ = 0;
  std::string send_fmtp_;
  rtc::scoped_refptr<AudioTrackInterface> track_;
  std::set<uint32_t> receive_ssrcs_;
  bool timer_running_ = false;
  // Worker thread (set before the timer starts).
  std::string cname_;
};

}  // namespace lite
}  // namespace webrtc
