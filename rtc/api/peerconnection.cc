/*
 * Implements the factory, the data channel wrapper and the peer connection on two rtc threads,
 * signalling and worker. Public PeerConnection calls run their bodies on the signalling thread
 * through Invoke, and all of its state lives there. Network-thread callbacks and data channel
 * events are Posted to that thread, and so are the observer results for create and set, which
 * therefore arrive from the queue after the requesting call has returned. Applying a description
 * checks the signalling state, hands the SDP to the PeerTransport, then rebuilds the remote
 * streams, the video receive and send streams and the voice channel from both descriptions.
 */
#include "rtc/api/peerconnection.h"

#include <algorithm>
#include <set>

#include <sys/stat.h>

#include <cstdlib>

#include "rtc/base/logging.h"
#include "rtc/media/mediastream.h"
#include "rtc/pc/randomsource.h"

namespace webrtc {
inline namespace lite {
namespace {

// Guards the test overrides below; MakeIceConfig and MakeAudioDevice read them under the same
// lock.
std::mutex g_test_mutex;
std::vector<std::string> g_local_addresses;
std::string g_audio_server;

// Ids Posted to the signalling thread; OnMessage casts pdata according to the id, so each id must
// be Posted with its matching data type.
enum : uint32_t {
  MSG_CREATE_SUCCESS = 1,
  MSG_CREATE_FAILURE,
  MSG_SET_SUCCESS,
  MSG_SET_FAILURE,
  MSG_LOCAL_CANDIDATE,
  MSG_WRITABLE,
  MSG_CHANNEL_STATE,
  MSG_CHANNEL_MESSAGE,
};

// Carries a create outcome to OnMessage; the observer reference keeps the observer alive until it
// is called.
struct CreateResult : public rtc::MessageData {
  rtc::scoped_refptr<CreateSessionDescriptionObserver> observer;
  std::unique_ptr<SessionDescriptionInterface> desc;
  std::string error;
};

// Carries a set outcome; error is empty on success.
struct SetResult : public rtc::MessageData {
  rtc::scoped_refptr<SetSessionDescriptionObserver> observer;
  std::string error;
};

struct CandidateData : public rtc::MessageData {
  std::string mid;
  int index = 0;
  std::string text;
};

// A snapshot of references taken at creation, so a later AddStream or RemoveStream does not change
// a collection that was already returned.
class StreamCollection : public StreamCollectionInterface {
 public:
  explicit StreamCollection(std::vector<rtc::scoped_refptr<MediaStreamInterface>> s)
      : streams_(std::move(s)) {}
  size_t count() override { return streams_.size(); }
  // An index out of range gives null.
  MediaStreamInterface* at(size_t i) override { return i < streams_.size() ? streams_[i].get() : nullptr; }
  MediaStreamInterface* find(const std::string& label) override {
    for (auto& s : streams_) {
      if (s->label() == label) return s.get();
    }
    return nullptr;
  }

 private:
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams_;
};

bool IsDataSection(const rtc::sdp::MediaSection& m) { return m.media == "application"; }

rtc::IceConfig MakeIceConfig(const PeerConnectionInterface::IceServers& servers) {
  rtc::IceConfig config;
  for (const auto& s : servers) config.servers.push_back({s.uri, s.username, s.password});
  config.controlling = false;  // the robot offers and controls
  std::lock_guard<std::mutex> lock(g_test_mutex);
  // Copied under the lock, so a test that changes the list later does not affect a config that was
  // already made.
  config.local_addresses = g_local_addresses;
  return config;
}

// The user's sound server when one runs (never started here: a missing server means no sound),
// else a device without sound.
std::unique_ptr<AudioDeviceModule> MakeAudioDevice() {
  std::string server;
  {
    std::lock_guard<std::mutex> lock(g_test_mutex);
    server = g_audio_server;
  }
  // The test value "null" forces the silent device.
  if (server == "null") return std::make_unique<NullAudioDevice>();
  // A private server of the tests stands for the operator's desktop.
  if (!server.empty()) return std::make_unique<PulseAudioDevice>(server, kPilotRole);
  // An explicit PULSE_SERVER takes precedence over looking for the runtime socket.
  if (const char* env = std::getenv("PULSE_SERVER"); env && *env) return std::make_unique<PulseAudioDevice>();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  // Checks only that the socket path exists: XDG_RUNTIME_DIR=/run/user/1000 looks for
  // /run/user/1000/pulse/native.
  if (runtime && *runtime && stat((std::string(runtime) + "/pulse/native").c_str(), &st) == 0) {
    return std::make_unique<PulseAudioDevice>();
  }
  LOG(LS_WARNING) << "PeerConnectionFactory: no sound server; voice runs without sound";
  return std::make_unique<NullAudioDevice>();
}

}  // namespace

void SetPeerConnectionAudioServerForTesting(const std::string& server) {
  std::lock_guard<std::mutex> lock(g_test_mutex);
  g_audio_server = server;
}

void SetPeerConnectionLocalAddressesForTesting(const std::vector<std::string>& addresses) {
  std::lock_guard<std::mutex> lock(g_test_mutex);
  g_local_addresses = addresses;
}

// ---------------------------------------------------------------------------------------------
// Factory

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory() {
  return CreatePeerConnectionFactory(nullptr);
}

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    SoundAngleObserver* observer) {
  rtc::scoped_refptr<PeerConnectionFactory> factory(new rtc::RefCountedObject<PeerConnectionFactory>());
  // Initialize runs on the signalling thread, so the media engine is created there; on failure the
  // factory is not returned, and dropping the only reference destroys it with its threads.
  if (!factory->signaling_thread()->Invoke([&] { return factory->Initialize(); })) return nullptr;
  factory->SetSoundAngleObserver(observer);
  return factory;
}

PeerConnectionFactory::PeerConnectionFactory()
    : signaling_(std::make_unique<rtc::Thread>()), worker_(std::make_unique<rtc::Thread>()) {
  // Both threads are started here, before Initialize is invoked on the signalling one.
  signaling_->SetName("signaling_thread", nullptr);
  worker_->SetName("worker_thread", nullptr);
  signaling_->Start();
  worker_->Start();
}

bool PeerConnectionFactory::Initialize() {
  media_engine_ = std::make_unique<WebRtcMediaEngine>(MakeAudioDevice(), static_cast<SoundAngleForwarder*>(this));
  if (!media_engine_->Init()) {
    LOG(LS_ERROR) << "PeerConnectionFactory: the voice engine did not start";
    return false;
  }
  return true;
}

PeerConnectionFactory::~PeerConnectionFactory() {
  // Stop would join the calling thread, so on its own thread the factory only asks the loop to
  // quit.
  if (signaling_->IsCurrent()) {
    // The last reference went away inside a callback: the thread cannot join itself.
    LOG(LS_ERROR) << "PeerConnectionFactory released on its own signalling thread";
    signaling_->Quit();
    media_engine_.reset();
    worker_->Stop();
    return;
  }
  signaling_->Stop();
  media_engine_.reset();
  worker_->Stop();
}

// Always returns 0; set_next places the observer behind the factory's own forwarder, which the
// media engine was given.
int PeerConnectionFactory::SetSoundAngleObserver(SoundAngleObserver* observer) {
  set_next(observer);
  return 0;
}

rtc::scoped_refptr<PeerConnectionInterface> PeerConnectionFactory::CreatePeerConnection(
    const PeerConnectionInterface::IceServers& servers, const MediaConstraintsInterface* constraints,
    PortAllocatorFactoryInterface*, DTLSIdentityServiceInterface*, PeerConnectionObserver* observer) {
  // Creation fails without an observer, since the connection reports everything through it.
  if (!observer) return nullptr;
  // The robot speaks SDES-keyed SRTP and RTP data channels only.
  std::string dtls;
  // Only a mandatory "true" refuses creation; an optional DTLS constraint or a mandatory "false"
  // is ignored.
  if (constraints && constraints->GetMandatory().FindFirst(MediaConstraintsInterface::kEnableDtlsSrtp, &dtls) &&
      dtls == MediaConstraintsInterface::kValueTrue) {
    LOG(LS_ERROR) << "PeerConnectionFactory: DTLS is not supported by this peer";
    return nullptr;
  }
  // Voice activity detection: comfort noise is answered where the robot offers it, and the
  // microphone's silence is not sent.
  const bool vad = FindConstraintTrue(constraints, MediaConstraintsInterface::kVoiceActivityDetection);
  // Created on the signalling thread, where its state is later touched.
  return signaling_->Invoke([&]() -> rtc::scoped_refptr<PeerConnectionInterface> {
    return new rtc::RefCountedObject<PeerConnection>(this, servers, observer, vad);
  });
}

rtc::scoped_refptr<MediaStreamInterface> PeerConnectionFactory::CreateLocalMediaStream(
    const std::string& label) {
  return MediaStream::Create(label);
}

rtc::scoped_refptr<AudioSourceInterface> PeerConnectionFactory::CreateAudioSource(
    const MediaConstraintsInterface*) {
  return LocalAudioSource::Create();
}

rtc::scoped_refptr<VideoSourceInterface> PeerConnectionFactory::CreateVideoSource(
    cricket::VideoCapturer* capturer, const MediaConstraintsInterface* constraints) {
  if (!capturer) return nullptr;
  return VideoSource::Create(capturer, constraints);
}

rtc::scoped_refptr<VideoTrackInterface> PeerConnectionFactory::CreateVideoTrack(
    const std::string& label, VideoSourceInterface* source) {
  return VideoTrack::Create(label, static_cast<VideoSource*>(source));
}

rtc::scoped_refptr<AudioTrackInterface> PeerConnectionFactory::CreateAudioTrack(
    const std::string& label, AudioSourceInterface* source) {
  return AudioTrack::Create(label, source);
}

// ---------------------------------------------------------------------------------------------
// Data channel

DataChannel::DataChannel(rtc::datachannel::RtpDataChannel* channel, rtc::Thread* signaling)
    : label_(channel->label()), signaling_(signaling), channel_(channel) {
  // Events from the wire channel arrive through OnStateChange and OnMessage below, which repost
  // them to the signalling thread.
  channel_->RegisterObserver(this);
}

DataChannel::~DataChannel() { Detach(); }

void DataChannel::RegisterObserver(DataChannelObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Takes effect for the next message handled; no thread hop is needed to set it.
  observer_ = observer;
}

void DataChannel::UnregisterObserver() {
  // Runs on the signalling thread, so a callback running there has finished and none follows.
  auto clear = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = nullptr;
  };
  if (signaling_->IsCurrent()) {
    clear();
  } else {
    signaling_->Invoke(clear);
  }
}

