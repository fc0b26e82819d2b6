// The robot meets the operator through the development server: knock, rendezvous, the robot's
// offer and our answer over the relay, trickled candidates both ways, the data channel open, a
// drive command answered by a trace, renegotiation from either side, and the robot's exit.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/api/peerconnection.h"
#include "rtc/base/json.h"
#include "rtc/base/thread.h"
#include "rtc/media/mediastream.h"
#include "src/common/appversion.h"
#include "src/common/credentials.h"
#include "src/serverlink/serverconnection.h"
#include "support/childprocess.h"
#include "support/session_accounts.h"
#include "support/pump.h"
#include "tools/devserver/devserver.h"

namespace {

using testing_support::ChildProcess;
using testing_support::PumpUntil;

// The robot's user number. StartRobot waits for the robot to print "signedin 7 5", the knock and
// the rendezvous in Call are aimed at it, and OnPilotMessage asserts that every relayed packet
// came from it.
constexpr int kRobot = 5;

// Every relay packet and data-channel message is sent in this styled layout. The drive check in
// the first test matches the robot's printout of that exact spacing, so changing the writer
// changes the text that check must find.
std::string Styled(const Json::Value& v) { return Json::StyledWriter().write(v); }

class Operator;

// Observer for SetRemoteDescription and SetLocalDescription. Success is ignored. A failure is
// recorded with ADD_FAILURE, which marks the test failed but lets it run on so that later waits
// still report what happened.
struct Quiet : public webrtc::SetSessionDescriptionObserver {
  void OnSuccess() override {}
  void OnFailure(const std::string& error) override { ADD_FAILURE() << "set description: " << error; }
};

// The operator's side, as the session controller does it, reduced to what the test needs.
class Operator : public ServerConnectionObserver,
                 public webrtc::PeerConnectionObserver,
                 public webrtc::DataChannelObserver {
 public:
  // A new Creator is made, ref-counted, for each CreateAnswer and CreateOffer call. It hands the
  // finished description to OnDescription, which runs on the signalling thread.
  class Creator : public webrtc::CreateSessionDescriptionObserver {
   public:
    explicit Creator(Operator* op) : op_(op) {}
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override { op_->OnDescription(desc); }
    void OnFailure(const std::string& error) override { ADD_FAILURE() << "create: " << error; }

   private:
    Operator* op_;
  };

  // Candidates are limited to loopback while an Operator exists, and the destructor clears the
  // limit again. thread_ is stored but never read.
  explicit Operator(rtc::Thread* thread) : thread_(thread) {
    webrtc::SetPeerConnectionLocalAddressesForTesting({"127.0.0.1"});
  }
  // EndSession runs before the address limit is lifted. If TearDown already ended the session,
  // this call finds nothing to release and records no event.
  ~Operator() override {
    EndSession();
    webrtc::SetPeerConnectionLocalAddressesForTesting({});
  }

  ServerConnection& link() { return link_; }

  // ServerConnectionObserver, on the test's (main) thread.
  void OnStatus(int, int) override {}
  // Relayed packets arrive on the test thread. Both "offer" and "updatedescription" are robot
  // offers: each is set as the remote description and answered. "answerdescription" is the robot's
  // answer to our own re-offer. The peer connection is created lazily on the first offer, so the
  // rendezvous, which stores the ICE servers, must come first. A failed ASSERT here returns from
  // this method only.
  void OnPilotMessage(int sender, const std::string& text) override {
    Json::Value msg;
    std::string type;
    ASSERT_TRUE(rtc::ParseJson(text, &msg)) << text;
    ASSERT_TRUE(rtc::GetStringFromJsonObject(msg, "type", &type)) << text;
    ASSERT_EQ(sender, kRobot);
    Note("relay " + type);
    if (type == "offer" || type == "updatedescription" || type == "answerdescription") {
      std::string sdp;
      ASSERT_TRUE(rtc::GetStringFromJsonObject(msg, "sdp", &sdp));
      // Only "answerdescription" is treated as an answer. For example, "updatedescription" yields
      // offer == true, so it is set as a remote offer and then answered.
      const bool offer = type != "answerdescription";
      if (!pc_) SetUp();
      pc_->SetRemoteDescription(new rtc::RefCountedObject<Quiet>(),
                                webrtc::CreateSessionDescription(offer ? "offer" : "answer", sdp));
      if (offer) pc_->CreateAnswer(new rtc::RefCountedObject<Creator>(this), nullptr);
    } else if (type == "candidate") {
      std::string mid, line;
      int index = 0;
      ASSERT_TRUE(rtc::GetStringFromJsonObject(msg, "sdpMid", &mid));
      ASSERT_TRUE(rtc::GetIntFromJsonObject(msg, "sdpMLineIndex", &index));
      ASSERT_TRUE(rtc::GetStringFromJsonObject(msg, "candidate", &line));
      // A candidate needs pc_, which exists only once an offer has arrived. The robot must
      // therefore send its offer before trickling any candidates.
      ASSERT_TRUE(pc_) << "a candidate before the offer";
      std::unique_ptr<webrtc::IceCandidateInterface> c(webrtc::CreateIceCandidate(mid, index, line));
      ASSERT_TRUE(c) << line;
      EXPECT_TRUE(pc_->AddIceCandidate(c.get())) << line;
    } else if (type == "exit") {
      // EndSession records "session-ended", which the exit test waits for after it sees "relay
      // exit".
      EndSession();
    }
  }
  // The STUN and TURN entries are kept until SetUp builds the peer connection on the first offer.
  // An entry with an empty URI is left out there.
  void OnRendezvous(int robot, const IceServerEntry& stun, const IceServerEntry& turn) override {
    Note("rendezvous " + std::to_string(robot));
    stun_ = stun;
    turn_ = turn;
  }
  // The message payload is deleted without being read.
  void OnThreadMessage(rtc::Message msg) override { delete msg.pdata; }
  void on_peer_change(int) override {}
  // Recorded as "signedin <zone> <user>". Call waits for "signedin 7 12", meaning zone 7 and our
  // user 12.
  void on_signedin(uint32_t zone, int user) override {
    Note("signedin " + std::to_string(zone) + " " + std::to_string(user));
  }
  void on_signedout() override { Note("signedout"); }
  void on_deviceworking(bool) override {}
  void OnLocalMessage(int, const std::string&) override {}
  // Recorded as "zs <type> <body>". After knocking, Call waits for any entry that starts with "zs
  // 128".
  void on_zs_message(int type, const std::string& body) override {
    Note("zs " + std::to_string(type) + " " + body);
  }
  // Every zone name resolves to the development server on loopback, at the port the fixture set
  // after starting it. A lookup before set_port gets port 0.
  bool LookupZoneServer(const std::string&, std::string* host, uint16_t* port) override {
    *host = "127.0.0.1";
    *port = port_;
    return true;
  }
  void OnUpdateRequest(const UpdateRequest&) override {}

  // PeerConnectionObserver and DataChannelObserver: all on the signalling thread.
  void OnAddStream(webrtc::MediaStreamInterface* stream) override {
    CheckThread();
    Note("add-stream " + stream->label());
  }
  void OnRemoveStream(webrtc::MediaStreamInterface* stream) override {
    CheckThread();
    Note("remove-stream " + stream->label());
  }
  // The channel is stored under the mutex because the test thread reads it through channel(). The
  // operator registers itself so that state changes and messages reach OnStateChange and
  // OnMessage.
  void OnDataChannel(webrtc::DataChannelInterface* dc) override {
    CheckThread();
    EXPECT_EQ(dc->label(), "data_channel_7_12_5");
    std::lock_guard<std::mutex> lock(mutex_);
    channel_ = dc;
    dc->RegisterObserver(this);
  }
  // Each local candidate is trickled to the robot as JSON. It carries the same three fields that
  // OnPilotMessage reads from the robot's candidates.
  void OnIceCandidate(const webrtc::IceCandidateInterface* c) override {
    CheckThread();
    std::string line;
    ASSERT_TRUE(c->ToString(&line));
    Json::Value v(Json::objectValue);
    v["candidate"] = line;
    v["sdpMLineIndex"] = c->sdp_mline_index();
    v["sdpMid"] = c->sdp_mid();
    v["type"] = "candidate";
    EXPECT_TRUE(link_.SendPilotPacket(Styled(v), 0));
  }
  using webrtc::PeerConnectionObserver::OnStateChange;
  // The channel's numeric state is recorded. Call treats "channel-state 1" as the channel being
  // open on our side.
  void OnStateChange() override {
    CheckThread();
    rtc::scoped_refptr<webrtc::DataChannelInterface> ch = channel();
    if (ch) Note("channel-state " + std::to_string(ch->state()));
  }
  // Only messages that parse as JSON and have a "type" are recorded, as "data <type>". Anything
  // else is dropped without a trace.
  void OnMessage(const webrtc::DataBuffer& buffer) override {
    CheckThread();
    Json::Value v;
    std::string type;
    if (rtc::ParseJson(buffer.data, &v) && rtc::GetStringFromJsonObject(v, "type", &type)) {
      Note("data " + type);
    }
  }

  // The SDP text and type are read before desc is handed to SetLocalDescription. The first
  // description keeps its own type. Later ones are renamed: our offer becomes "updatedescription"
  // and an answer becomes "answerdescription". For example, the reply to the robot's first offer
  // goes out as "answer", while a camera switch goes out as "updatedescription".
  void OnDescription(webrtc::SessionDescriptionInterface* desc) {
    CheckThread();
    std::string sdp;
    desc->ToString(&sdp);
    const std::string type = desc->type();
    pc_->SetLocalDescription(new rtc::RefCountedObject<Quiet>(), desc);
    Json::Value v(Json::objectValue);
    v["sdp"] = sdp;
    v["type"] = !description_sent_ ? type : (type == "offer" ? "updatedescription" : "answerdescription");
    description_sent_ = true;
    EXPECT_TRUE(link_.SendPilotPacket(Styled(v), 0));
  }

  // Our own re-offer, as a camera switch makes it.
  void OfferWithCamera() {
    auto stream = factory_->CreateLocalMediaStream("mardolex_video_stream");
    cricket::DeviceManagerFactory::SetSyntheticCameraCount(1);
    std::unique_ptr<cricket::DeviceManagerInterface> dm(cricket::DeviceManagerFactory::Create());
    std::vector<cricket::Device> devices;
    ASSERT_TRUE(dm->GetVideoCaptureDevices(&devices));
    cricket::DeviceManagerFactory::SetSyntheticCameraCount(0);
    auto source = factory_->CreateVideoSource(dm->CreateVideoCapturer(devices.back()), nullptr);
    stream->AddTrack(factory_->CreateVideoTrack("mardolex_main_video_track", source).get());
    ASSERT_TRUE(pc_->AddStream(stream, nullptr));
    pc_->CreateOffer(new rtc::RefCountedObject<Creator>(this), nullptr);
  }

  // The channel is taken out under the lock and unregistered after the lock is released.
  // "session-ended" is recorded only when a peer connection existed, so later calls from TearDown
  // or the destructor add nothing. pc_ is released before the factory that made it.
  void EndSession() {
    rtc::scoped_refptr<webrtc::DataChannelInterface> ch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ch.swap(channel_);
    }
    if (ch) ch->UnregisterObserver();
    ch = nullptr;
    if (pc_) Note("session-ended");
    pc_ = nullptr;
    factory_ = nullptr;
  }

