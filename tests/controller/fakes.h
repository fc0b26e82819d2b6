// Stand-ins for what the session controller talks to: the server link, the main window and the
// peer connection with its factory, data channel, streams and tracks. Every stand-in writes what
// it is asked to do into one shared journal, so that a test can check the order of calls across
// them, and counts its live objects, so that a test can check that a session released everything.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rtc/api/peerconnectioninterface.h"
#include "rtc/base/refcount.h"
#include "rtc/media/videocapturer.h"
#include "src/conductor/conductor.h"
#include "src/conductor/robotcommand.h"
#include "src/serverlink/serverconnection.h"
#include "src/conductor/uimessages.h"

namespace fakes {

class Journal {
 public:
  // Lines keep the order in which callers took the lock, which is the order the test checks calls
  // against.
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  // Hands back everything recorded so far and leaves the journal empty, so a test can check one
  // phase and then watch the next from a clean start.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }
  // Returns a copy taken under the lock, so the caller can read it while other threads keep
  // adding.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The lines that begin with `prefix`.
  std::vector<std::string> With(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
      // The compare clamps its length to the line, so a line shorter than the prefix never
      // matches; an empty prefix matches every line.
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    }
    return out;
  }
  // Counts exact whole-line matches only; a line that merely starts with the text is not counted.
  int Count(const std::string& line) {
    auto lines = Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  // Discards the recorded lines through Take; live is left as it is.
  void Clear() { Take(); }
  // Raised in each Counted constructor and lowered in its destructor, so it returns to its
  // starting value once every counted stream, source, track and peer connection is destroyed.
  std::atomic<int> live{0};

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// ---------------------------------------------------------------------------------------------
// The server link: the queue of controller messages is the real one (on the test's thread); what
// would touch the network only writes to the journal. Rendezvous and QuitSession keep the busy
// state the real link keeps, so that a call that never ends shows as refused later calls.

class FakeServerConnection : public ServerConnection {
 public:
  // The journal is not owned and must outlive the link.
  explicit FakeServerConnection(Journal* journal) : journal_(journal) {}

  // Asks the registered observer for the zone server and records it with the start arguments; with
  // no observer yet the line ends in "zs=:0". The unnamed argument is not recorded.
  void Start(const std::string& rs_host, uint16_t rs_port, const std::string& zone,
             const std::string& user, const std::string&, const AppVersion& version) override {
    std::string host;
    uint16_t port = 0;
    if (fake_observer_) fake_observer_->LookupZoneServer(zone, &host, &port);
    journal_->Add("link:start " + rs_host + ":" + std::to_string(rs_port) + " " + zone + " " +
                  user + " " + version.ToString() + " zs=" + host + ":" + std::to_string(port));
  }
  // Keeps its own copy of the observer for Start, and still hands it to the base class.
  void RegisterObserver(ServerConnectionObserver* observer) override {
    fake_observer_ = observer;
    ServerConnection::RegisterObserver(observer);
  }
  // Always succeeds, so the controller moves past login without any server.
  bool Login() override {
    journal_->Add("link:login");
    return true;
  }
  bool LoginAgain() override {
    journal_->Add("link:login-again");
    return true;
  }
  void Disconnect() override { journal_->Add("link:disconnect"); }
  bool IsSocketAlive() override { return socket_alive; }
  bool IsSocketConnected() override { return socket_connected; }
  // Both timings are recorded, so a test can check which values the controller chose.
  bool KeepAlive(int timeout_s, int ping_s) override {
    journal_->Add("link:keepalive " + std::to_string(timeout_s) + " " + std::to_string(ping_s));
    return true;
  }
  // Says "exit" only when notify is set and a rendezvous robot is recorded; e.g. after
  // Rendezvous(7), QuitSession(true) records "link:quit exit", but after RefuseRendezvous it
  // records "silent". Either way it clears the busy state, so the next Rendezvous is accepted.
  bool QuitSession(bool notify) override {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_->Add(std::string("link:quit ") + (notify && rendezvous_robot_ ? "exit" : "silent"));
    busy_ = false;
    rendezvous_robot_ = 0;
    return true;
  }
  // Only the text is recorded; the port argument is ignored.
  bool SendPilotPacket(const std::string& text, uint16_t) override {
    journal_->Add("link:pilot " + text);
    return true;
  }
  // Looks the user up by the id already in *user; on a miss *user is left untouched and false is
  // returned.
  bool GetUser(UserInfo* user) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = users.find(user->userid);
    if (it == users.end()) return false;
    *user = it->second;
    return true;
  }
  // Replaces the whole of *out with the zone's users and returns how many there are.
  int GetUserList(std::map<int, UserInfo>* out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *out = users;
    return static_cast<int>(users.size());
  }
  // A second request while one is pending is refused and recorded as such: Rendezvous(3) then
  // Rendezvous(4) records "link:rendezvous refused 4" and returns false, until QuitSession clears
  // the busy state.
  bool Rendezvous(int robot) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_) {
      journal_->Add("link:rendezvous refused " + std::to_string(robot));
      return false;
    }
    busy_ = true;
    journal_->Add("link:rendezvous " + std::to_string(robot));
    rendezvous_robot_ = robot;
    return true;
  }
  // The robot is written even on failure, as 0; the ICE servers are written only when a robot is
  // met.
  bool GetRendezvous(int* robot, IceServerEntry* stun, IceServerEntry* turn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *robot = rendezvous_robot_;
    if (rendezvous_robot_ == 0) return false;
    *stun = this->stun;
    *turn = this->turn;
    return true;
  }
  // The server refused the rendezvous: nothing is met, the link's request stays pending.
  void RefuseRendezvous() {
    // Only the robot is cleared; busy_ stays set, so further Rendezvous calls are refused until
    // QuitSession.
    std::lock_guard<std::mutex> lock(mutex_);
    rendezvous_robot_ = 0;
  }
  bool busy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_;
  }
  // Adds an idle, authorised robot to the zone.
  void AddRobot(int id, uint8_t status = UserInfo::STATUS_IDLE, uint8_t flags = 0,
                uint8_t authorized = 1, uint8_t role = UserInfo::ROLE_ROBOT) {
    // An entry with the same id is replaced. The map key keeps the full int, while userid holds it
    // cut to 16 bits.
    std::lock_guard<std::mutex> lock(mutex_);
    UserInfo u;
    u.userid = static_cast<uint16_t>(id);
    u.role = role;
    u.status = status;
    u.flags = flags;
    u.authorized = authorized;
    users[id] = u;
  }
  // Removing an id that is not present does nothing.
  void RemoveUser(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    users.erase(id);
  }

  // Both stay false until the test sets them; the overrides above just report them.
  std::atomic<bool> socket_alive{false};
  std::atomic<bool> socket_connected{false};
  // The STUN entry that GetRendezvous hands out; TURN is left default-constructed.
  IceServerEntry stun{"stun:127.0.0.1:3478", "", ""};
  IceServerEntry turn;
  std::map<int, UserInfo> users;

 private:
  Journal* journal_;
  // Null until RegisterObserver, in which case Start records an empty zone server.
  ServerConnectionObserver* fake_observer_ = nullptr;
  std::mutex mutex_;
  // busy_ and rendezvous_robot_ are read and written only under mutex_; a robot of 0 means none is
  // met.
  bool busy_ = false;
  int rendezvous_robot_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The main window: writes each message as "ui:<id>" with what its argument holds, then frees the