DataChannelInterface::DataState DataChannel::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // After Detach the state is kClosed; otherwise the wire state is cast, so its values must line
  // up with DataState's 0 to 3.
  return channel_ ? static_cast<DataState>(channel_->state()) : kClosed;
}

void DataChannel::Close() {
  // The state changes reach the observer on the signalling thread, like every other.
  signaling_->Invoke([this] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel_) channel_->Close();
  });
}

bool DataChannel::Send(const DataBuffer& buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // False after Detach; the mutex also stops Detach from clearing channel_ in the middle of a
  // send.
  return channel_ && channel_->Send(buffer.data, buffer.binary);
}

void DataChannel::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Repeat calls do nothing, so the destructor and DoClose may both call it.
  if (!channel_) return;
  channel_->UnregisterObserver();
  channel_ = nullptr;
}

void DataChannel::OnStateChange(rtc::datachannel::RtpDataChannel::State) {
  // Only a wake-up is posted: OnStateChange takes no argument, and state() gives the current
  // value.
  signaling_->Post(this, MSG_CHANNEL_STATE);
}

void DataChannel::OnMessage(const std::string& text) {
  // The text is copied into the message and reaches the observer later, on the signalling thread,
  // as a text DataBuffer (binary false).
  signaling_->Post(this, MSG_CHANNEL_MESSAGE, new rtc::TypedMessageData<std::string>(text));
}