  rtc::scoped_refptr<webrtc::DataChannelInterface> channel() {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_;
  }
  // Only whole-line matches count. Prefix checks, as in Call, go through events().
  bool Saw(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : events_) {
      if (e == line) return true;
    }
    return false;
  }
  // Returns a copy, so callers can loop over it while signalling-thread callbacks keep appending.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // True once any peer-connection or data-channel callback ran off the signalling thread, or ran
  // before that thread was known. It never resets.
  bool off_thread() const { return off_thread_; }
  void set_port(uint16_t port) { port_ = port; }

 private:
  // Runs on the test thread from OnPilotMessage. The signalling thread is recorded for
  // CheckThread, the ICE servers come from the rendezvous, and RTP data channels are enabled. An
  // audio stream is added before the answer is created, so the answer includes it.
  void SetUp() {
    factory_ = webrtc::CreatePeerConnectionFactory(nullptr);
    signaling_ = static_cast<webrtc::PeerConnectionFactory*>(factory_.get())->signaling_thread();
    webrtc::PeerConnectionInterface::IceServers servers;
    if (!stun_.uri.empty()) servers.push_back({stun_.uri, stun_.username, stun_.password});
    if (!turn_.uri.empty()) servers.push_back({turn_.uri, turn_.username, turn_.password});
    webrtc::FakeConstraints constraints;
    constraints.AddMandatory(webrtc::MediaConstraintsInterface::kVoiceActivityDetection, true);
    constraints.AddMandatory(webrtc::MediaConstraintsInterface::kEnableRtpDataChannels, true);
    pc_ = factory_->CreatePeerConnection(servers, &constraints, nullptr, nullptr, this);
    ASSERT_TRUE(pc_);
    auto audio = factory_->CreateLocalMediaStream("mardolex_audio_stream");
    audio->AddTrack(factory_->CreateAudioTrack("mardolex_audio_track",
                                               factory_->CreateAudioSource(nullptr)).get());
    pc_->AddStream(audio, nullptr);
  }
  // A missing signalling thread counts as being off-thread, so a callback arriving before SetUp
  // recorded the thread is flagged.
  void CheckThread() {
    rtc::Thread* t = signaling_.load();
    if (!t || !t->IsCurrent()) off_thread_ = true;
  }
  // Called from both the test thread and the signalling thread, so the append is made under the
  // mutex.
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(line);
  }

  [[maybe_unused]] rtc::Thread* thread_;
  // The development server's port, as given by set_port after the server starts. It is used only
  // by LookupZoneServer.
  uint16_t port_ = 0;
  ServerConnection link_;
  IceServerEntry stun_, turn_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc_;
  std::atomic<rtc::Thread*> signaling_{nullptr};
  std::atomic<bool> off_thread_{false};
  bool description_sent_ = false;  // signalling thread
  // Guards channel_ and events_, which both threads reach.
  std::mutex mutex_;
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel_;
  std::vector<std::string> events_;
};