// argument the way the window does after handling it.

class FakeWindow : public MainFrameLink {
 public:
  explicit FakeWindow(Journal* journal) : journal_(journal) {}
  // The test can clear alive to make the controller see the window as gone.
  bool IsAlive() override { return alive; }
  void SetObserver(MainFrameObserver* o) override { observer = o; }
  // Posted and sent messages are both handled at once on the caller's thread, so the journal line
  // appears before the call returns and in call order.
  void PostUiMessage(int id, intptr_t data) override { Handle("ui:", id, data); }
  void SendUiMessage(int id, intptr_t data) override { Handle("ui:", id, data); }

  std::atomic<bool> alive{true};
  MainFrameObserver* observer = nullptr;
  // Stays -1 until a camera-count message arrives, so a test can tell "never told" from a count of
  // zero.
  std::atomic<int> camera_count_seen{-1};
  // A copy of the last update context, kept because the argument itself is freed after handling.
  UpdateContext last_update;

 private:
  // Builds "ui:<id>" and, for the known ids, appends what the argument holds; e.g. a status report
  // with code 2 and level 1 gives "ui:<id> 2/1". A null argument adds nothing for the pointer
  // cases, and other ids are recorded bare.
  void Handle(const char* prefix, int id, intptr_t data) {
    std::string line = prefix + std::to_string(id);
    switch (id) {
      case UI_MESSAGE_STATUS:
        if (auto* r = reinterpret_cast<StatusReport*>(data)) {
          line += " " + std::to_string(r->code) + "/" + std::to_string(r->level);
        }
        break;
      case UI_MESSAGE_ROBOT_POWER:
        if (auto* r = reinterpret_cast<PowerReport*>(data)) {
          line += " " + std::to_string(r->charging) + "," + std::to_string(r->percent);
        }
        break;
      case UI_MESSAGE_ROBOT_REPORT:
        if (auto* r = reinterpret_cast<RobotCommand*>(data)) {
          line += " " + std::to_string(r->kind) + "," + std::to_string(r->action) + "," +
                  std::to_string(r->value1) + "," + std::to_string(r->value2);
        }
        break;
      case UI_MESSAGE_UPDATE_RESULT:
      case UI_MESSAGE_SESSION_STARTED:
      case UI_MESSAGE_KNOCK_ANSWER:
      case UI_MESSAGE_VOICE_LOCATE:
        if (auto* v = reinterpret_cast<int*>(data)) line += " " + std::to_string(*v);
        break;
      case UI_MESSAGE_REMOTE_STREAM_ADDED:
      case UI_MESSAGE_REMOTE_STREAM_REMOVED:
        if (auto* s = reinterpret_cast<webrtc::MediaStreamInterface*>(data)) {
          line += " " + s->label();
        }
        break;
      case UI_MESSAGE_START_LOCAL_RENDERER:
      case UI_MESSAGE_STOP_LOCAL_RENDERER:
        // Only whether a track came with the message is recorded, not which one.
        line += data ? " track" : " null";
        break;
      case UI_MESSAGE_CAMERA_COUNT:
        // The argument is read as an atomic int; its current value is stored and then written into
        // the line.
        camera_count_seen = reinterpret_cast<const std::atomic<int>*>(data)->load();
        line += " " + std::to_string(camera_count_seen.load());
        break;
      case UI_MESSAGE_UPDATE_AVAILABLE:
        if (auto* u = reinterpret_cast<UpdateContext*>(data)) {
          // Copied before the argument is freed below, so the test can inspect it afterwards.
          last_update = *u;
          line += " " + u->request.httpurl;
        }
        break;
      default:
        break;
    }
    // The line is recorded before the argument is freed, since building it reads from the
    // argument.
    journal_->Add(line);
    FreeUiMessageArgument(id, data);
  }