void DataChannel::OnMessage(rtc::Message* msg) {
  // Takes ownership first, so the data is freed even when no observer is set.
  std::unique_ptr<rtc::MessageData> data(msg->pdata);
  DataChannelObserver* observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    observer = observer_;
  }
  // Messages handled after UnregisterObserver are dropped.
  if (!observer) return;
  if (msg->message_id == MSG_CHANNEL_STATE) {
    observer->OnStateChange();
  } else if (msg->message_id == MSG_CHANNEL_MESSAGE) {
    observer->OnMessage(
        DataBuffer(static_cast<rtc::TypedMessageData<std::string>*>(data.get())->data()));
  }
}

// ---------------------------------------------------------------------------------------------
// Peer connection

PeerConnection::PeerConnection(PeerConnectionFactory* factory, const IceServers& servers,
                               PeerConnectionObserver* observer, bool voice_activity_detection)
    : factory_(factory),
      signaling_(factory->signaling_thread()),
      observer_(observer),
      local_(rtc::sdp::MakeLocalOptions()),
      transport_(std::make_unique<rtc::PeerTransport>(MakeIceConfig(servers), this)),
      voice_(std::make_unique<VoiceMediaChannel>(factory->voice_engine(), transport_.get(),
                                                 factory->worker_thread(), voice_activity_detection)) {
  // Comfort noise in our descriptions follows the voice activity detection constraint.
  local_.comfort_noise = voice_activity_detection;
}

// The close waits until no handler of ours is mid-way on the signaling thread: applying a
// description waits there on the network thread, and a close run in that wait would free the
// transport (and, from the destructor, this object) under it.
PeerConnection::~PeerConnection() {
  signaling_->InvokeWhenUnwound([this] { DoClose(); });
}

void PeerConnection::Close() {
  signaling_->InvokeWhenUnwound([this] { DoClose(); });
}

void PeerConnection::DoClose() {
  // Channels are detached first, so no wire event reaches a DataChannel that the application may
  // still hold.
  for (auto& [label, dc] : data_channels_) dc->Detach();
  data_channels_.clear();
  video_sender_.reset();
  video_receivers_.clear();
  voice_.reset();      // its streams leave the engine and the transport
  transport_.reset();  // joins the network thread: no transport callback after this
  // The observer is not told of these final states, because it is cleared just below.
  if (signaling_state_ != kClosed) {
    signaling_state_ = kClosed;
    ice_state_ = kIceConnectionClosed;
  }
  observer_ = nullptr;
  // Drops messages still queued for this object, so no Posted result or candidate is delivered
  // after the close.
  signaling_->Clear(this);
}

rtc::scoped_refptr<StreamCollectionInterface> PeerConnection::local_streams() {
  return signaling_->Invoke([this]() -> rtc::scoped_refptr<StreamCollectionInterface> {
    return new rtc::RefCountedObject<StreamCollection>(local_streams_);
  });
}