class RobotSessionTest : public ::testing::Test {
 protected:
  // Port 0 is passed to Start, and the port the server reports afterwards is used both for our
  // zone lookups and in the robot's arguments.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(0, &error)) << error;
    op_.set_port(server_.port());
  }
  // The order matters. Our peer connection ends first. If the quit request is accepted, we wait
  // for the robot's "session-ended". Then our link drops and we wait up to 5 s for "signedout",
  // without checking the result. The robot, started with --once, must exit with code 0 within 10
  // s. The server stops last.
  void TearDown() override {
    // Our hang-up: the robot is told through the server, and with --once it then signs out.
    op_.EndSession();
    if (op_.link().QuitSession(true)) RobotSays("session-ended");
    op_.link().Disconnect();
    PumpUntil(&thread_, [&] { return op_.Saw("signedout"); }, 5000);
    EXPECT_EQ(robot_.Finish(10000), 0) << robot_.output();
    server_.Stop();
  }

  // --once makes the robot quit after one session, which TearDown relies on. The start is complete
  // only once the robot prints that it signed in as user 5 in zone 7.
  void StartRobot(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--server", "127.0.0.1", "--port", std::to_string(server_.port()),
                                     "--zone", "demo", "--user", "robot1", "--once",
                                     "--timeout", "30"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(robot_.Start(SIMROBOT_PATH, args, {"SIMROBOT_PASSWORD=beep"}));
    ASSERT_TRUE(robot_.WaitForLine("signedin 7 5")) << robot_.output();
  }

  // Waits for the robot to print a line while our link's thread keeps running.
  bool RobotSays(const std::string& prefix) {
    // The wait pumps thread_ so that our link's messages keep being delivered while we watch the
    // robot's output. It gives up after 20 s.
    return PumpUntil(&thread_, [&] { return robot_.SawLine(prefix); }, 20000);
  }

  // Signs in, knocks, meets the robot and (unless told not to) waits for the data channel to open
  // on our side.
  void Call(bool wait_for_open = true) {
    op_.link().RegisterObserver(&op_);
    std::string digest;
    hash_password("secret", kDefaultPasswordSuffix, &digest);
    op_.link().Start("rs", 0, "demo", "pilot1", digest, GetFileVersion());
    op_.link().Login();
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return op_.Saw("signedin 7 12"); }));
    // The knock is posted to the link as a thread message. It carries the robot's number in
    // heap-allocated TypedMessageData.
    op_.link().PostObserverMessage(THREAD_MESSAGE_KNOCK, 0, new rtc::TypedMessageData<int>(kRobot),
                                   false);
    ASSERT_TRUE(PumpUntil(&thread_, [&] {
      for (const auto& e : op_.events()) {
        // rfind with position 0 matches only at the start of the string, so this is a prefix test.
        if (e.rfind("zs 128", 0) == 0) return true;
      }
      return false;
    }));
    ASSERT_TRUE(op_.link().Rendezvous(kRobot));
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return op_.Saw("rendezvous 5"); }));
    if (!wait_for_open) return;
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return op_.Saw("channel-state 1"); }, 20000))
        << ::testing::PrintToString(op_.events()) << robot_.output();
  }

  // Declared before op_ and robot_, so the thread wrapper outlives every member that uses it.
  rtc::AutoThread thread_;
  devserver::DevServer server_{testing_support::SessionAccounts()};
  Operator op_{&thread_};
  ChildProcess robot_;
};

