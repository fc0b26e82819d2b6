#include "rtc/api/peerconnection.h"

#include <algorithm>
#include <set>

#include "rtc/base/logging.h"
#include "rtc/media/mediastream.h"
#include "rtc/pc/rtp/rtppacket.h"

namespace webrtc {
inline namespace lite {
namespace {

std::mutex g_test_mutex;
std::vector<std::string> g_local_addresses;

enum : uint32_t {
  MSG_CREATE_SUCCESS = 1,
  MSG_CREATE_FAILURE,
  MSG_SET_SUCCESS,
  MSG_SET_FAILURE,
  MSG_LOCAL_CANDIDATE,
  MSG_GATHERING_DONE,
  MSG_WRITABLE,
  MSG_ICE_FAILED,
  MSG_PACKET,
};

struct CreateResult : public rtc::MessageData {
  rtc::scoped_refptr<CreateSessionDescriptionObserver> observer;
  std::unique_ptr<SessionDescriptionInterface> desc;
  std::string error;
};

struct SetResult : public rtc::MessageData {
  rtc::scoped_refptr<SetSessionDescriptionObserver> observer;
  std::string error;
};

struct CandidateData : public rtc::MessageData {
  rtc::sdp::Candidate candidate;
};

struct PacketData : public rtc::MessageData {
  std::vector<uint8_t> bytes;
};

class StreamCollection : public StreamCollectionInterface {
 public:
  explicit StreamCollection(std::vector<rtc::scoped_refptr<MediaStreamInterface>> s)
      : streams_(std::move(s)) {}
  size_t count() override { return streams_.size(); }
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

}  // namespace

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
  return new rtc::RefCountedObject<PeerConnectionFactory>(observer);
}

PeerConnectionFactory::PeerConnectionFactory(SoundAngleObserver* observer)
    : signaling_(std::make_unique<rtc::Thread>()),
      worker_(std::make_unique<rtc::Thread>()),
      angle_observer_(observer) {
  signaling_->SetName("signaling_thread", nullptr);
  worker_->SetName("worker_thread", nullptr);
  signaling_->Start();
  worker_->Start();
}

PeerConnectionFactory::~PeerConnectionFactory() {
  if (signaling_->IsCurrent()) {
    // The last reference went away inside a callback: the thread cannot join itself.
    LOG(LS_ERROR) << "PeerConnectionFactory released on its own signalling thread";
    signaling_->Quit();
    worker_->Stop();
    return;
  }
  signaling_->Stop();
  worker_->Stop();
}

void PeerConnectionFactory::SetSoundAngleObserver(SoundAngleObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  angle_observer_ = observer;
}

SoundAngleObserver* PeerConnectionFactory::sound_angle_observer() {
  std::lock_guard<std::mutex> lock(mutex_);
  return angle_observer_;
}

rtc::scoped_refptr<PeerConnectionInterface> PeerConnectionFactory::CreatePeerConnection(
    const PeerConnectionInterface::IceServers& servers, const MediaConstraintsInterface* constraints,
    PortAllocatorFactoryInterface*, DTLSIdentityServiceInterface*, PeerConnectionObserver* observer) {
  if (!observer) return nullptr;
  // The robot speaks SDES-keyed SRTP and RTP data channels only.
  std::string dtls;
  if (constraints && constraints->GetMandatory().FindFirst(MediaConstraintsInterface::kEnableDtlsSrtp, &dtls) &&
      dtls == MediaConstraintsInterface::kValueTrue) {
    LOG(LS_ERROR) << "PeerConnectionFactory: DTLS is not supported by this peer";
    return nullptr;
  }
  return signaling_->Invoke([&]() -> rtc::scoped_refptr<PeerConnectionInterface> {
    return new rtc::RefCountedObject<PeerConnection>(this, servers, observer);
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
    cricket::VideoCapturer* capturer, const MediaConstraintsInterface*) {
  if (!capturer) return nullptr;
  return VideoSource::Create(capturer);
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

DataChannel::DataChannel(const std::string& label, uint8_t payload_type, PeerConnection* pc,
                         rtc::Thread* signaling)
    : signaling_(signaling), pc_(pc), channel_(label, payload_type, this) {
  channel_.RegisterObserver(this);
}

DataChannel::~DataChannel() { channel_.UnregisterObserver(); }

void DataChannel::RegisterObserver(DataChannelObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = observer;
}

void DataChannel::UnregisterObserver() {
  // Waits for a callback running on the signalling thread, so none follows this call.
  if (signaling_->IsCurrent()) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = nullptr;
    return;
  }
  signaling_->Invoke([this] {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = nullptr;
  });
}

void DataChannel::Close() {
  // State changes reach the observer on the signalling thread only.
  signaling_->Invoke([this] { channel_.Close(); });
}

bool DataChannel::Send(const DataBuffer& buffer) {
  return channel_.Send(buffer.data, buffer.binary);
}

void DataChannel::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  pc_ = nullptr;
}

void DataChannel::OnStateChange(rtc::datachannel::RtpDataChannel::State) {
  DataChannelObserver* observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    observer = observer_;
  }
  if (observer) observer->OnStateChange();
}

void DataChannel::OnMessage(const std::string& text) {
  DataChannelObserver* observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    observer = observer_;
  }
  if (observer) observer->OnMessage(DataBuffer(text));
}

bool DataChannel::SendDataPacket(std::vector<uint8_t> packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  return pc_ && pc_->SendRtp(std::move(packet));
}

// ---------------------------------------------------------------------------------------------
// Peer connection

PeerConnection::PeerConnection(PeerConnectionFactory* factory, const IceServers& servers,
                               PeerConnectionObserver* observer)
    : factory_(factory),
      signaling_(factory->signaling_thread()),
      servers_(servers),
      observer_(observer),
      local_(rtc::sdp::MakeLocalOptions()) {
  srtp_out_.SetKey(local_.srtp_key);
}

PeerConnection::~PeerConnection() {
  signaling_->Invoke([this] { DoClose(); });
}

void PeerConnection::Close() {
  signaling_->Invoke([this] { DoClose(); });
}

void PeerConnection::DoClose() {
  std::shared_ptr<rtc::IceTransport> ice;
  {
    std::lock_guard<std::mutex> lock(transport_mutex_);
    ice.swap(ice_);
  }
  ice.reset();  // joins the network thread: no transport callback after this
  for (auto& [label, dc] : data_channels_) {
    dc->channel()->Close();
    dc->Detach();
  }
  data_channels_.clear();
  if (signaling_state_ != kClosed) {
    signaling_state_ = kClosed;
    ice_state_ = kIceConnectionClosed;
  }
  observer_ = nullptr;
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
    if (signaling_state_ == kClosed) return false;
    for (auto& s : local_streams_) {
      if (s.get() == stream || s->label() == stream->label()) return false;
    }
    local_streams_.emplace_back(stream);
    if (observer_) observer_->OnRenegotiationNeeded();
    return true;
  });
}