rtc::scoped_refptr<StreamCollectionInterface> PeerConnection::remote_streams() {
  return signaling_->Invoke([this]() -> rtc::scoped_refptr<StreamCollectionInterface> {
    std::vector<rtc::scoped_refptr<MediaStreamInterface>> v;
    for (auto& [label, s] : remote_streams_) v.push_back(s);
    return new rtc::RefCountedObject<StreamCollection>(v);
  });
}

bool PeerConnection::AddStream(MediaStreamInterface* stream, const MediaConstraintsInterface*) {
  if (!stream) return false;
  return signaling_->Invoke([&] {
    // A duplicate object or label is refused: a second stream labelled "cam" fails even if it is a
    // different object.
    if (signaling_state_ == kClosed) return false;
    for (auto& s : local_streams_) {
      if (s.get() == stream || s->label() == stream->label()) return false;
    }
    local_streams_.emplace_back(stream);
    // The observer is called synchronously inside the Invoke, on the signalling thread.
    if (observer_) observer_->OnRenegotiationNeeded();
    return true;
  });
}

void PeerConnection::RemoveStream(MediaStreamInterface* stream) {
  signaling_->Invoke([&] {
    auto it = std::find_if(local_streams_.begin(), local_streams_.end(),
                           [stream](const auto& s) { return s.get() == stream; });
    // An unknown stream is ignored and no renegotiation is requested.
    if (it == local_streams_.end()) return;
    local_streams_.erase(it);
    if (observer_) observer_->OnRenegotiationNeeded();
  });
}

rtc::scoped_refptr<DataChannelInterface> PeerConnection::CreateDataChannel(const std::string& label,
                                                                           const DataChannelInit*) {
  // In this dialect the robot opens the channel and names it; we answer with the same label.
  LOG(LS_WARNING) << "PeerConnection::CreateDataChannel: data channels are opened by the robot ("
                  << label << ")";
  return nullptr;
}

const SessionDescriptionInterface* PeerConnection::local_description() const {
  // A raw pointer owned by the connection; setting a later description replaces and frees it.
  return signaling_->Invoke([this] { return local_desc_.get(); });
}

const SessionDescriptionInterface* PeerConnection::remote_description() const {
  return signaling_->Invoke([this] { return remote_desc_.get(); });
}

PeerConnectionInterface::SignalingState PeerConnection::signaling_state() {
  return signaling_->Invoke([this] { return signaling_state_; });
}
PeerConnectionInterface::IceConnectionState PeerConnection::ice_connection_state() {
  return signaling_->Invoke([this] { return ice_state_; });
}
PeerConnectionInterface::IceGatheringState PeerConnection::ice_gathering_state() {
  return signaling_->Invoke([this] { return gathering_state_; });
}

// SSRCs are remembered per key for the connection's lifetime, so renegotiation reuses them; a new
// key draws random values and rejects 0 and any value already given to another key.
uint32_t PeerConnection::SsrcFor(const std::string& key) {
  auto it = ssrcs_.find(key);
  if (it != ssrcs_.end()) return it->second;
  uint32_t ssrc;
  do {
    ssrc = rtc::RandomSsrc();
  } while (ssrc == 0 || std::any_of(ssrcs_.begin(), ssrcs_.end(),
                                    [ssrc](const auto& p) { return p.second == ssrc; }));
  ssrcs_[key] = ssrc;
  return ssrc;
}

rtc::sdp::LocalOptions PeerConnection::BuildLocalOptions() {
  // Starts from the constructor's options and rebuilds the track lists from the current streams
  // and channels.
  rtc::sdp::LocalOptions o = local_;
  o.audio.clear();
  o.video.clear();
  o.data.clear();
  for (auto& stream : local_streams_) {
    for (auto& t : stream->GetAudioTracks()) {
      // Keys look like "audio:s1:mic" for stream "s1" and track "mic"; UpdateVideoStreams looks up
      // the "video:" form to find our sending track.
      o.audio.push_back({stream->label(), t->id(), SsrcFor("audio:" + stream->label() + ":" + t->id())});
    }
    for (auto& t : stream->GetVideoTracks()) {
      o.video.push_back({stream->label(), t->id(), SsrcFor("video:" + stream->label() + ":" + t->id())});
    }
  }
  // The robot's channel opens only when our description carries the same label.
  for (auto& [label, dc] : data_channels_) {
    // Closed channels are left out, so the next description no longer carries them.
    if (dc->state() == DataChannelInterface::kClosed) continue;
    o.data.push_back({label, label, SsrcFor("data:" + label)});
  }
  return o;
}

void PeerConnection::CreateOffer(CreateSessionDescriptionObserver* observer,
                                 const MediaConstraintsInterface*) {
  // Holds a reference for the duration of the call; DoCreateDescription's result takes a reference
  // of its own.
  rtc::scoped_refptr<CreateSessionDescriptionObserver> keep(observer);
  signaling_->Invoke([&] { DoCreateDescription(observer, true); });
}

void PeerConnection::CreateAnswer(CreateSessionDescriptionObserver* observer,
                                  const MediaConstraintsInterface*) {
  rtc::scoped_refptr<CreateSessionDescriptionObserver> keep(observer);
  signaling_->Invoke([&] { DoCreateDescription(observer, false); });
}