// By the time our channel opens, both robot video streams have been added. One drive command gets
// one trace back, and the robot prints the command. After our camera re-offer is answered, a
// second drive gets a second trace. No callback may run off the signalling thread, and the robot's
// output must not contain "violation".
TEST_F(RobotSessionTest, DriveIsAnsweredByATraceAndOurReofferIsAnswered) {
  StartRobot({});
  Call();
  EXPECT_TRUE(op_.Saw("add-stream mardolex_video_stream"));
  EXPECT_TRUE(op_.Saw("add-stream mardolex_explore_video_stream"));
  ASSERT_TRUE(RobotSays("data-open")) << robot_.output();

  Json::Value drive(Json::objectValue);
  drive["action"] = "ahead";
  drive["speed"] = 3;
  drive["type"] = "drive";
  ASSERT_TRUE(op_.channel()->Send(webrtc::DataBuffer(Styled(drive))));
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return op_.Saw("data trace"); })) << robot_.output();
  // The robot prints the drive message in the styled layout Styled produced, key order and spacing
  // included.
  ASSERT_TRUE(RobotSays("data {   \"action\" : \"ahead\",   \"speed\" : 3,")) << robot_.output();

  // A camera switch: our offer goes out as "updatedescription" and the robot's answer comes back.
  op_.OfferWithCamera();
  ASSERT_TRUE(RobotSays("updatedescription")) << robot_.output();
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return op_.Saw("relay answerdescription"); }));
  // The channel still carries data after renegotiating.
  ASSERT_TRUE(op_.channel()->Send(webrtc::DataBuffer(Styled(drive))));
  ASSERT_TRUE(PumpUntil(&thread_, [&] {
    int traces = 0;
    // The first trace is already in the list, so the new one is confirmed by counting two.
    for (const auto& e : op_.events()) traces += e == "data trace";
    return traces >= 2;
  }));
  EXPECT_FALSE(op_.off_thread());
  EXPECT_EQ(robot_.output().find("violation"), std::string::npos) << robot_.output();
}