void PeerConnection::RemoveStream(MediaStreamInterface* stream) {
  signaling_->Invoke([&] {
    auto it = std::find_if(local_streams_.begin(), local_streams_.end(),
                           [stream](const auto& s) { return s.get() == stream; });
    if (it == local_streams_.end()) return;
    local_streams_.erase(it);
    if (observer_) observer_->OnRenegotiationNeeded();
  });
}

rtc::scoped_refptr<DataChannelInterface> PeerConnection::CreateDataChannel(const std::string& label,
                                                                           const DataChannelInit*) {
  return signaling_->Invoke([&]() -> rtc::scoped_refptr<DataChannelInterface> {
    if (label.empty() || signaling_state_ == kClosed || data_channels_.count(label)) return nullptr;
    rtc::scoped_refptr<DataChannel> dc = new rtc::RefCountedObject<DataChannel>(
        label, static_cast<uint8_t>(rtc::sdp::kDataPayloadType), this, signaling_);
    dc->channel()->SetLocalSsrc(SsrcFor("data:" + label));
    data_channels_[label] = dc;
    return dc;
  });
}

const SessionDescriptionInterface* PeerConnection::local_description() const {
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

uint32_t PeerConnection::SsrcFor(const std::string& key) {
  auto it = ssrcs_.find(key);
  if (it != ssrcs_.end()) return it->second;
  uint32_t ssrc;
  do {
    ssrc = rtc::sdp::RandomSsrc();
  } while (ssrc == 0 || std::any_of(ssrcs_.begin(), ssrcs_.end(),
                                    [ssrc](const auto& p) { return p.second == ssrc; }));
  ssrcs_[key] = ssrc;
  return ssrc;
}

rtc::sdp::LocalOptions PeerConnection::BuildLocalOptions() {
  rtc::sdp::LocalOptions o = local_;
  o.audio.clear();
  o.video.clear();
  o.data.clear();
  for (auto& stream : local_streams_) {
    for (auto& t : stream->GetAudioTracks()) {
      o.audio.push_back({stream->label(), t->id(), SsrcFor("audio:" + stream->label() + ":" + t->id())});
    }
    for (auto& t : stream->GetVideoTracks()) {
      o.video.push_back({stream->label(), t->id(), SsrcFor("video:" + stream->label() + ":" + t->id())});
    }
  }
  for (auto& [label, dc] : data_channels_) {
    if (dc->channel()->state() == rtc::datachannel::RtpDataChannel::kClosed) continue;
    o.data.push_back({label, label, dc->channel()->local_ssrc()});
  }
  return o;
}

void PeerConnection::CreateOffer(CreateSessionDescriptionObserver* observer,
                                 const MediaConstraintsInterface*) {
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
  if (!desc) return PostSetFailure(observer, "no description");
  if (signaling_state_ == kClosed) return PostSetFailure(observer, "the peer connection is closed");
  const std::string type = desc->type();
  if (type == SessionDescriptionInterface::kOffer) {
    if (signaling_state_ != kStable && signaling_state_ != kHaveLocalOffer) {
      return PostSetFailure(observer, "a local offer is not expected now");
    }
    signaling_state_ = kHaveLocalOffer;
  } else {
    if (signaling_state_ != kHaveRemoteOffer) {
      return PostSetFailure(observer, "a local answer without a remote offer");
    }
    signaling_state_ = kStable;
  }
  local_desc_ = std::move(desc);
  StartTransport();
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
  const auto& remote = desc->description();
  if (remote.HasFingerprint()) return PostSetFailure(observer, "DTLS is not supported by this peer");
  rtc::sdp::TransportInfo transport;
  std::string error;
  if (!rtc::sdp::ReadTransport(remote, &transport, &error)) {
    return PostSetFailure(observer, error);
  }
  const std::string type = desc->type();
  if (type == SessionDescriptionInterface::kOffer) {
    if (signaling_state_ != kStable && signaling_state_ != kHaveRemoteOffer) {
      return PostSetFailure(observer, "a remote offer is not expected now");
    }
    signaling_state_ = kHaveRemoteOffer;
  } else {
    if (signaling_state_ != kHaveLocalOffer) {
      return PostSetFailure(observer, "a remote answer without a local offer");
    }
    signaling_state_ = kStable;
  }

  // A later description may change the robot's key: the inbound session follows it.
  if (transport.srtp_key != remote_key_) {
    std::lock_guard<std::mutex> lock(transport_mutex_);
    if (!srtp_in_.SetKey(transport.srtp_key)) {
      LOG(LS_ERROR) << "PeerConnection: the robot's SRTP key was refused";
    }
    remote_key_ = transport.srtp_key;
  }
  remote_desc_ = std::move(desc);
  {
    std::lock_guard<std::mutex> lock(transport_mutex_);
    if (ice_) ice_->SetRemoteCredentials(transport.ice_ufrag, transport.ice_pwd);
  }
  // Candidates written into the description itself count like trickled ones.
  if (const rtc::sdp::MediaSection* section = remote_desc_->description().TransportSection()) {
    for (const auto& c : section->candidates) DoAddIceCandidate(c, section->mid, 0);
  }
  UpdateRemoteStreams(remote_desc_->description());
  UpdateDataChannels(remote_desc_->description());
  if (observer_) observer_->OnSignalingChange(signaling_state_);
  PostSetSuccess(observer);
}

void PeerConnection::UpdateRemoteStreams(const rtc::sdp::SessionDescription& remote) {
  struct Wanted {
    std::set<std::string> audio, video;
  };
  std::map<std::string, Wanted> wanted;
  for (const auto& m : remote.media) {
    if (IsDataSection(m) || m.port == 0) continue;
    for (const auto& t : rtc::sdp::TracksOf(m)) {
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
        stream->AddTrack(VideoTrack::Create(id, VideoSource::Create(nullptr).get()).get());
      }
    }
    if (added) {
      remote_streams_[label] = stream;
      if (observer_) observer_->OnAddStream(stream.get());
    }
  }
}