void PeerConnection::DoCreateDescription(CreateSessionDescriptionObserver* observer, bool offer) {
  if (!observer) return;
  // Owned by the posted message; OnMessage deletes it.
  auto* result = new CreateResult;
  result->observer = observer;
  rtc::sdp::SessionDescription out;
  std::string error;
  bool ok = false;
  if (signaling_state_ == kClosed) {
    error = "the peer connection is closed";
  } else if (offer) {
    // Our offers renegotiate a session the robot opened; they keep what we sent before.
    if (!local_desc_) {
      error = "no local description to renegotiate from";
    } else {
      ok = rtc::sdp::CreateReoffer(local_desc_->description(), BuildLocalOptions(), &out, &error);
    }
  } else if (!remote_desc_ || signaling_state_ != kHaveRemoteOffer) {
    error = "no remote offer to answer";
  } else {
    ok = rtc::sdp::CreateAnswer(remote_desc_->description(), BuildLocalOptions(), &out, &error);
  }
  if (ok) {
    result->desc = CreateSessionDescription(offer ? SessionDescriptionInterface::kOffer
                                                  : SessionDescriptionInterface::kAnswer,
                                            out);
  } else {
    result->error = error;
  }
  // Reported from the queue, never from inside the call that asked.
  signaling_->Post(this, ok ? MSG_CREATE_SUCCESS : MSG_CREATE_FAILURE, result);
}

void PeerConnection::PostSetSuccess(SetSessionDescriptionObserver* observer) {
  if (!observer) return;
  auto* r = new SetResult;
  r->observer = observer;
  signaling_->Post(this, MSG_SET_SUCCESS, r);
}

void PeerConnection::PostSetFailure(SetSessionDescriptionObserver* observer,
                                    const std::string& error) {
  LOG(LS_WARNING) << "PeerConnection: " << error;
  if (!observer) return;
  auto* r = new SetResult;
  r->observer = observer;
  r->error = error;
  signaling_->Post(this, MSG_SET_FAILURE, r);
}

void PeerConnection::SetLocalDescription(SetSessionDescriptionObserver* observer,
                                         SessionDescriptionInterface* desc) {
  rtc::scoped_refptr<SetSessionDescriptionObserver> keep(observer);
  signaling_->Invoke([&] { DoSetLocal(observer, desc); });
}

void PeerConnection::DoSetLocal(SetSessionDescriptionObserver* observer,
                                SessionDescriptionInterface* raw) {
  std::unique_ptr<SessionDescriptionInterface> desc(raw);
  // desc is owned from here on, so every failure path frees it.
  if (!desc) return PostSetFailure(observer, "no description");
  if (signaling_state_ == kClosed) return PostSetFailure(observer, "the peer connection is closed");
  const std::string type = desc->type();
  SignalingState next;
  if (type == SessionDescriptionInterface::kOffer) {
    // kHaveLocalOffer is also accepted, so a local offer can replace one that is not yet answered.
    if (signaling_state_ != kStable && signaling_state_ != kHaveLocalOffer) {
      return PostSetFailure(observer, "a local offer is not expected now");
    }
    next = kHaveLocalOffer;
  } else {
    // Every type other than an offer is handled as an answer.
    if (signaling_state_ != kHaveRemoteOffer) {
      return PostSetFailure(observer, "a local answer without a remote offer");
    }
    next = kStable;
  }
  std::string error;
  // The state and the stored description change only after the transport has accepted it.
  if (!transport_->SetLocalDescription(desc->description(), &error)) {
    return PostSetFailure(observer, error);
  }
  signaling_state_ = next;
  local_desc_ = std::move(desc);
  UpdateVideoStreams();
  // The first local description of either type starts gathering and replays the remote candidates
  // queued by AddIceCandidate.
  if (!local_set_) {
    local_set_ = true;
    gathering_state_ = kIceGatheringGathering;
    std::vector<PendingCandidate> pending;
    pending.swap(pending_remote_);
    // Swapped out first, so the replay works on a private list and the member starts empty.
    for (const auto& p : pending) DoAddIceCandidate(p.mid, p.index, p.text);
  }
  UpdateVoice();
  if (observer_) observer_->OnSignalingChange(signaling_state_);
  PostSetSuccess(observer);
}

void PeerConnection::SetRemoteDescription(SetSessionDescriptionObserver* observer,
                                          SessionDescriptionInterface* desc) {
  rtc::scoped_refptr<SetSessionDescriptionObserver> keep(observer);
  signaling_->Invoke([&] { DoSetRemote(observer, desc); });
}