  Journal* journal_;
};

// A window that keeps every message, unhandled, for the test to look at later.
class HoldingWindow : public MainFrameLink {
 public:
  // Frees the argument of every message still in the queue; entries the test has taken out of the
  // queue are no longer freed here.
  ~HoldingWindow() override {
    for (auto& [id, data] : queue) FreeUiMessageArgument(id, data);
  }
  bool IsAlive() override { return true; }
  void SetObserver(MainFrameObserver*) override {}
  // Messages are neither recorded nor freed, so each argument stays valid in the queue until the
  // window is destroyed.
  void PostUiMessage(int id, intptr_t data) override { queue.emplace_back(id, data); }
  void SendUiMessage(int id, intptr_t data) override { queue.emplace_back(id, data); }

  std::vector<std::pair<int, intptr_t>> queue;
};

// ---------------------------------------------------------------------------------------------
// The peer connection and its parts.

template <class T>
class Counted : public T {
 public:
  // The first argument is the journal for the count; the rest go to T, e.g.
  // Counted<RefCountedObject<FakePeerConnection>>(journal_, journal_, observer) passes journal_
  // and observer on to the connection.
  template <typename... Args>
  explicit Counted(Journal* journal, Args&&... args)
      : T(std::forward<Args>(args)...), journal_(journal) {
    ++journal_->live;
  }
  // Overriding needs T's destructor to be virtual; the decrement runs when the last reference
  // releases the object.
  ~Counted() override { --journal_->live; }

 protected:
  Journal* journal_;
};

// Always reports a live source.
class FakeAudioSource : public webrtc::AudioSourceInterface {
 public:
  SourceState state() const override { return kLive; }
};