// Started with "--mode reoffer-hand", the robot re-offers after the call opens and adds its hand
// camera stream. Our reply goes out as "answerdescription" because a description was already sent.
TEST_F(RobotSessionTest, RobotReofferAddsItsHandCamera) {
  StartRobot({"--mode", "reoffer-hand"});
  Call();
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return op_.Saw("add-stream mardolex_hand_video_stream"); }))
      << ::testing::PrintToString(op_.events());
  ASSERT_TRUE(RobotSays("answerdescription")) << robot_.output() << ::testing::PrintToString(op_.events());
  EXPECT_FALSE(op_.off_thread());
  EXPECT_EQ(robot_.output().find("violation"), std::string::npos) << robot_.output();
}

// With "--mode exit", the robot leaves through a relayed "exit" packet. That ends our session, and
// the robot then signs out.
TEST_F(RobotSessionTest, RobotExitEndsTheSession) {
  StartRobot({"--mode", "exit"});
  // The robot leaves as soon as its end of the channel opens, which may be before ours does.
  Call(false);
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return op_.Saw("session-ended"); }))
      << ::testing::PrintToString(op_.events()) << robot_.output();
  EXPECT_TRUE(op_.Saw("relay exit"));
  ASSERT_TRUE(RobotSays("signedout")) << robot_.output();
}

}  // namespace