void PeerConnection::UpdateDataChannels(const rtc::sdp::SessionDescription& remote) {
  std::map<std::string, uint32_t> labels;  // label -> remote SSRC
  int bandwidth = -1;
  int payload_type = rtc::sdp::kDataPayloadType;
  for (const auto& m : remote.media) {
    if (!IsDataSection(m) || m.port == 0) continue;
    bandwidth = m.bandwidth_as;
    for (const auto& c : m.codecs) {
      if (c.name == "google-data") payload_type = c.payload_type;
    }
    for (const auto& t : rtc::sdp::TracksOf(m)) {
      if (!t.stream_label.empty()) labels[t.stream_label] = t.ssrc;
    }
  }
  // A label missing from a later description closes its channel.
  for (auto it = data_channels_.begin(); it != data_channels_.end();) {
    auto* ch = it->second->channel();
    if (!labels.count(it->first) && ch->remote_ssrc() != 0) {
      ch->Close();
      it->second->Detach();
      it = data_channels_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [label, ssrc] : labels) {
    rtc::scoped_refptr<DataChannel> dc;
    auto it = data_channels_.find(label);
    bool created = false;
    if (it == data_channels_.end()) {
      if (payload_type < 0 || payload_type > 127) continue;
      dc = new rtc::RefCountedObject<DataChannel>(label, static_cast<uint8_t>(payload_type), this,
                                                  signaling_);
      dc->channel()->SetLocalSsrc(SsrcFor("data:" + label));
      data_channels_[label] = dc;
      created = true;
    } else {
      dc = it->second;
    }
    dc->channel()->SetRemoteBandwidth(bandwidth);
    dc->channel()->SetRemoteSsrc(ssrc);
    dc->channel()->SetTransportWritable(writable_);
    if (created && observer_) observer_->OnDataChannel(dc.get());
  }
}

void PeerConnection::StartTransport() {
  std::lock_guard<std::mutex> lock(transport_mutex_);
  if (ice_) return;
  rtc::IceConfig config;
  for (const auto& s : servers_) config.servers.push_back({s.uri, s.username, s.password});
  config.controlling = false;
  {
    std::lock_guard<std::mutex> test_lock(g_test_mutex);
    config.local_addresses = g_local_addresses;
  }
  ice_ = std::make_shared<rtc::IceTransport>(config, this);
  if (!ice_->Start(local_.ice_ufrag, local_.ice_pwd)) {
    LOG(LS_ERROR) << "PeerConnection: the ICE transport did not start";
  }
  gathering_state_ = kIceGatheringGathering;
  if (remote_desc_) {
    rtc::sdp::TransportInfo transport;
    if (rtc::sdp::ReadTransport(remote_desc_->description(), &transport, nullptr)) {
      ice_->SetRemoteCredentials(transport.ice_ufrag, transport.ice_pwd);
    }
  }
  for (const auto& p : pending_remote_) ice_->AddRemoteCandidate(p.candidate);
  pending_remote_.clear();
}

bool PeerConnection::AddIceCandidate(const IceCandidateInterface* candidate) {
  if (!candidate) return false;
  rtc::sdp::Candidate c = candidate->candidate();
  std::string mid = candidate->sdp_mid();
  int index = candidate->sdp_mline_index();
  return signaling_->Invoke([&] {
    if (signaling_state_ == kClosed || !remote_desc_) return false;
    return DoAddIceCandidate(c, mid, index);
  });
}

bool PeerConnection::DoAddIceCandidate(const rtc::sdp::Candidate& c, const std::string& mid,
                                       int index) {
  // The robot trickles for every section and component before it has our answer; only the one
  // bundled transport's candidates mean anything. The others are skipped, not failures.
  if (!rtc::sdp::AcceptRemoteCandidate(remote_desc_ ? &remote_desc_->description() : nullptr, mid,
                                       index, c)) {
    LOG(LS_VERBOSE) << "PeerConnection: skipped a candidate of mid " << mid << " component "
                    << c.component << " " << c.transport;
    return true;
  }
  std::lock_guard<std::mutex> lock(transport_mutex_);
  if (!ice_) {
    pending_remote_.push_back({c});
    return true;
  }
  return ice_->AddRemoteCandidate(c);
}

bool PeerConnection::SendRtp(std::vector<uint8_t> packet) {
  std::shared_ptr<rtc::IceTransport> ice;
  {
    std::lock_guard<std::mutex> lock(transport_mutex_);
    ice = ice_;
  }
  if (!ice || !ice->writable()) return false;
  if (!srtp_out_.ProtectRtp(&packet)) return false;
  return ice->Send(packet.data(), packet.size());
}

// Network thread: hand everything to the signalling thread.
void PeerConnection::OnLocalCandidate(const rtc::sdp::Candidate& candidate) {
  auto* d = new CandidateData;
  d->candidate = candidate;
  signaling_->Post(this, MSG_LOCAL_CANDIDATE, d);
}
void PeerConnection::OnGatheringDone() { signaling_->Post(this, MSG_GATHERING_DONE); }
void PeerConnection::OnWritableChange(bool writable) {
  signaling_->Post(this, MSG_WRITABLE, new rtc::TypedMessageData<bool>(writable));
}
void PeerConnection::OnFailed() { signaling_->Post(this, MSG_ICE_FAILED); }
void PeerConnection::OnPacket(const uint8_t* data, size_t len) {
  auto* d = new PacketData;
  d->bytes.assign(data, data + len);
  signaling_->Post(this, MSG_PACKET, d);
}

void PeerConnection::SetIceState(IceConnectionState state) {
  if (ice_state_ == state) return;
  ice_state_ = state;
  if (observer_) observer_->OnIceConnectionChange(state);
}

void PeerConnection::HandlePacket(std::vector<uint8_t> packet) {
  if (rtc::rtp::IsRtcp(packet.data(), packet.size())) {
    // Receiver reports and feedback matter once media flows; nothing to do for data.
    return;
  }
  {
    std::lock_guard<std::mutex> lock(transport_mutex_);
    if (!srtp_in_.UnprotectRtp(&packet)) return;  // replayed, forged or under an old key
  }
  rtc::rtp::RtpPacketView view;
  if (!rtc::rtp::ParseRtp(packet.data(), packet.size(), &view)) return;
  for (auto& [label, dc] : data_channels_) {
    if (dc->channel()->remote_ssrc() == view.header.ssrc) {
      dc->channel()->OnPacket(packet.data(), packet.size());
      return;
    }
  }
  // Audio and video RTP: the media pipeline takes it; without one it is dropped here.
}

void PeerConnection::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_CREATE_SUCCESS: {
      std::unique_ptr<CreateResult> r(static_cast<CreateResult*>(msg->pdata));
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
      std::unique_ptr<CandidateData> d(static_cast<CandidateData*>(msg->pdata));
      if (!observer_ || !local_desc_ || !rtc::sdp::MaySendLocalCandidate(d->candidate)) break;
      const rtc::sdp::MediaSection* section = local_desc_->description().TransportSection();
      std::unique_ptr<IceCandidateInterface> c(CreateIceCandidate(
          section ? section->mid : "", 0, rtc::sdp::WriteCandidate(d->candidate)));
      if (c) observer_->OnIceCandidate(c.get());
      break;
    }
    case MSG_GATHERING_DONE:
      gathering_state_ = kIceGatheringComplete;
      if (observer_) {
        observer_->OnIceGatheringChange(gathering_state_);
        observer_->OnIceComplete();
      }
      break;
    case MSG_WRITABLE: {
      std::unique_ptr<rtc::TypedMessageData<bool>> d(
          static_cast<rtc::TypedMessageData<bool>*>(msg->pdata));
      writable_ = d->data();
      for (auto& [label, dc] : data_channels_) dc->channel()->SetTransportWritable(writable_);
      SetIceState(writable_ ? kIceConnectionConnected : kIceConnectionDisconnected);
      break;
    }
    case MSG_ICE_FAILED:
      SetIceState(kIceConnectionFailed);
      break;
    case MSG_PACKET: {
      std::unique_ptr<PacketData> d(static_cast<PacketData*>(msg->pdata));
      HandlePacket(std::move(d->bytes));
      break;
    }
    default:
      delete msg->pdata;
  }
}

}  // namespace lite
}  // namespace webrtc