// Takes ownership of the capturer, which is destroyed with the source.
class FakeVideoSource : public webrtc::VideoSourceInterface {
 public:
  explicit FakeVideoSource(cricket::VideoCapturer* capturer) : capturer_(capturer) {}
  SourceState state() const override { return kLive; }
  cricket::VideoCapturer* GetVideoCapturer() override { return capturer_.get(); }

 private:
  std::unique_ptr<cricket::VideoCapturer> capturer_;
};

// A track with a fixed kind and id that is always enabled and live; setters accept any value and
// change nothing.
template <class Base>
class FakeTrack : public Base {
 public:
  FakeTrack(std::string kind, std::string id) : kind_(std::move(kind)), id_(std::move(id)) {}
  std::string kind() const override { return kind_; }
  std::string id() const override { return id_; }
  bool enabled() const override { return true; }
  webrtc::MediaStreamTrackInterface::TrackState state() const override {
    return webrtc::MediaStreamTrackInterface::kLive;
  }
  bool set_enabled(bool) override { return true; }
  bool set_state(webrtc::MediaStreamTrackInterface::TrackState) override { return true; }

 private:
  std::string kind_, id_;
};

// Holds a reference to its source, so the source lives at least as long as the track.
class FakeAudioTrack : public FakeTrack<webrtc::AudioTrackInterface> {
 public:
  FakeAudioTrack(const std::string& id, webrtc::AudioSourceInterface* source)
      : FakeTrack("audio", id), source_(source) {}
  webrtc::AudioSourceInterface* GetSource() const override { return source_.get(); }

 private:
  rtc::scoped_refptr<webrtc::AudioSourceInterface> source_;
};

// Renderers are accepted and ignored, so nothing is ever drawn.
class FakeVideoTrack : public FakeTrack<webrtc::VideoTrackInterface> {
 public:
  FakeVideoTrack(const std::string& id, webrtc::VideoSourceInterface* source)
      : FakeTrack("video", id), source_(source) {}
  void AddRenderer(webrtc::VideoRendererInterface*) override {}
  void RemoveRenderer(webrtc::VideoRendererInterface*) override {}
  webrtc::VideoSourceInterface* GetSource() const override { return source_.get(); }

 private:
  rtc::scoped_refptr<webrtc::VideoSourceInterface> source_;
};

// Tracks are kept in the order added; lookups find nothing and removals are refused, so a stream
// only ever grows.
class FakeStream : public webrtc::MediaStreamInterface {
 public:
  explicit FakeStream(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  webrtc::AudioTrackVector GetAudioTracks() override { return audio_; }
  webrtc::VideoTrackVector GetVideoTracks() override { return video_; }
  rtc::scoped_refptr<webrtc::AudioTrackInterface> FindAudioTrack(const std::string&) override {
    return nullptr;
  }
  rtc::scoped_refptr<webrtc::VideoTrackInterface> FindVideoTrack(const std::string&) override {
    return nullptr;
  }
  bool AddTrack(webrtc::AudioTrackInterface* t) override {
    audio_.push_back(t);
    return true;
  }
  bool AddTrack(webrtc::VideoTrackInterface* t) override {
    video_.push_back(t);
    return true;
  }
  bool RemoveTrack(webrtc::AudioTrackInterface*) override { return false; }
  bool RemoveTrack(webrtc::VideoTrackInterface*) override { return false; }

 private:
  std::string label_;
  webrtc::AudioTrackVector audio_;
  webrtc::VideoTrackVector video_;
};

// Starts in the connecting state; only SetState, driven by the test, opens it and tells the
// observer.
class FakeDataChannel : public webrtc::DataChannelInterface {
 public:
  explicit FakeDataChannel(std::string label) : label_(std::move(label)) {}
  void RegisterObserver(webrtc::DataChannelObserver* o) override { observer = o; }
  void UnregisterObserver() override { observer = nullptr; }
  std::string label() const override { return label_; }
  bool reliable() const override { return false; }
  int id() const override { return 0; }
  DataState state() const override { return state_; }
  uint64_t buffered_amount() const override { return 0; }
  // Closes without telling the observer, unlike SetState.
  void Close() override { state_ = kClosed; }
  // Sends are accepted only while open; otherwise nothing is recorded and false is returned.
  bool Send(const webrtc::DataBuffer& buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != kOpen) return false;
    sent.push_back(buffer.data);
    return true;
  }
  // As the library does it: the state moves, then the observer hears of it. The observer is
  // read once, as the library reads it: the controller may let go of the channel from another
  // thread between a check and a second read, and the second would find none.
  void SetState(DataState state) {
    state_ = state;
    if (webrtc::DataChannelObserver* o = observer.load()) o->OnStateChange();
  }
  // The message goes to the observer registered at that moment, read once as in SetState, and is
  // dropped when none is registered; the channel's state is not checked.
  void Receive(const std::string& text) {
    if (webrtc::DataChannelObserver* o = observer.load()) o->OnMessage(webrtc::DataBuffer(text));
  }
  // Returns a copy of the sent payloads, taken under the lock that guards Send.
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent;
  }

  std::atomic<webrtc::DataChannelObserver*> observer{nullptr};

 private:
  std::string label_;
  // Atomic because SetState and Close write it while Send and state() read it without mutex_.
  std::atomic<DataState> state_{kConnecting};
  std::mutex mutex_;
  std::vector<std::string> sent;
};

