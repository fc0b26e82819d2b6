// The library's peer connection and factory for the robot's dialect: SDES-keyed SRTP over one
// bundled ICE transport, and RTP data channels. Media tracks are described in the descriptions;
// their RTP is carried by the media pipeline.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/api/peerconnectioninterface.h"
#include "rtc/base/thread.h"
#include "rtc/pc/datachannel/rtpdatachannel.h"
#include "rtc/pc/ice/icetransport.h"
#include "rtc/pc/sdp/negotiation.h"
#include "rtc/pc/srtp/srtpsession.h"

namespace webrtc {
inline namespace lite {

class PeerConnection;

class PeerConnectionFactory : public PeerConnectionFactoryInterface {
 public:
  rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::IceServers& servers,
      const MediaConstraintsInterface* constraints, PortAllocatorFactoryInterface* allocator_factory,
      DTLSIdentityServiceInterface* dtls_identity_service, PeerConnectionObserver* observer) override;
  rtc::scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(const std::string& label) override;
  rtc::scoped_refptr<AudioSourceInterface> CreateAudioSource(
      const MediaConstraintsInterface* constraints) override;
  rtc::scoped_refptr<VideoSourceInterface> CreateVideoSource(
      cricket::VideoCapturer* capturer, const MediaConstraintsInterface* constraints) override;
  rtc::scoped_refptr<VideoTrackInterface> CreateVideoTrack(const std::string& label,
                                                           VideoSourceInterface* source) override;
  rtc::scoped_refptr<AudioTrackInterface> CreateAudioTrack(const std::string& label,
                                                           AudioSourceInterface* source) override;
  void SetSoundAngleObserver(SoundAngleObserver* observer) override;
  SoundAngleObserver* sound_angle_observer();

  rtc::Thread* signaling_thread() { return signaling_.get(); }
  rtc::Thread* worker_thread() { return worker_.get(); }

 protected:
  explicit PeerConnectionFactory(SoundAngleObserver* observer);
  ~PeerConnectionFactory() override;

 private:
  std::unique_ptr<rtc::Thread> signaling_;
  std::unique_ptr<rtc::Thread> worker_;
  std::mutex mutex_;
  SoundAngleObserver* angle_observer_;
};

// A data channel of one label on the peer connection's transport.
class DataChannel : public DataChannelInterface,
                    public rtc::datachannel::RtpDataChannel::Observer,
                    public rtc::datachannel::PacketSender {
 public:
  DataChannel(const std::string& label, uint8_t payload_type, PeerConnection* pc,
              rtc::Thread* signaling);
  ~DataChannel() override;

  void RegisterObserver(DataChannelObserver* observer) override;
  void UnregisterObserver() override;
  std::string label() const override { return channel_.label(); }
  bool reliable() const override { return false; }
  int id() const override { return -1; }
  DataState state() const override { return static_cast<DataState>(channel_.state()); }
  uint64_t buffered_amount() const override { return 0; }
  void Close() override;
  bool Send(const DataBuffer& buffer) override;

  // The peer connection's side, on the signalling thread.
  rtc::datachannel::RtpDataChannel* channel() { return &channel_; }
  void Detach();  // the peer connection is going away

 private:
  void OnStateChange(rtc::datachannel::RtpDataChannel::State state) override;
  void OnMessage(const std::string& text) override;
  bool SendDataPacket(std::vector<uint8_t> packet) override;

  rtc::Thread* const signaling_;
  std::mutex mutex_;
  DataChannelObserver* observer_ = nullptr;
  PeerConnection* pc_;  // guarded by mutex_; null once detached
  rtc::datachannel::RtpDataChannel channel_;
};

class PeerConnection : public PeerConnectionInterface,
                       public rtc::IceTransportObserver,
                       public rtc::MessageHandler {
 public:
  PeerConnection(PeerConnectionFactory* factory, const IceServers& servers,
                 PeerConnectionObserver* observer);

  rtc::scoped_refptr<StreamCollectionInterface> local_streams() override;
  rtc::scoped_refptr<StreamCollectionInterface> remote_streams() override;
  bool AddStream(MediaStreamInterface* stream, const MediaConstraintsInterface* constraints) override;
  void RemoveStream(MediaStreamInterface* stream) override;
  rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(const std::string& label,
                                                             const DataChannelInit* config) override;
  const SessionDescriptionInterface* local_description() const override;
  const SessionDescriptionInterface* remote_description() const override;
  void CreateOffer(CreateSessionDescriptionObserver* observer,
                   const MediaConstraintsInterface* constraints) override;
  void CreateAnswer(CreateSessionDescriptionObserver* observer,
                    const MediaConstraintsInterface* constraints) override;
  void SetLocalDescription(SetSessionDescriptionObserver* observer,
                           SessionDescriptionInterface* desc) override;
  void SetRemoteDescription(SetSessionDescriptionObserver* observer,
                            SessionDescriptionInterface* desc) override;
  bool AddIceCandidate(const IceCandidateInterface* candidate) override;
  SignalingState signaling_state() override;
  IceConnectionState ice_connection_state() override;
  IceGatheringState ice_gathering_state() override;
  void Close() override;

  // From a data channel, any thread: protect and send one data packet.
  bool SendRtp(std::vector<uint8_t> packet);

 protected:
  ~PeerConnection() override;

 private:
  // IceTransportObserver (network thread): each hands over to the signalling thread.
  void OnLocalCandidate(const rtc::sdp::Candidate& candidate) override;
  void OnGatheringDone() override;
  void OnWritableChange(bool writable) override;
  void OnFailed() override;
  void OnPacket(const uint8_t* data, size_t len) override;
  void OnMessage(rtc::Message* msg) override;

  // Signalling-thread halves of the operations.
  void DoCreateDescription(CreateSessionDescriptionObserver* observer, bool offer);
  void DoSetLocal(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc);
  void DoSetRemote(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc);
  bool DoAddIceCandidate(const rtc::sdp::Candidate& c, const std::string& mid, int index);
  void DoClose();
  void HandlePacket(std::vector<uint8_t> packet);
  void UpdateRemoteStreams(const rtc::sdp::SessionDescription& remote);
  void UpdateDataChannels(const rtc::sdp::SessionDescription& remote);
  rtc::sdp::LocalOptions BuildLocalOptions();
  uint32_t SsrcFor(const std::string& key);
  void StartTransport();
  void SetIceState(IceConnectionState state);
  void PostSetSuccess(SetSessionDescriptionObserver* observer);
  void PostSetFailure(SetSessionDescriptionObserver* observer, const std::string& error);

  rtc::scoped_refptr<PeerConnectionFactory> factory_;
  rtc::Thread* const signaling_;
  const IceServers servers_;
  PeerConnectionObserver* observer_;  // signalling thread; null after Close

  // Signalling thread state.
  SignalingState signaling_state_ = kStable;
  IceConnectionState ice_state_ = kIceConnectionNew;
  IceGatheringState gathering_state_ = kIceGatheringNew;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> local_streams_;
  std::map<std::string, rtc::scoped_refptr<MediaStreamInterface>> remote_streams_;
  std::map<std::string, rtc::scoped_refptr<DataChannel>> data_channels_;
  std::unique_ptr<SessionDescriptionInterface> local_desc_, remote_desc_;
  rtc::sdp::LocalOptions local_;      // our credentials, key and session id
  std::map<std::string, uint32_t> ssrcs_;  // "kind:stream:track" -> our SSRC, stable per session
  std::vector<uint8_t> remote_key_;
  struct PendingCandidate {
    rtc::sdp::Candidate candidate;
  };
  std::vector<PendingCandidate> pending_remote_;
  bool writable_ = false;

  // Shared with the network thread and the data channels' senders.
  std::mutex transport_mutex_;
  std::shared_ptr<rtc::IceTransport> ice_;
  rtc::SrtpSession srtp_out_{rtc::SrtpSession::Direction::kOutbound};
  rtc::SrtpSession srtp_in_{rtc::SrtpSession::Direction::kInbound};
};

}  // namespace lite
}  // namespace webrtc
