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
#include "rtc/api/voicemediachannel.h"
#include "rtc/base/thread.h"
#include "rtc/media/videoreceivestream.h"
#include "rtc/media/videosendstream.h"
#include "rtc/media/webrtcvoiceengine.h"
#include "rtc/pc/datachannel/rtpdatachannel.h"
#include "rtc/pc/peertransport.h"
#include "rtc/pc/sdp/negotiation.h"
#include "rtc/media/array/soundangleforwarder.h"

namespace webrtc {
inline namespace lite {

class PeerConnection;

// The factory forwards each angle from its media engine to the observer its creator gave.
class PeerConnectionFactory : public PeerConnectionFactoryInterface, public SoundAngleForwarder {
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
  int SetSoundAngleObserver(SoundAngleObserver* observer) override;
  SoundAngleObserver* sound_angle_observer() { return next(); }

  // On the signalling thread: the media engine with this factory as its angles' next stop. False
  // when the voice engine cannot start.
  bool Initialize();

  rtc::Thread* signaling_thread() { return signaling_.get(); }
  rtc::Thread* worker_thread() { return worker_.get(); }
  // The voice engine every peer connection of this factory speaks through.
  WebRtcVoiceEngine* voice_engine() { return media_engine_->voice(); }

 protected:
  PeerConnectionFactory();
  ~PeerConnectionFactory() override;

 private:
  std::unique_ptr<rtc::Thread> signaling_;
  std::unique_ptr<rtc::Thread> worker_;
  // Owns the audio device and its threads; goes before the threads do.
  std::unique_ptr<WebRtcMediaEngine> media_engine_;
};

// The API face of one RTP data channel of the peer connection's transport. Observer calls arrive
// on the signalling thread; Send works from any thread. The channel itself belongs to the
// transport: once the peer connection goes away the face is detached and reports closed.
class DataChannel : public DataChannelInterface,
                    public rtc::datachannel::RtpDataChannel::Observer,
                    public rtc::MessageHandler {
 public:
  DataChannel(rtc::datachannel::RtpDataChannel* channel, rtc::Thread* signaling);
  ~DataChannel() override;

  void RegisterObserver(DataChannelObserver* observer) override;
  void UnregisterObserver() override;
  std::string label() const override { return label_; }
  bool reliable() const override { return false; }
  int id() const override { return -1; }
  DataState state() const override;
  uint64_t buffered_amount() const override { return 0; }
  void Close() override;
  bool Send(const DataBuffer& buffer) override;

  // The peer connection is closing: no call reaches the channel after this returns.
  void Detach();

 private:
  // From the channel, on whatever thread moved it: handed to the signalling thread.
  void OnStateChange(rtc::datachannel::RtpDataChannel::State state) override;
  void OnMessage(const std::string& text) override;
  void OnMessage(rtc::Message* msg) override;

  const std::string label_;
  rtc::Thread* const signaling_;
  mutable std::mutex mutex_;
  DataChannelObserver* observer_ = nullptr;        // signalling thread reads it
  rtc::datachannel::RtpDataChannel* channel_;      // guarded by mutex_; null once detached
};

class PeerConnection : public PeerConnectionInterface,
                       public rtc::PeerTransport::Observer,
                       public rtc::MessageHandler {
 public:
  // `voice_activity_detection`: the "VoiceActivityDetection" constraint was true.
  PeerConnection(PeerConnectionFactory* factory, const IceServers& servers,
                 PeerConnectionObserver* observer, bool voice_activity_detection = false);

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

 protected:
  ~PeerConnection() override;

 private:
  // PeerTransport::Observer. Candidates and writability come on the network thread and are
  // handed to the signalling thread; a new data channel comes during SetRemoteDescription.
  void OnLocalCandidate(const std::string& sdp_mid, int sdp_mline_index,
                        const std::string& candidate) override;
  void OnDataChannel(rtc::datachannel::RtpDataChannel* channel) override;
  void OnWritableChange(bool writable) override;
  void OnMessage(rtc::Message* msg) override;

  // Signalling-thread halves of the operations.
  void DoCreateDescription(CreateSessionDescriptionObserver* observer, bool offer);
  void DoSetLocal(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc);
  void DoSetRemote(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc);
  bool DoAddIceCandidate(const std::string& mid, int index, const std::string& text);
  void DoClose();
  void UpdateRemoteStreams(const rtc::sdp::SessionDescription& remote);
  // Starts, replaces and ends the video streams after a description changed what is sent and
  // received: one receive stream per camera the peer sends, one send stream for our track.
  void UpdateVideoStreams();
  // Both descriptions known: the voice engine's streams follow them.
  void UpdateVoice();
  rtc::sdp::LocalOptions BuildLocalOptions();
  uint32_t SsrcFor(const std::string& key);
  void SetIceState(IceConnectionState state);
  void PostSetSuccess(SetSessionDescriptionObserver* observer);
  void PostSetFailure(SetSessionDescriptionObserver* observer, const std::string& error);

  rtc::scoped_refptr<PeerConnectionFactory> factory_;
  rtc::Thread* const signaling_;
  PeerConnectionObserver* observer_;  // signalling thread; null after Close

  // Signalling thread state.
  SignalingState signaling_state_ = kStable;
  IceConnectionState ice_state_ = kIceConnectionNew;
  IceGatheringState gathering_state_ = kIceGatheringNew;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> local_streams_;
  std::map<std::string, rtc::scoped_refptr<MediaStreamInterface>> remote_streams_;
  std::map<std::string, rtc::scoped_refptr<DataChannel>> data_channels_;  // newest per label
  std::unique_ptr<SessionDescriptionInterface> local_desc_, remote_desc_;
  rtc::sdp::LocalOptions local_;           // our credentials, key and session id
  std::map<std::string, uint32_t> ssrcs_;  // "kind:stream:track" -> our SSRC, stable per session
  // Candidates of the robot that arrive before our first local description, when ICE has not
  // started yet: applied once it has.
  struct PendingCandidate {
    std::string mid;
    int index;
    std::string text;
  };
  std::vector<PendingCandidate> pending_remote_;
  bool local_set_ = false;

  // Last: destroyed first (it joins the network thread), so no callback outlives our state.
  std::unique_ptr<rtc::PeerTransport> transport_;
  // On the transport: ended before it goes (DoClose).
  struct VideoReceiver {
    rtc::scoped_refptr<VideoSource> source;
    std::unique_ptr<VideoReceiveStream> stream;
  };
  std::map<uint32_t, VideoReceiver> video_receivers_;  // by the peer's SSRC
  std::shared_ptr<SharedRtt> rtt_ = std::make_shared<SharedRtt>();
  std::unique_ptr<VideoSendStream> video_sender_;
  // Before the transport goes: unregisters from it.
  std::unique_ptr<VoiceMediaChannel> voice_;
};

}  // namespace lite
}  // namespace webrtc
