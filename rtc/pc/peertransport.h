// The one bundled transport of a session with the robot: ICE, SRTP both ways, the demultiplexer
// and the RTP data channels, driven by the local and remote session descriptions. What the
// descriptions change (the peer's key, its streams, its data channel labels) is applied here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/pc/datachannel/rtpdatachannel.h"
#include "rtc/pc/ice/icetransport.h"
#include "rtc/pc/rtp/demuxer.h"
#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "rtc/pc/sdp/negotiation.h"
#include "rtc/pc/sdp/sdp.h"
#include "rtc/pc/srtp/srtpsession.h"

namespace rtc {
inline namespace lite {

// A media stream's end of the transport (a video or voice receive or send stream). Calls come on
// the network thread with the packet already unprotected and parsed; a receiver only queues the
// work there (to its own media thread) and never calls Register/Unregister from inside a call.
class MediaReceiver {
 public:
  virtual ~MediaReceiver() = default;
  // One RTP packet of an SSRC this receiver is registered for. `view` points into `packet`.
  virtual void OnRtpPacket(const rtp::RtpPacketView& view, const std::vector<uint8_t>& packet,
                           int64_t arrival_ms) = 0;
  // Every RTCP compound that parsed, once per receiver: each takes what concerns its SSRCs (the
  // peer's reports and SDES of the SSRCs it receives, feedback aimed at the SSRCs it sends).
  virtual void OnRtcpPacket(const rtcp::Compound& compound, int64_t arrival_ms) = 0;
};

// What a media stream needs of the transport: its RTP and RTCP in, a way out, and the SSRC its
// compounds are led by. The peer transport is one; tests put streams on an in-memory one.
class MediaTransport {
 public:
  virtual ~MediaTransport() = default;
  virtual bool SendRtp(std::vector<uint8_t> packet) = 0;
  virtual bool SendRtcp(std::vector<uint8_t> packet) = 0;
  virtual void RegisterMediaReceiver(uint32_t ssrc, MediaReceiver* receiver) = 0;
  virtual void UnregisterMediaReceiver(MediaReceiver* receiver) = 0;
  virtual uint32_t RtcpLeadSsrc(const std::string& mid) const = 0;
};

class PeerTransport : public MediaTransport,
                      private IceTransportObserver,
                      private datachannel::PacketSender {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    // Network thread: one local candidate, as the peer reads it ("candidate:..." without "a=").
    virtual void OnLocalCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                  const std::string& candidate) = 0;
    // The thread that calls SetRemoteDescription: a new data channel label appeared.
    virtual void OnDataChannel(datachannel::RtpDataChannel* channel) = 0;
    // Network thread.
    virtual void OnWritableChange(bool /*writable*/) {}
    // Network thread: unprotected media packets of a known SSRC and payload type, and RTCP.
    virtual void OnRtp(const rtp::RtpDemuxer::Route& /*route*/, const std::vector<uint8_t>& /*packet*/) {}
    virtual void OnRtcp(const std::vector<uint8_t>& /*packet*/) {}
  };

  PeerTransport(IceConfig config, Observer* observer);
  ~PeerTransport() override;

  // Our description (answer or re-offer): our key and credentials, our data SSRCs. The first
  // one starts gathering.
  bool SetLocalDescription(const sdp::SessionDescription& local, std::string* error);
  // The peer's description: its credentials and key (a changed key re-keys the inbound session),
  // its streams, its data channels (new labels create channels, missing ones close them).
  bool SetRemoteDescription(const sdp::SessionDescription& remote, std::string* error);
  // A trickled candidate. False (and `error`) for one that does not parse; true, without
  // applying it, for one of another section, component 2 or TCP.
  bool AddRemoteCandidate(const std::string& sdp_mid, int sdp_mline_index,
                          const std::string& candidate, std::string* error);

  // Null when no channel has that label. Channels live as long as the transport.
  datachannel::RtpDataChannel* data_channel(const std::string& label);

  // Protects and sends; false when not writable or refused. Any thread.
  bool SendRtp(std::vector<uint8_t> packet) override;
  bool SendRtcp(std::vector<uint8_t> packet) override;

  // Media receivers, any thread. RTP of `ssrc` (a peer's SSRC routed by the demultiplexer) goes
  // to `receiver`, replacing an earlier registration of that SSRC; a stream that only sends
  // registers under its own SSRC to receive RTCP. Registered receivers take precedence over the
  // observer's OnRtp/OnRtcp, which still see what no receiver takes.
  void RegisterMediaReceiver(uint32_t ssrc, MediaReceiver* receiver) override;
  // Removes every registration of `receiver`; when it returns no call into it runs or follows.
  void UnregisterMediaReceiver(MediaReceiver* receiver) override;

  // The SSRC our compounds for section `mid` are led by: the first one we declared there in our
  // last local description (the peer drops a compound led by any other), 0 when we declared none.
  uint32_t RtcpLeadSsrc(const std::string& mid) const override;

  bool writable() const { return ice_ ? ice_->writable() : false; }
  IceTransport* ice() { return ice_.get(); }

 private:
  // IceTransportObserver
  void OnLocalCandidate(const sdp::Candidate& candidate) override;
  void OnWritableChange(bool writable) override;
  void OnPacket(const uint8_t* data, size_t len) override;
  // datachannel::PacketSender
  bool SendDataPacket(std::vector<uint8_t> packet) override;
  // Hand a packet to its registered receivers; false when none takes it.
  bool DeliverRtp(uint32_t ssrc, const std::vector<uint8_t>& packet);
  bool DeliverRtcp(const std::vector<uint8_t>& packet);

  Observer* const observer_;
  SrtpSession srtp_out_{SrtpSession::Direction::kOutbound};
  SrtpSession srtp_in_{SrtpSession::Direction::kInbound};
  rtp::RtpDemuxer demux_;

  // Held while a receiver is called, so that unregistering waits for a running call.
  std::mutex receivers_mutex_;
  std::map<uint32_t, MediaReceiver*> receivers_;

  mutable std::mutex mutex_;
  std::map<std::string, uint32_t> lead_ssrcs_;  // mid -> first SSRC we declared there
  std::vector<std::unique_ptr<datachannel::RtpDataChannel>> channels_;
  std::map<std::string, uint32_t> local_data_ssrcs_;  // label -> our SSRC
  std::unique_ptr<sdp::SessionDescription> remote_;
  std::string local_mid_;
  int local_mline_index_ = 0;
  std::string local_ufrag_, local_pwd_;
  std::string remote_ufrag_, remote_pwd_;
  std::vector<uint8_t> remote_key_;
  bool started_ = false;

  // Last: destroyed first, so that no network callback outlives what it touches.
  std::unique_ptr<IceTransport> ice_;
};

}  // namespace lite
}  // namespace rtc