void PeerConnection::DoSetRemote(SetSessionDescriptionObserver* observer,
                                 SessionDescriptionInterface* raw) {
  std::unique_ptr<SessionDescriptionInterface> desc(raw);
  if (!desc) return PostSetFailure(observer, "no description");
  if (signaling_state_ == kClosed) return PostSetFailure(observer, "the peer connection is closed");
  // A remote description with any fingerprint is refused, matching the DTLS refusal at creation.
  if (desc->description().HasFingerprint()) {
    return PostSetFailure(observer, "DTLS is not supported by this peer");
  }
  const std::string type = desc->type();
  SignalingState next;
  if (type == SessionDescriptionInterface::kOffer) {
    if (signaling_state_ != kStable && signaling_state_ != kHaveRemoteOffer) {
      return PostSetFailure(observer, "a remote offer is not expected now");
    }
    next = kHaveRemoteOffer;
  } else {
    if (signaling_state_ != kHaveLocalOffer) {
      return PostSetFailure(observer, "a remote answer without a local offer");
    }
    next = kStable;
  }
  // Keys, credentials, routes and data channels; a new label reaches OnDataChannel from here.
  std::string error;
  // Stored before the transport call and reset if the transport refuses, so a failure leaves no
  // remote description.
  remote_desc_ = std::move(desc);
  if (!transport_->SetRemoteDescription(remote_desc_->description(), &error)) {
    remote_desc_.reset();
    return PostSetFailure(observer, error);
  }
  signaling_state_ = next;
  UpdateRemoteStreams(remote_desc_->description());
  UpdateVideoStreams();
  UpdateVoice();
  if (observer_) observer_->OnSignalingChange(signaling_state_);
  PostSetSuccess(observer);
}

void PeerConnection::UpdateRemoteStreams(const rtc::sdp::SessionDescription& remote) {
  struct Wanted {
    std::set<std::string> audio, video;
  };
  // Maps each stream label to the audio and video track ids named by the remote's non-data,
  // non-rejected sections.
  std::map<std::string, Wanted> wanted;
  for (const auto& m : remote.media) {
    if (IsDataSection(m) || m.rejected()) continue;
    for (const auto& t : rtc::sdp::TracksOf(m)) {
      // Tracks that lack a stream label or a track id are not surfaced.
      if (t.stream_label.empty() || t.track_id.empty()) continue;
      (m.media == "audio" ? wanted[t.stream_label].audio : wanted[t.stream_label].video)
          .insert(t.track_id);
    }
  }
  // Streams that went away.
  for (auto it = remote_streams_.begin(); it != remote_streams_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    rtc::scoped_refptr<MediaStreamInterface> gone = it->second;
    it = remote_streams_.erase(it);
    // Tracks of a vanished stream are marked ended before the observer hears of the removal.
    for (auto& t : gone->GetVideoTracks()) t->set_state(MediaStreamTrackInterface::kEnded);
    for (auto& t : gone->GetAudioTracks()) t->set_state(MediaStreamTrackInterface::kEnded);
    if (observer_) observer_->OnRemoveStream(gone.get());
  }
  for (auto& [label, w] : wanted) {
    bool added = false;
    rtc::scoped_refptr<MediaStreamInterface> stream;
    auto it = remote_streams_.find(label);
    if (it == remote_streams_.end()) {
      stream = MediaStream::Create(label);
      added = true;
    } else {
      stream = it->second;
    }
    // Existing streams are reconciled track by track: ids no longer wanted are removed, and new
    // ids get fresh tracks below.
    for (auto& t : stream->GetAudioTracks()) {
      if (!w.audio.count(t->id())) stream->RemoveTrack(t.get());
    }
    for (auto& t : stream->GetVideoTracks()) {
      if (!w.video.count(t->id())) stream->RemoveTrack(t.get());
    }
    for (const auto& id : w.audio) {
      if (!stream->FindAudioTrack(id)) {
        stream->AddTrack(AudioTrack::Create(id, LocalAudioSource::Create()).get());
      }
    }
    for (const auto& id : w.video) {
      if (!stream->FindVideoTrack(id)) {
        // A remote video track gets a source with no capturer; UpdateVideoStreams finds that
        // source through the track and feeds received frames into it.
        stream->AddTrack(VideoTrack::Create(id, VideoSource::Create(nullptr).get()).get());
      }
    }
    // OnAddStream fires only for new streams and only after their tracks are in place; a changed
    // existing stream raises no callback.
    if (added) {
      remote_streams_[label] = stream;
      if (observer_) observer_->OnAddStream(stream.get());
    }
  }
}

namespace {

// A section without a direction line is sendrecv.
bool PeerSends(const std::optional<rtc::sdp::Direction>& d) {
  // For a=recvonly, PeerSends is false and PeerReceives is true.
  return !d || *d == rtc::sdp::Direction::kSendRecv || *d == rtc::sdp::Direction::kSendOnly;
}
bool PeerReceives(const std::optional<rtc::sdp::Direction>& d) {
  return !d || *d == rtc::sdp::Direction::kSendRecv || *d == rtc::sdp::Direction::kRecvOnly;
}

}  // namespace

