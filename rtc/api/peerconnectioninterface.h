// The peer connection and its factory, as the session controller calls them. Every operation may
// be called from any thread: it runs on the factory's signalling thread, and every observer call
// arrives there too.
#pragma once

#include <string>
#include <vector>

#include "rtc/api/datachannelinterface.h"
#include "rtc/api/jsep.h"
#include "rtc/api/mediaconstraintsinterface.h"
#include "rtc/base/refcount.h"
#include "rtc/media/array/soundangleobserver.h"
#include "rtc/media/mediastreaminterface.h"

namespace cricket {
inline namespace lite {
class VideoCapturer;
}
}  // namespace cricket

namespace webrtc {
inline namespace lite {

class StreamCollectionInterface : public rtc::RefCountInterface {
 public:
  virtual size_t count() = 0;
  virtual MediaStreamInterface* at(size_t index) = 0;
  virtual MediaStreamInterface* find(const std::string& label) = 0;
};

class PeerConnectionObserver {
 public:
  enum StateType { kSignalingState, kIceState };

  virtual void OnError() {}
  virtual void OnSignalingChange(int /*new_state*/) {}
  virtual void OnStateChange(StateType /*state_changed*/) {}
  // A stream of the robot's descriptions appeared (or went away); the callee takes a reference.
  virtual void OnAddStream(MediaStreamInterface* stream) = 0;
  virtual void OnRemoveStream(MediaStreamInterface* stream) = 0;
  // A data channel label appeared in a remote description (during SetRemoteDescription).
  virtual void OnDataChannel(DataChannelInterface* data_channel) = 0;
  virtual void OnRenegotiationNeeded() {}
  virtual void OnIceConnectionChange(int /*new_state*/) {}
  virtual void OnIceGatheringChange(int /*new_state*/) {}
  // A local candidate; the callee copies what it needs.
  virtual void OnIceCandidate(const IceCandidateInterface* candidate) = 0;
  virtual void OnIceComplete() {}

 protected:
  virtual ~PeerConnectionObserver() = default;
};

class PeerConnectionInterface : public rtc::RefCountInterface {
 public:
  enum SignalingState { kStable, kHaveLocalOffer, kHaveLocalPrAnswer, kHaveRemoteOffer,
                        kHaveRemotePrAnswer, kClosed };
  enum IceConnectionState { kIceConnectionNew, kIceConnectionChecking, kIceConnectionConnected,
                            kIceConnectionCompleted, kIceConnectionFailed,
                            kIceConnectionDisconnected, kIceConnectionClosed };
  enum IceGatheringState { kIceGatheringNew, kIceGatheringGathering, kIceGatheringComplete };

  struct IceServer {
    std::string uri;
    std::string username;
    std::string password;
  };
  using IceServers = std::vector<IceServer>;

  virtual rtc::scoped_refptr<StreamCollectionInterface> local_streams() = 0;
  virtual rtc::scoped_refptr<StreamCollectionInterface> remote_streams() = 0;
  virtual bool AddStream(MediaStreamInterface* stream, const MediaConstraintsInterface* constraints) = 0;
  virtual void RemoveStream(MediaStreamInterface* stream) = 0;
  virtual rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(const std::string& label,
                                                                     const DataChannelInit* config) = 0;
  virtual const SessionDescriptionInterface* local_description() const = 0;
  virtual const SessionDescriptionInterface* remote_description() const = 0;
  virtual void CreateOffer(CreateSessionDescriptionObserver* observer,
                           const MediaConstraintsInterface* constraints) = 0;
  virtual void CreateAnswer(CreateSessionDescriptionObserver* observer,
                            const MediaConstraintsInterface* constraints) = 0;
  // Take ownership of `desc`.
  virtual void SetLocalDescription(SetSessionDescriptionObserver* observer,
                                   SessionDescriptionInterface* desc) = 0;
  virtual void SetRemoteDescription(SetSessionDescriptionObserver* observer,
                                    SessionDescriptionInterface* desc) = 0;
  // Copies the candidate; false when it cannot be applied.
  virtual bool AddIceCandidate(const IceCandidateInterface* candidate) = 0;
  virtual SignalingState signaling_state() = 0;
  virtual IceConnectionState ice_connection_state() = 0;
  virtual IceGatheringState ice_gathering_state() = 0;
  virtual void Close() = 0;
};

class PortAllocatorFactoryInterface;
class DTLSIdentityServiceInterface;

class PeerConnectionFactoryInterface : public rtc::RefCountInterface {
 public:
  virtual rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::IceServers& servers,
      const MediaConstraintsInterface* constraints,
      PortAllocatorFactoryInterface* allocator_factory,
      DTLSIdentityServiceInterface* dtls_identity_service, PeerConnectionObserver* observer) = 0;
  virtual rtc::scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(const std::string& label) = 0;
  virtual rtc::scoped_refptr<AudioSourceInterface> CreateAudioSource(
      const MediaConstraintsInterface* constraints) = 0;
  // Takes ownership of the capturer.
  virtual rtc::scoped_refptr<VideoSourceInterface> CreateVideoSource(
      cricket::VideoCapturer* capturer, const MediaConstraintsInterface* constraints) = 0;
  virtual rtc::scoped_refptr<VideoTrackInterface> CreateVideoTrack(const std::string& label,
                                                                   VideoSourceInterface* source) = 0;
  virtual rtc::scoped_refptr<AudioTrackInterface> CreateAudioTrack(const std::string& label,
                                                                   AudioSourceInterface* source) = 0;
  // Where the talker's direction from the robot's microphone array goes (not owned); 0.
  virtual int SetSoundAngleObserver(SoundAngleObserver* observer) = 0;
};

// A factory with its own signalling, worker and network threads.
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory();
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    SoundAngleObserver* observer);

// Test switch: host candidates only on these addresses (e.g. "127.0.0.1"), so that tests never
// send to anything but loopback. Empty (the default): every interface.
void SetPeerConnectionLocalAddressesForTesting(const std::vector<std::string>& addresses);

// Test switch: the sound server that factories created from now on open their audio device on
// ("unix:/path" of a private server), or "null" for a device without sound. Empty (the default):
// the user's own server when one runs, else no sound.
void SetPeerConnectionAudioServerForTesting(const std::string& server);

}  // namespace lite
}  // namespace webrtc