// A description whose type and text are fixed at construction, with session id "1" and a
// default-constructed parsed description.
class FakeDescription : public webrtc::SessionDescriptionInterface {
 public:
  FakeDescription(std::string type, std::string sdp)
      : type_(std::move(type)), sdp_(std::move(sdp)) {}
  std::string type() const override { return type_; }
  std::string session_id() const override { return "1"; }
  const rtc::sdp::SessionDescription& description() const override { return desc_; }
  bool ToString(std::string* out) const override {
    *out = sdp_;
    return true;
  }

 private:
  std::string type_, sdp_;
  rtc::sdp::SessionDescription desc_;
};

// Every candidate reports mid "audio" and line index 0; ToString fails only when the line is
// empty.
class FakeCandidate : public webrtc::IceCandidateInterface {
 public:
  explicit FakeCandidate(std::string line) : line_(std::move(line)) {}
  std::string sdp_mid() const override { return "audio"; }
  int sdp_mline_index() const override { return 0; }
  const rtc::sdp::Candidate& candidate() const override { return c_; }
  bool ToString(std::string* out) const override {
    *out = line_;
    return !line_.empty();
  }

 private:
  std::string line_;
  rtc::sdp::Candidate c_;
};

// Records what the controller asks of it and never calls back by itself; the test drives it
// through observer and create_observer.
class FakePeerConnection : public webrtc::PeerConnectionInterface {
 public:
  FakePeerConnection(Journal* journal, webrtc::PeerConnectionObserver* observer)
      : observer(observer), journal_(journal) {}

  rtc::scoped_refptr<webrtc::StreamCollectionInterface> local_streams() override { return nullptr; }
  rtc::scoped_refptr<webrtc::StreamCollectionInterface> remote_streams() override {
    return nullptr;
  }
  bool AddStream(webrtc::MediaStreamInterface* stream,
                 const webrtc::MediaConstraintsInterface*) override {
    journal_->Add("pc:add " + stream->label());
    return true;
  }
  void RemoveStream(webrtc::MediaStreamInterface* stream) override {
    journal_->Add("pc:remove " + stream->label());
  }
  rtc::scoped_refptr<webrtc::DataChannelInterface> CreateDataChannel(
      const std::string&, const webrtc::DataChannelInit*) override {
    return nullptr;
  }
  const webrtc::SessionDescriptionInterface* local_description() const override { return nullptr; }
  const webrtc::SessionDescriptionInterface* remote_description() const override { return nullptr; }
  // Only records the request and keeps the observer; nothing completes until the test calls
  // create_observer.
  void CreateOffer(webrtc::CreateSessionDescriptionObserver* o,
                   const webrtc::MediaConstraintsInterface*) override {
    journal_->Add("pc:create-offer");
    create_observer = o;
  }
  void CreateAnswer(webrtc::CreateSessionDescriptionObserver* o,
                    const webrtc::MediaConstraintsInterface*) override {
    journal_->Add("pc:create-answer");
    create_observer = o;
  }
  // Holding o in a scoped_refptr for the call's length releases an observer that arrived with no
  // other reference; the observer is never told of success. The description is owned and deleted
  // once its type is recorded.
  void SetLocalDescription(webrtc::SetSessionDescriptionObserver* o,
                           webrtc::SessionDescriptionInterface* desc) override {
    rtc::scoped_refptr<webrtc::SetSessionDescriptionObserver> keep(o);
    journal_->Add("pc:set-local " + desc->type());
    delete desc;
  }
  void SetRemoteDescription(webrtc::SetSessionDescriptionObserver* o,
                            webrtc::SessionDescriptionInterface* desc) override {
    rtc::scoped_refptr<webrtc::SetSessionDescriptionObserver> keep(o);
    journal_->Add("pc:set-remote " + desc->type());
    delete desc;
  }
  // Only the candidate's mid is recorded, so every candidate gives "pc:candidate audio".
  bool AddIceCandidate(const webrtc::IceCandidateInterface* c) override {
    std::string line;
    c->ToString(&line);
    journal_->Add("pc:candidate " + c->sdp_mid());
    return true;
  }
  SignalingState signaling_state() override { return kStable; }
  IceConnectionState ice_connection_state() override { return kIceConnectionNew; }
  IceGatheringState ice_gathering_state() override { return kIceGatheringNew; }
  // Closing changes nothing; the reported states stay stable and new.
  void Close() override {}