void PeerConnection::UpdateVideoStreams() {
  // Does nothing once DoClose has freed the transport.
  if (!transport_) return;
  const rtc::sdp::SessionDescription* remote = remote_desc_ ? &remote_desc_->description() : nullptr;
  const rtc::sdp::SessionDescription* local = local_desc_ ? &local_desc_->description() : nullptr;
  // A section both sides accepted: ours not rejected (when we have written one).
  auto accepted_locally = [&](const std::string& mid) {
    // Before we have written a local description, every remote section counts as accepted.
    if (!local) return true;
    const rtc::sdp::MediaSection* m = local->FindMid(mid);
    return m && !m->rejected();
  };

  // Receive: every camera of the peer's video sections, onto its remote track's source.
  struct Wanted {
    VideoSource* source;
    int payload_type;
    std::string mid;
  };
  // Keyed by remote SSRC, each entry holding the target source, the VP8 payload type and the
  // section's mid.
  std::map<uint32_t, Wanted> wanted;
  if (remote) {
    for (const auto& m : remote->media) {
      if (m.media != "video" || m.rejected() || !PeerSends(m.direction) || !accepted_locally(m.mid)) continue;
      const rtc::sdp::Codec* vp8 = m.FindCodecByName("VP8");
      // Only VP8 is received; a video section without it gets no receiver.
      if (!vp8) continue;
      for (const auto& t : rtc::sdp::TracksOf(m)) {
        auto it = remote_streams_.find(t.stream_label);
        if (it == remote_streams_.end()) continue;
        rtc::scoped_refptr<VideoTrackInterface> track = it->second->FindVideoTrack(t.track_id);
        auto* source = track ? dynamic_cast<VideoSource*>(track->GetSource()) : nullptr;
        if (source) wanted[t.ssrc] = {source, vp8->payload_type, m.mid};
      }
    }
  }
  for (auto it = video_receivers_.begin(); it != video_receivers_.end();) {
    auto w = wanted.find(it->first);
    // A receiver is kept only while its SSRC is still wanted and still feeds the same source;
    // otherwise it is destroyed here and recreated below.
    const bool keep = w != wanted.end() && w->second.source == it->second.source.get();
    it = keep ? std::next(it) : video_receivers_.erase(it);
  }
  for (const auto& [ssrc, w] : wanted) {
    if (video_receivers_.count(ssrc)) continue;
    VideoReceiveStream::Config c;
    c.remote_ssrc = ssrc;
    c.mid = w.mid;
    c.payload_type = w.payload_type;
    c.cname = local_.cname;
    c.rtt = rtt_;
    VideoReceiver& r = video_receivers_[ssrc];
    r.source = w.source;
    r.stream = std::make_unique<VideoReceiveStream>(c, transport_.get(), w.source);
    LOG(LS_INFO) << "PeerConnection: receiving video SSRC " << ssrc << " in " << w.mid;
  }

  // Send: our track declared in the first video section, when the peer receives there.
  VideoSendStream::Config send;
  VideoSource* send_source = nullptr;
  if (local && remote) {
    for (const auto& m : local->media) {
      if (m.media != "video" || m.rejected()) continue;
      const rtc::sdp::MediaSection* theirs = remote->FindMid(m.mid);
      const rtc::sdp::Codec* vp8 = m.FindCodecByName("VP8");
      // Only the first non-rejected local video section is considered: any unmet condition ends
      // the search instead of moving on to the next section.
      if (m.ssrcs.empty() || !PeerSends(m.direction) || !vp8 || !theirs || theirs->rejected() ||
          !PeerReceives(theirs->direction)) {
        break;
      }
      send.ssrc = m.ssrcs.front().ssrc;
      send.mid = m.mid;
      send.payload_type = vp8->payload_type;
      send.cname = local_.cname;
      send.rtt = rtt_;
      if (theirs->bandwidth_as > 0) {
        // The remote's AS bandwidth caps the rate, and the start and minimum are lowered to it:
        // with AS 500 and a start of 800, the start becomes 500.
        send.max_kbps = theirs->bandwidth_as;
        send.start_kbps = std::min(send.start_kbps, send.max_kbps);
        send.min_kbps = std::min(send.min_kbps, send.max_kbps);
      }
      for (auto& stream : local_streams_) {
        for (auto& t : stream->GetVideoTracks()) {
          auto k = ssrcs_.find("video:" + stream->label() + ":" + t->id());
          // Our track is matched through the SSRC that SsrcFor gave its key.
          if (k != ssrcs_.end() && k->second == send.ssrc) send_source = dynamic_cast<VideoSource*>(t->GetSource());
        }
      }
      break;
    }
  }
  // The sender is rebuilt when the SSRC changes, and dropped when there is no source to send.
  if (video_sender_ && (!send_source || video_sender_->ssrc() != send.ssrc)) {
    video_sender_.reset();
  }
  if (video_sender_) {
    // A camera switch keeps the track's SSRC: the same stream goes on from the new camera.
    video_sender_->SetSource(send_source);
  } else if (send_source) {
    video_sender_ = std::make_unique<VideoSendStream>(send, transport_.get(), send_source);
    LOG(LS_INFO) << "PeerConnection: sending video SSRC " << send.ssrc << " in " << send.mid;
  }
}

