// The robot protocol both ways, who may speak it, the signalling texts, the channel label, the
// camera choice and the explore camera's calibration record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "rtc/base/logging.h"
#include "src/common/statuscodes.h"
#include "tests/controller/harness.h"

namespace fakes {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The fixture adds nothing to ConductorHarness; it only names the robot-protocol group.
class RobotProtocolTest : public ConductorHarness {};

// ---------------------------------------------------------------------------------------------
// What the operator writes

struct CommandCase {
  // Initializer order: kind, action, then two values. Drive actions write them as speed, or as
  // angle and distance; media actions write the fourth value as the parameter.
  RobotCommand command;
  const char* text;  // empty: dropped
};

// Keys come out sorted, with three-space indent and a trailing newline. Stop, backward, gearup and
// geardown drop the speed, while open, active and close drop the parameter. Any unknown kind or
// action yields an empty text.
TEST(RobotCommandText, EveryActionIsWrittenExactlyOrDropped) {
  const CommandCase cases[] = {
      {{0, DRIVE_AHEAD, 3, 0},
       "{\n   \"action\" : \"ahead\",\n   \"speed\" : 3,\n   \"type\" : \"drive\"\n}\n"},
      {{0, DRIVE_LEFT, 2, 9},
       "{\n   \"action\" : \"left\",\n   \"speed\" : 2,\n   \"type\" : \"drive\"\n}\n"},
      {{0, DRIVE_RIGHT, 65535, 0},
       "{\n   \"action\" : \"right\",\n   \"speed\" : 65535,\n   \"type\" : \"drive\"\n}\n"},
      {{0, DRIVE_STOP, 5, 5}, "{\n   \"action\" : \"stop\",\n   \"type\" : \"drive\"\n}\n"},
      {{0, DRIVE_BACKWARD, 5, 5}, "{\n   \"action\" : \"backward\",\n   \"type\" : \"drive\"\n}\n"},
      {{0, DRIVE_GEARUP, 1, 0}, "{\n   \"action\" : \"gearup\",\n   \"type\" : \"drive\"\n}\n"},
      {{0, DRIVE_GEARDOWN, 1, 0}, "{\n   \"action\" : \"geardown\",\n   \"type\" : \"drive\"\n}\n"},
      {{0, DRIVE_MOVELEFT, 30, 120},
       "{\n   \"action\" : \"moveleft\",\n   \"angle\" : 30,\n   \"distance\" : 120,\n   \"type\" "
       ": \"drive\"\n}\n"},
      {{0, DRIVE_MOVERIGHT, 0, 7},
       "{\n   \"action\" : \"moveright\",\n   \"angle\" : 0,\n   \"distance\" : 7,\n   \"type\" : "
       "\"drive\"\n}\n"},
      {{DEVICE_SPEAKER, MEDIA_RING, 1, 40},
       "{\n   \"action\" : \"ring\",\n   \"device\" : \"speaker\",\n   \"parameter\" : 40,\n   "
       "\"type\" : \"media\"\n}\n"},
      {{DEVICE_MICROPHONE, MEDIA_INCREASE, 0, 3},
       "{\n   \"action\" : \"increase\",\n   \"device\" : \"microphone\",\n   \"parameter\" : 3,\n "
       "  \"type\" : \"media\"\n}\n"},
      {{DEVICE_MONITOR, MEDIA_DECREASE, 0, 0},
       "{\n   \"action\" : \"decrease\",\n   \"device\" : \"monitor\",\n   \"parameter\" : 0,\n   "
       "\"type\" : \"media\"\n}\n"},
      {{DEVICE_MAINCAPS, MEDIA_OPEN, 4, 4},
       "{\n   \"action\" : \"open\",\n   \"device\" : \"maincaps\",\n   \"type\" : \"media\"\n}\n"},
      {{DEVICE_BATTARY, MEDIA_ACTIVE, 0, 0},
       "{\n   \"action\" : \"active\",\n   \"device\" : \"battary\",\n   \"type\" : "
       "\"media\"\n}\n"},
      {{DEVICE_HANDCAPS, MEDIA_CLOSE, 0, 0},
       "{\n   \"action\" : \"close\",\n   \"device\" : \"handcaps\",\n   \"type\" : "
       "\"media\"\n}\n"},
      {{9, 0, 0, 0}, ""},
      {{0, 9, 0, 0}, ""},
      {{DEVICE_SPEAKER, 8, 0, 0}, ""},
      {{255, 255, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Conductor::WriteRobotCommand(c.command), c.text)
        << int{c.command.kind} << "/" << int{c.command.action};
  }
}

// A command goes out only with a session and an open channel. Before either, and while the channel
// is still connecting, it is dropped. The unknown media action 8 writes empty text and sends
// nothing, so exactly one text arrives.
TEST_F(RobotProtocolTest, CommandsGoOverTheOpenChannelOnlyInASession) {
  RobotCommand ahead{0, DRIVE_AHEAD, 3, 0};
  conductor->SendRobotCommand(ahead);  // no session: nothing to send on
  StartSession();
  OfferChannel();
  conductor->SendRobotCommand(ahead);  // connecting: dropped
  channel->SetState(webrtc::DataChannelInterface::kOpen);
  conductor->SendRobotCommand(ahead);
  conductor->SendRobotCommand(RobotCommand{DEVICE_SPEAKER, 8, 0, 0});
  EXPECT_THAT(channel->Sent(), ElementsAre(Conductor::WriteRobotCommand(ahead)));
}

TEST_F(RobotProtocolTest, OpeningTheHandCameraWithdrawsOursAndClosingItOffersItAgain) {
  StartSession();
  OpenChannel();
  conductor->SendRobotCommand(RobotCommand{DEVICE_HANDCAPS, MEDIA_OPEN, 0, 0});
  // Withdrawing our video is delayed: after Advance(4) nothing has happened, and one more step
  // removes the stream and posts ui:34 with a track.
  Advance(4);
  EXPECT_THAT(journal.With("pc:"), IsEmpty());
  Advance(1);
  EXPECT_THAT(journal.With("pc:"), ElementsAre("pc:remove mardolex_video_stream"));
  EXPECT_THAT(journal.With("ui:34"), ElementsAre("ui:34 track"));
  journal.Clear();
  // Closing the hand camera restores the stream after Advance(5), and the window hears ui:23 and
  // then ui:33.
  conductor->SendRobotCommand(RobotCommand{DEVICE_HANDCAPS, MEDIA_CLOSE, 0, 0});
  Advance(5);
  EXPECT_THAT(journal.With("pc:"), ElementsAre("pc:add mardolex_video_stream"));
  EXPECT_THAT(journal.With("ui:"), ElementsAre("ui:23", "ui:33 track"));
}

TEST_F(RobotProtocolTest, VoiceLocateSwitchFromTheWindow) {
  StartSession();
  OpenChannel();
  // Of the three posts, the channel carries only the 0 and the 1, in order. The 5 sends nothing,
  // and the switch is left open.
  conductor->PostControllerMessage(THREAD_MESSAGE_VOICE_LOCATE, 0,
                                   new rtc::TypedMessageData<int>(5), true);
  conductor->PostControllerMessage(THREAD_MESSAGE_VOICE_LOCATE, 0,
                                   new rtc::TypedMessageData<int>(0), true);
  conductor->PostControllerMessage(THREAD_MESSAGE_VOICE_LOCATE, 0,
                                   new rtc::TypedMessageData<int>(1), false);
  Process();
  EXPECT_THAT(channel->Sent(),
              ElementsAre("{\n   \"open\" : \"0\",\n   \"type\" : \"voiceLocateOpen\"\n}\n",
                          "{\n   \"open\" : \"1\",\n   \"type\" : \"voiceLocateOpen\"\n}\n"));
  EXPECT_TRUE(conductor->voice_locate_open());
}

// ---------------------------------------------------------------------------------------------
// What the robot writes

struct IncomingCase {
  const char* text;
  std::vector<std::string> window;  // the window messages it leads to
};

TEST_F(RobotProtocolTest, EveryRobotMessageBecomesItsWindowMessage) {
  StartSession();
  OpenChannel();
  // For trace, a stop puts the obstruction in the third place and ignores the speed, while ahead
  // puts the speed there. Number fields also accept digit strings, and an unknown action becomes
  // 255. A missing action, a value outside 0..65535 or a non-number drops the message.
  const IncomingCase cases[] = {
      {R"({"type":"trace","action":"stop","obstruction":1,"speed":9})", {"ui:11 0,0,1,0"}},
      {R"({"type":"trace","action":"ahead","speed":"4"})", {"ui:11 0,3,4,0"}},
      {R"({"type":"trace","action":"fly","speed":2})", {"ui:11 0,255,2,0"}},
      {R"({"type":"trace","action":"left"})", {"ui:11 0,1,0,0"}},
      {R"({"type":"trace","speed":2})", {}},
      {R"({"type":"trace","action":"ahead","speed":70000})", {}},
      {R"({"type":"trace","action":"ahead","speed":-1})", {}},
      {R"({"type":"trace","action":"stop","obstruction":"many"})", {}},
      {R"({"type":"notify","device":"battary","action":"active","energy":80,"charging":"yes"})",
       {"ui:46 1,80"}},
      {R"({"type":"notify","device":"battary","action":"active","energy":"15","charging":"no"})",
       {"ui:46 0,15"}},
      {R"({"type":"notify","device":"battary","action":"active","energy":65536})", {}},
      {R"({"type":"notify","device":"maincaps","action":"open","parameter":5})", {"ui:11 1,1,0,5"}},
      {R"({"type":"notify","device":"x","action":"y"})", {"ui:11 255,255,0,0"}},
      {R"({"type":"notify","device":"speaker"})", {}},
      {R"({"type":"notify","action":"open"})", {}},
      {R"({"type":"notify","device":"speaker","action":"ring","parameter":65536})", {}},
      {R"({"type":"voiceLocateOpen","open":"1"})", {"ui:63 1"}},
      {R"({"type":"voiceLocateOpen","open":1})", {"ui:63 1"}},
      {R"({"type":"voiceLocateOpen","open":"true"})", {"ui:63 0"}},
      {R"({"type":"voiceLocateOpen"})", {"ui:63 0"}},
      {R"({"type":"media","action":"open"})", {}},
      {R"({"type":"drive","action":"ahead","speed":1})", {}},
      {R"({"type":"OFFER"})", {}},
      {R"({"type":""})", {}},
      {R"({"kind":"trace"})", {}},
      {R"(["trace"])", {}},
      {"trace", {}},
  };
  // Battery notifies map charging "yes" to 1. An unknown device and action become 255,255, but a
  // missing one drops the message. voiceLocateOpen is 1 only for "1" or 1. Other types,
  // non-objects and non-JSON produce nothing.
  for (const auto& c : cases) {
    journal.Clear();
    conductor->OnPilotMessage(kRobot, c.text);
    Process();
    EXPECT_EQ(journal.With("ui:"), c.window) << c.text;
  }
  // None of these messages, malformed ones included, ends the session.
  EXPECT_EQ(conductor->session_robot_id(), kRobot);
}

TEST_F(RobotProtocolTest, TheSameMessagesArriveOverTheChannel) {
  StartSession();
  OpenChannel();
  // Channel messages are read like pilot messages and give the same window messages in arrival
  // order.
  channel->Receive(R"({"type":"trace","action":"stop","obstruction":1})");
  channel->Receive(
      R"({"type":"notify","device":"battary","action":"active","energy":80,"charging":"yes"})");
  Process();
  EXPECT_THAT(journal.With("ui:"), ElementsAre("ui:11 0,0,1,0", "ui:46 1,80"));
}

TEST_F(RobotProtocolTest, PingsAreAnsweredOverTheChannelWhicheverWayTheyCame) {
  StartSession();
  OpenChannel();
  // The count is echoed back, or 0 when it is missing. Both replies go over the channel, even the
  // one for the ping that came through the pilot link.
  conductor->OnPilotMessage(kRobot, R"({"type":"ping","count":7})");
  channel->Receive(R"({"type":"ping"})");
  Process();
  EXPECT_THAT(channel->Sent(), ElementsAre("{\n   \"count\" : 7,\n   \"type\" : \"ping\"\n}\n",
                                           "{\n   \"count\" : 0,\n   \"type\" : \"ping\"\n}\n"));
}

TEST_F(RobotProtocolTest, StreamNotificationsMoveOurCameraOnlyForTheMainVideo) {
  StartSession();
  OpenChannel();
  // Only the main video stream id moves our camera, and the "other" id is ignored. Each move
  // completes within Advance(5), the same delay as for the hand camera.
  conductor->OnPilotMessage(kRobot, R"({"type":"notifyRemoteRemoveStream","streamId":"other"})");
  conductor->OnPilotMessage(
      kRobot, R"({"type":"notifyRemoteRemoveStream","streamId":"mardolex_video_stream"})");
  Advance(5);
  conductor->OnPilotMessage(
      kRobot, R"({"type":"notifyRemoteAddStream","streamId":"mardolex_video_stream"})");
  Advance(5);
  EXPECT_THAT(journal.With("pc:"),
              ElementsAre("pc:remove mardolex_video_stream", "pc:add mardolex_video_stream"));
}

// ---------------------------------------------------------------------------------------------
// Who may speak

TEST_F(RobotProtocolTest, OnlyTheSessionsRobotIsHeard) {
  StartSession();
  OpenChannel();
  // Every message type from any id but the session's robot is dropped, the offer included. There
  // is no journal line, nothing on the channel and no session change, even after Advance(10) lets
  // delayed steps run.
  const int stranger = kRobot + 1;
  const char* messages[] = {
      R"({"type":"trace","action":"stop","obstruction":1})",
      R"({"type":"notify","device":"battary","action":"active","energy":80})",
      R"({"type":"ping","count":1})",
      R"({"type":"voiceLocateOpen","open":"1"})",
      R"({"type":"notifyRemoteRemoveStream","streamId":"mardolex_video_stream"})",
      R"({"type":"candidate","sdpMid":"audio","sdpMLineIndex":0,"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host generation 0"})",
      R"({"type":"answer","sdp":"v=0\r\n"})",
      R"({"type":"updatedescription","sdp":"v=0\r\n"})",
      R"({"type":"exit"})",
  };
  for (const char* m : messages) conductor->OnPilotMessage(stranger, m);
  conductor->OnPilotMessage(stranger, OfferJson());
  Advance(10);
  EXPECT_THAT(journal.Lines(), IsEmpty());
  EXPECT_THAT(channel->Sent(), IsEmpty());
  EXPECT_EQ(conductor->session_robot_id(), kRobot);
}

TEST_F(RobotProtocolTest, OnlyTheRobotMetAtTheRendezvousMayOpenASession) {
  SignIn();
  link->AddRobot(kRobot);
  // CallRobot records kRobot as the robot met at the rendezvous, so an offer from any other id
  // creates no factory objects.
  ASSERT_TRUE(conductor->CallRobot(kRobot));
  journal.Clear();
  conductor->OnPilotMessage(kRobot + 1, OfferJson());
  Process();
  EXPECT_FALSE(conductor->has_peer_connection());
  EXPECT_THAT(journal.With("factory:"), IsEmpty());
  conductor->OnPilotMessage(kRobot, OfferJson());
  Process();
  EXPECT_TRUE(conductor->has_peer_connection());
  // Accepting an offer adds our audio stream, sets the remote offer and asks for an answer, in
  // that order.
  EXPECT_THAT(journal.With("pc:"), ElementsAre("pc:add mardolex_audio_stream",
                                               "pc:set-remote offer", "pc:create-answer"));
  EXPECT_THAT(journal.With("ui:61"), ElementsAre("ui:61 9"));
}

TEST_F(RobotProtocolTest, AnOfferAfterTheLinkLostTheRendezvousLeavesTheSessionToBeHungUp) {
  StartSession();
  link->RefuseRendezvous();
  // With the rendezvous refused, the offer does nothing to the peer connection, yet the session
  // stays bound to kRobot until it is hung up.
  conductor->OnPilotMessage(kRobot, OfferJson());
  Process();
  EXPECT_EQ(conductor->session_robot_id(), kRobot);
  EXPECT_THAT(journal.With("pc:"), IsEmpty());
  // Hanging up removes the peer connection and brings the journal's live count to 0.
  conductor->DisconnectPilot(true);
  Process();
  EXPECT_FALSE(conductor->has_peer_connection());
  EXPECT_EQ(journal.live, 0);
}

TEST_F(RobotProtocolTest, OutsideASessionRobotMessagesAreRefused) {
  SignIn();
  journal.Clear();
  // Without a session, even an exit, or an offer with no rendezvous, leaves no trace and no
  // session robot.
  conductor->OnPilotMessage(kRobot, R"({"type":"trace","action":"stop","obstruction":1})");
  conductor->OnPilotMessage(kRobot, R"({"type":"exit"})");
  conductor->OnPilotMessage(kRobot, OfferJson());  // no rendezvous: nothing opens
  Process();
  EXPECT_THAT(journal.Lines(), IsEmpty());
  EXPECT_EQ(conductor->session_robot_id(), 0);
}

// ---------------------------------------------------------------------------------------------
// Signalling texts

class LogCapture : public rtc::LogSink {
 public:
  // The sink is registered at info level for the object's lifetime and removed in the destructor,
  // so it is never called once destroyed.
  LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& line) override {
    // Lines may arrive from whichever thread logs; the mutex orders these appends against text().
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += line;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

TEST_F(RobotProtocolTest, OurDescriptionsGoOutUnderTheirTypesWithSecretsOutOfTheLog) {
  StartSession();
  LogCapture log;
  const std::string sdp =
      "v=0\r\na=ice-pwd:SeCrEtIcEpAsSwOrD0123456\r\n"
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e|2^20\r\n";
  // The conductor is its own description observer; each OnSuccess call hands it a description as
  // if one had just been created.
  auto* cdo = static_cast<webrtc::CreateSessionDescriptionObserver*>(conductor.get());
  cdo->OnSuccess(new FakeDescription("answer", sdp));
  cdo->OnSuccess(new FakeDescription("offer", sdp));
  cdo->OnSuccess(new FakeDescription("answer", sdp));
  std::vector<std::string> types;
  for (const auto& line : journal.With("link:pilot ")) {
    Json::Value json;
    // substr(11) skips the 11-character "link:pilot " prefix, leaving the JSON.
    ASSERT_TRUE(rtc::ParseJson(line.substr(11), &json));
    types.push_back(json["type"].asString());
    EXPECT_EQ(json["sdp"].asString(), sdp) << "the robot gets the description unchanged";
  }
  // The first answer goes out as "answer", a later offer as "updatedescription" and a later answer
  // as "answerdescription", and each is also set locally.
  EXPECT_THAT(types, ElementsAre("answer", "updatedescription", "answerdescription"));
  EXPECT_THAT(journal.With("pc:set-local"),
              ElementsAre("pc:set-local answer", "pc:set-local offer", "pc:set-local answer"));
  // The description is logged under pilot:answer-sdp, but with the ICE password and the crypto key
  // masked.
  EXPECT_THAT(log.text(), HasSubstr("pilot:answer-sdp"));
  EXPECT_THAT(log.text(), Not(HasSubstr("SeCrEtIcEpAsSwOrD")));
  EXPECT_THAT(log.text(), Not(HasSubstr("AQIDBAUGBwgJ")));
}

TEST(SdpMasking, KeysAndPasswordsAreMaskedAndTheRestKept) {
  // An ice-pwd value is masked to the end of its line, and the ufrag stays.
  EXPECT_EQ(MaskSdpSecrets("a=ice-pwd:abc\r\na=ice-ufrag:u\r\n"),
            "a=ice-pwd:***\r\na=ice-ufrag:u\r\n");
  // An inline key is masked only up to '|', so the parts after it survive. Several inline keys on
  // one line are each masked, and a password at the very end of the text, with no newline, is
  // masked as well.
  EXPECT_EQ(MaskSdpSecrets("a=crypto:0 AES_CM_128_HMAC_SHA1_32 inline:KEY|2^31|1:1\n"),
            "a=crypto:0 AES_CM_128_HMAC_SHA1_32 inline:***|2^31|1:1\n");
  EXPECT_EQ(MaskSdpSecrets("a=crypto:1 X inline:K1 inline:K2"),
            "a=crypto:1 X inline:*** inline:***");
  EXPECT_EQ(MaskSdpSecrets("a=ice-pwd:last"), "a=ice-pwd:***");
  EXPECT_EQ(MaskSdpSecrets("v=0\r\nm=audio 1 RTP/SAVPF 111\r\n"),
            "v=0\r\nm=audio 1 RTP/SAVPF 111\r\n");
}

TEST_F(RobotProtocolTest, CandidatesBothWays) {
  StartSession();
  FakeCandidate ours("candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host generation 0");
  // Our candidate goes to the robot as JSON with sdpMid "audio" and sdpMLineIndex 0. The empty one
  // is not sent, so only one pilot line appears.
  static_cast<webrtc::PeerConnectionObserver*>(conductor.get())->OnIceCandidate(&ours);
  FakeCandidate broken("");
  static_cast<webrtc::PeerConnectionObserver*>(conductor.get())->OnIceCandidate(&broken);
  ASSERT_EQ(journal.With("link:pilot").size(), 1u);
  EXPECT_EQ(journal.With("link:pilot")[0],
            "link:pilot {\n   \"candidate\" : \"candidate:1 1 udp 2122260223 127.0.0.1 40000 typ "
            "host generation 0\",\n   \"sdpMLineIndex\" : 0,\n   \"sdpMid\" : \"audio\",\n   "
            "\"type\" : \"candidate\"\n}\n");

  journal.Clear();
  // Only the first of the three incoming candidates is applied: the second lacks sdpMLineIndex,
  // and the third does not parse as a candidate.
  conductor->OnPilotMessage(
      kRobot,
      R"({"type":"candidate","sdpMid":"audio","sdpMLineIndex":0,"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host generation 0"})");
  conductor->OnPilotMessage(
      kRobot,
      R"({"type":"candidate","sdpMid":"audio","candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host generation 0"})");
  conductor->OnPilotMessage(
      kRobot, R"({"type":"candidate","sdpMid":"audio","sdpMLineIndex":0,"candidate":"nonsense"})");
  EXPECT_THAT(journal.Lines(), ElementsAre("pc:candidate audio"));
}

TEST_F(RobotProtocolTest, ACameraSwitchReoffersAsUpdateDescriptionAndAppliesTheAnswer) {
  // With two cameras the session starts on the greater id, so a switch moves to pid_0001.
  cricket::DeviceManagerFactory::SetSyntheticCameraCount(2);
  StartSession();
  auto* cdo = static_cast<webrtc::CreateSessionDescriptionObserver*>(conductor.get());
  cdo->OnSuccess(new FakeDescription("answer", "v=0\r\n"));
  journal.Clear();
  conductor->SwitchCamera();
  // Together the three advances let the remove, the add with the new source and the new offer
  // happen, in that order.
  Advance(0);
  Advance(10);
  Advance(50);
  EXPECT_THAT(journal.With("pc:"), ElementsAre("pc:remove mardolex_video_stream",
                                               "pc:add mardolex_video_stream", "pc:create-offer"));
  EXPECT_THAT(journal.With("factory:video-source"),
              ElementsAre("factory:video-source synthetic#vid_feed&pid_0001"));
  cdo->OnSuccess(new FakeDescription("offer", "v=0\r\n"));
  // A renegotiation offer goes out as updatedescription, and the robot's answerdescription is
  // applied as the remote answer.
  EXPECT_THAT(journal.With("link:pilot")[0], HasSubstr("\"type\" : \"updatedescription\""));
  journal.Clear();
  conductor->OnPilotMessage(kRobot, OfferJson("answerdescription"));
  EXPECT_THAT(journal.Lines(), ElementsAre("pc:set-remote answer"));
}

// ---------------------------------------------------------------------------------------------
// The channel label

TEST_F(RobotProtocolTest, OnlyTheExactLabelIsAccepted) {
  // The label is data_channel_ followed by the three numbers as signed decimals, joined by
  // underscores.
  EXPECT_EQ(Conductor::DataChannelLabel(7, 3, 9), "data_channel_7_3_9");
  EXPECT_EQ(Conductor::DataChannelLabel(-1, 65535, 0), "data_channel_-1_65535_0");
  StartSession();
  // Near misses are refused: a trailing space or newline, a changed case, an extra or missing
  // digit, and the numbers in another order.
  for (const char* label : {"data_channel_7_3_9 ", "Data_channel_7_3_9", "data_channel_7_3_90",
                            "data_channel_7_3_", "data_channel_3_7_9", "data_channel_7_3_9\n"}) {
    OfferChannel(label);
    EXPECT_FALSE(conductor->has_data_channel()) << label;
  }
  OfferChannel("data_channel_7_3_9");
  EXPECT_TRUE(conductor->has_data_channel());
}

// ---------------------------------------------------------------------------------------------
// Camera choice

TEST(CameraSelectionTest, Matching) {
  // Mode 1 looks for the trimmed, lower-cased filters in the lower-cased device id, and an empty
  // second filter matches any id. An empty first filter turns mode 1 into 0, which chooses
  // nothing. Mode 2 takes any non-empty id.
  struct Row {
    int mode;
    const char* first;
    const char* second;
    const char* device;
    bool chosen;
  } rows[] = {
      {1, " VID_046D ", "PID_0825", "/dev/video0#VID_046D&PID_0825", true},
      {1, "vid_046d", "", "/dev/video0#vid_046d&pid_0001", true},
      {1, "vid_046d", "pid_0825", "/dev/video0#vid_046d&pid_0001", false},
      {1, "", "pid_0825", "/dev/video0#vid_046d&pid_0825", false},  // becomes mode 0
      {2, "anydevice", "", "/dev/video3", true},
      {2, "anydevice", "", "", false},
      {0, "n.p.f.", "", "/dev/video0", false},
  };
  for (const Row& row : rows) {
    CameraSelection camera;
    camera.Configure(row.mode, row.first, row.second);
    EXPECT_EQ(camera.TryChoose(row.device), row.chosen) << row.device;
    EXPECT_EQ(camera.IsChosen(), row.chosen);
    if (row.chosen) {
      EXPECT_EQ(camera.chosen_id(), row.device) << "the id keeps its case";
    }
  }
  CameraSelection camera;
  // Configure trims and lower-cases the filters; a later Configure with an empty first filter
  // changes only the mode.
  camera.Configure(1, " Vid_1 ", " PID_2 ");
  EXPECT_EQ(camera.first_filter(), "vid_1");
  EXPECT_EQ(camera.second_filter(), "pid_2");
  camera.Configure(1, "", "x");
  EXPECT_EQ(camera.mode(), 0);
  EXPECT_EQ(camera.first_filter(), "vid_1") << "the filters stay as they were";
}

TEST_F(RobotProtocolTest, SwitchingWalksTheDevicesFromTheGreatestIdAndWraps) {
  // With three cameras the session starts on the greatest id. Each switch steps to the next
  // smaller id, wrapping from the smallest back to the greatest.
  cricket::DeviceManagerFactory::SetSyntheticCameraCount(3);
  StartSession();
  EXPECT_EQ(conductor->camera().chosen_id(), "synthetic#vid_feed&pid_0003");
  std::vector<std::string> chosen;
  for (int i = 0; i < 3; ++i) {
    conductor->SwitchCamera();
    // The new choice is made by Advance(0); the later advances finish the renegotiation before the
    // next switch.
    Advance(0);
    chosen.push_back(conductor->camera().chosen_id());
    Advance(10);
    Advance(50);
  }
  EXPECT_THAT(chosen, ElementsAre("synthetic#vid_feed&pid_0002", "synthetic#vid_feed&pid_0001",
                                  "synthetic#vid_feed&pid_0003"));
}

TEST_F(RobotProtocolTest, AFilterThatMatchesOnlyASmallerIdChoosesNothingUntilASwitch) {
  cricket::DeviceManagerFactory::SetSyntheticCameraCount(2);
  // The filters match only pid_0001, the smaller of the two ids, so Init chooses nothing even
  // though the count is 2; ui:47 carries that count.
  conductor->Init({"VID_FEED", "pid_0001"}, nullptr, &zones);
  Process();
  EXPECT_FALSE(conductor->camera().IsChosen());
  EXPECT_EQ(conductor->camera_count(), 2);
  EXPECT_THAT(journal.With("ui:"), ElementsAre("ui:41 768/3", "ui:47 2"));
}

TEST_F(RobotProtocolTest, RefreshingPostsTheCountOnlyWhenItChanged) {
  cricket::DeviceManagerFactory::SetSyntheticCameraCount(2);
  conductor->Init({"anydevice", ""}, nullptr, &zones);
  Process();
  journal.Clear();
  // Refreshing is delayed, and Advance(2000) lets it run. An unchanged count posts nothing, and
  // two refreshes in a row give a single enumeration whose new count, 3, is posted once.
  conductor->RefreshVideoDevices();
  Advance(2000);
  EXPECT_THAT(journal.Lines(), IsEmpty());
  cricket::DeviceManagerFactory::SetSyntheticCameraCount(3);
  conductor->RefreshVideoDevices();
  conductor->RefreshVideoDevices();  // drops the pending one
  Advance(2000);
  EXPECT_THAT(journal.Lines(), ElementsAre("ui:47 3"));
  // Every device gone: the enumeration fails and the count and choice stay.
  cricket::DeviceManagerFactory::SetSyntheticCameraCount(0);
  conductor->RefreshVideoDevices();
  Advance(2000);
  EXPECT_EQ(conductor->camera_count(), 3);
  EXPECT_TRUE(conductor->camera().IsChosen());
}

// The chosen camera unplugged in a session: the next enumeration takes the one left, the window
// hears the new count, and the session goes on.
TEST_F(RobotProtocolTest, TheChosenCameraUnpluggedDuringASessionGivesWayToTheOneLeft) {
  cricket::DeviceManagerFactory::SetSyntheticCameraCount(2);
  StartSession();
  // Of two cameras, the session starts on the greater.
  ASSERT_EQ(conductor->camera().chosen_id(), "synthetic#vid_feed&pid_0002");
  cricket::DeviceManagerFactory::SetSyntheticCameraCount(1);
  conductor->RefreshVideoDevices();
  // After the refresh the chosen id no longer exists, so the remaining pid_0001 is taken; the peer
  // connection and the session robot are unchanged.
  Advance(2000);
  EXPECT_EQ(conductor->camera().chosen_id(), "synthetic#vid_feed&pid_0001");
  EXPECT_EQ(conductor->camera_count(), 1);
  EXPECT_THAT(journal.With("ui:47"), ElementsAre("ui:47 1"));
  EXPECT_TRUE(conductor->has_peer_connection());
  EXPECT_EQ(conductor->session_robot_id(), kRobot);
  // A switch now walks the one camera there is.
  conductor->SwitchCamera();
  Advance(0);
  Advance(10);
  Advance(50);
  EXPECT_EQ(conductor->camera().chosen_id(), "synthetic#vid_feed&pid_0001");
  EXPECT_THAT(journal.With("factory:video-source"),
              ElementsAre("factory:video-source synthetic#vid_feed&pid_0001"));
}

TEST_F(RobotProtocolTest, AnOfferWithoutAnyCameraTellsTheWindow) {
  // With no camera at all the offer is still handled, but it posts ui:58.
  cricket::DeviceManagerFactory::SetSyntheticCameraCount(0);
  StartSession();
  EXPECT_EQ(conductor->camera_count(), 0);
  conductor->OnPilotMessage(kRobot, OfferJson());
  EXPECT_THAT(journal.With("ui:58"), ElementsAre("ui:58"));
}

// ---------------------------------------------------------------------------------------------
// The explore camera's calibration record

TEST_F(RobotProtocolTest, TheExploreCalibrationIsKeptForTheSessionWhenUsable) {
  StartSession();
  // A record is usable only with version 2, a resolution of exactly two numbers and a maxdistance
  // within 100..1000, with a small tolerance above 1000: 1000.00001 passes, but 1000.1 and 99.9 do
  // not. Non-objects and empty objects are unusable.
  struct Row {
    const char* distconvert;
    bool usable;
  } rows[] = {
      {R"({"version":2,"maxdistance":500,"resolution":[640,480]})", true},
      {R"({"version":2,"maxdistance":100,"resolution":[640,480]})", true},
      {R"({"version":2,"maxdistance":1000,"resolution":[640,480]})", true},
      {R"({"version":2,"maxdistance":1000.00001,"resolution":[640,480]})", true},
      {R"({"version":2,"maxdistance":1000.1,"resolution":[640,480]})", false},
      {R"({"version":2,"maxdistance":99.9,"resolution":[640,480]})", false},
      {R"({"version":1,"maxdistance":500,"resolution":[640,480]})", false},
      {R"({"version":2,"maxdistance":500,"resolution":[640,480,1]})", false},
      {R"({"version":2,"maxdistance":500,"resolution":[640]})", false},
      {R"({"version":2,"maxdistance":500})", false},
      {R"({})", false},
      {R"(7)", false},
  };
  for (const Row& row : rows) {
    conductor->OnPilotMessage(
        kRobot,
        std::string(R"({"type":"notify","device":"explorecaps","action":"join","distconvert":)") +
            row.distconvert + "}");
    // Each notify replaces the stored record, so an unusable row right after a usable one leaves
    // none.
    EXPECT_EQ(conductor->GetDistanceParams() != nullptr, row.usable) << row.distconvert;
  }
  conductor->OnPilotMessage(
      kRobot, R"({"type":"notify","device":"explorecaps","action":"join","distconvert":{"version":2,
      "maxdistance":1000.00001,"resolution":[640,480],"intrinsic":[1,2,3,4],"distortion":[5,6,7,8],
      "matrix":[1,0,0,0,1,0,0,0,1],"translation":[1,2],"corrector_plate":[0.5,0.25,2,"3"]}})");
  // A maxdistance just over 1000 is stored as exactly 1000.0, and the string "3" in
  // corrector_plate is read as the number 3.
  const DistanceParams* p = conductor->GetDistanceParams();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->maxdistance, 1000.0);
  EXPECT_EQ(p->intrinsic[3], 4);
  EXPECT_EQ(p->distortion[0], 5);
  EXPECT_EQ(p->matrix[8], 1);
  EXPECT_EQ(p->translation[0], 0) << "two numbers where three belong leave it zero";
  EXPECT_EQ(p->corrector_plate[3], 3);
  // Hanging up drops the record along with the session.
  conductor->DisconnectPilot(true);
  Process();
  EXPECT_EQ(conductor->GetDistanceParams(), nullptr);
}

}  // namespace
}  // namespace fakes