  // The observer passed at creation, for the test to raise connection events through.
  webrtc::PeerConnectionObserver* const observer;
  // Not a reference: the controller holds this connection, which must not hold it back.
  webrtc::CreateSessionDescriptionObserver* create_observer = nullptr;

 private:
  Journal* journal_;
};

class FakeFactory : public webrtc::PeerConnectionFactoryInterface {
 public:
  explicit FakeFactory(Journal* journal) : journal_(journal) {}

  rtc::scoped_refptr<webrtc::PeerConnectionInterface> CreatePeerConnection(
      const webrtc::PeerConnectionInterface::IceServers& servers,
      const webrtc::MediaConstraintsInterface* constraints, webrtc::PortAllocatorFactoryInterface*,
      webrtc::DTLSIdentityServiceInterface*, webrtc::PeerConnectionObserver* observer) override {
    std::string line = "factory:pc";
    for (const auto& s : servers) line += " " + s.uri;
    for (const auto& c : constraints->GetMandatory()) line += " " + c.key + "=" + c.value;
    journal_->Add(line);
    // With fail_peer_connection set the controller gets a null connection and nothing is counted.
    if (fail_peer_connection) return nullptr;
    auto* made =
        new Counted<rtc::RefCountedObject<FakePeerConnection>>(journal_, journal_, observer);
    // pc holds no reference; it points at a live connection only while the controller holds it.
    pc = made;
    return rtc::scoped_refptr<webrtc::PeerConnectionInterface>(made);
  }
  rtc::scoped_refptr<webrtc::MediaStreamInterface> CreateLocalMediaStream(
      const std::string& label) override {
    // Streams, sources and tracks are all made through Counted, so each one shows in the journal's
    // live count.
    return new Counted<rtc::RefCountedObject<FakeStream>>(journal_, label);
  }
  rtc::scoped_refptr<webrtc::AudioSourceInterface> CreateAudioSource(
      const webrtc::MediaConstraintsInterface*) override {
    return new Counted<rtc::RefCountedObject<FakeAudioSource>>(journal_);
  }
  rtc::scoped_refptr<webrtc::VideoSourceInterface> CreateVideoSource(
      cricket::VideoCapturer* capturer, const webrtc::MediaConstraintsInterface*) override {
    // Records the capturer's id, or nothing after the space when there is none; the capturer then
    // belongs to the new source.
    journal_->Add("factory:video-source " + (capturer ? capturer->GetId() : std::string()));
    return new Counted<rtc::RefCountedObject<FakeVideoSource>>(journal_, capturer);
  }
  rtc::scoped_refptr<webrtc::VideoTrackInterface> CreateVideoTrack(
      const std::string& label, webrtc::VideoSourceInterface* source) override {
    return new Counted<rtc::RefCountedObject<FakeVideoTrack>>(journal_, label, source);
  }
  rtc::scoped_refptr<webrtc::AudioTrackInterface> CreateAudioTrack(
      const std::string& label, webrtc::AudioSourceInterface* source) override {
    return new Counted<rtc::RefCountedObject<FakeAudioTrack>>(journal_, label, source);
  }
  int SetSoundAngleObserver(webrtc::SoundAngleObserver*) override { return 0; }

  // Set by the test before the controller asks for a connection, to make the next
  // CreatePeerConnection fail.
  bool fail_peer_connection = false;
  // The last peer connection made; the test's own pointer, no reference.
  FakePeerConnection* pc = nullptr;

 private:
  Journal* journal_;
};

}  // namespace fakes