void PeerConnection::UpdateVoice() {
  // Voice needs both descriptions; until then the voice channel is left as it is.
  if (!voice_ || !local_desc_ || !remote_desc_) return;
  // Our microphone: the first audio track of our streams.
  AudioTrackInterface* track = nullptr;
  for (auto& stream : local_streams_) {
    auto tracks = stream->GetAudioTracks();
    if (!tracks.empty()) {
      track = tracks.front().get();
      break;
    }
  }
  // The track is null when no local stream has audio, and it is passed on as is.
  voice_->Apply(local_desc_->description(), remote_desc_->description(), track);
}

bool PeerConnection::AddIceCandidate(const IceCandidateInterface* candidate) {
  if (!candidate) return false;
  std::string text;
  // The transport receives the candidate's text, not its parsed model.
  if (!candidate->ToString(&text)) return false;
  std::string mid = candidate->sdp_mid();
  int index = candidate->sdp_mline_index();
  return signaling_->Invoke([&] {
    // Candidates that arrive before any remote description are refused, not queued.
    if (signaling_state_ == kClosed || !remote_desc_) return false;
    if (!local_set_) {
      // ICE starts with our first description; the robot trickles before it has our answer.
      pending_remote_.push_back({mid, index, text});
      return true;
    }
    return DoAddIceCandidate(mid, index, text);
  });
}

bool PeerConnection::DoAddIceCandidate(const std::string& mid, int index, const std::string& text) {
  std::string error;
  if (!transport_->AddRemoteCandidate(mid, index, text, &error)) {
    LOG(LS_WARNING) << "PeerConnection: candidate not applied: " << error;
    return false;
  }
  return true;
}

// Network thread: hand everything to the signalling thread.
void PeerConnection::OnLocalCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                      const std::string& candidate) {
  // Owned by the posted message until OnMessage frees it.
  auto* d = new CandidateData;
  d->mid = sdp_mid;
  d->index = sdp_mline_index;
  d->text = candidate;
  signaling_->Post(this, MSG_LOCAL_CANDIDATE, d);
}

void PeerConnection::OnWritableChange(bool writable) {
  signaling_->Post(this, MSG_WRITABLE, new rtc::TypedMessageData<bool>(writable));
}

void PeerConnection::OnDataChannel(rtc::datachannel::RtpDataChannel* channel) {
  // Inside SetRemoteDescription, on the signalling thread.
  rtc::scoped_refptr<DataChannel> dc = new rtc::RefCountedObject<DataChannel>(channel, signaling_);
  auto it = data_channels_.find(channel->label());
  // The replaced wrapper stays with whoever holds it but then reports kClosed and refuses Send.
  if (it != data_channels_.end()) it->second->Detach();  // a closed one of the same label
  data_channels_[channel->label()] = dc;
  if (observer_) observer_->OnDataChannel(dc.get());
}

void PeerConnection::SetIceState(IceConnectionState state) {
  // A repeated state is not reported again.
  if (ice_state_ == state) return;
  ice_state_ = state;
  if (observer_) observer_->OnIceConnectionChange(state);
}

void PeerConnection::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_CREATE_SUCCESS: {
      std::unique_ptr<CreateResult> r(static_cast<CreateResult*>(msg->pdata));
      // Ownership of the description passes to the observer, as the observer interface states.
      r->observer->OnSuccess(r->desc.release());
      break;
    }
    case MSG_CREATE_FAILURE: {
      std::unique_ptr<CreateResult> r(static_cast<CreateResult*>(msg->pdata));
      r->observer->OnFailure(r->error);
      break;
    }
    case MSG_SET_SUCCESS: {
      std::unique_ptr<SetResult> r(static_cast<SetResult*>(msg->pdata));
      r->observer->OnSuccess();
      break;
    }
    case MSG_SET_FAILURE: {
      std::unique_ptr<SetResult> r(static_cast<SetResult*>(msg->pdata));
      r->observer->OnFailure(r->error);
      break;
    }
    case MSG_LOCAL_CANDIDATE: {
      // Queued behind whatever runs now: a candidate found while our answer is being handed out
      // reaches the observer only after the answer has left.
      std::unique_ptr<CandidateData> d(static_cast<CandidateData*>(msg->pdata));
      if (!observer_) break;
      std::unique_ptr<IceCandidateInterface> c(CreateIceCandidate(d->mid, d->index, d->text));
      // Candidates that do not parse, or that MaySendLocalCandidate refuses, are dropped silently.
      if (c && rtc::sdp::MaySendLocalCandidate(c->candidate())) observer_->OnIceCandidate(c.get());
      break;
    }
    case MSG_WRITABLE: {
      std::unique_ptr<rtc::TypedMessageData<bool>> d(
          static_cast<rtc::TypedMessageData<bool>*>(msg->pdata));
      // Writability alone drives the ICE state: true gives connected and false gives disconnected.
      SetIceState(d->data() ? kIceConnectionConnected : kIceConnectionDisconnected);
      break;
    }
    default:
      // Unknown ids only have their data freed.
      delete msg->pdata;
  }
}

}  // namespace lite
}  // namespace webrtc
