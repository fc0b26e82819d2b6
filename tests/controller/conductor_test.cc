// The controller's life: hang-up paths, the set-up time limit, the watchdog and state handler,
// the heartbeat, the server bodies, and who frees what the window is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "src/common/statuscodes.h"
#include "tests/controller/harness.h"

namespace fakes {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests that drive a Conductor built by ConductorHarness through its callbacks and posted
// controller messages, then read back what it did from a shared journal: lines from the fake
// server link start with "link:", lines from the window start with "ui:", and a live count tracks
// counted objects. Process() runs what is queued for the main thread, while Advance and Ticks move
// fake time, so most tests trigger something, call Process, and then check journal lines and
// conductor accessors. The parameterised suites run one script over each way a session can end or
// stall.
class ConductorTest : public ConductorHarness {};

// ---------------------------------------------------------------------------------------------
// Hang-up paths

struct HangUpCase {
  // Becomes the test's name suffix through the generator lambda at the end of the instantiation.
  const char* name;
  // Runs once a session has started and its channel is open; it may call Process or Ticks itself
  // before the test's own Process.
  std::function<void(ConductorTest*)> cause;
  const char* quit;    // what the server link is told
  const char* screen;  // the window's screen afterwards
};

// Runs the fixture once for each HangUpCase.
class HangUpTest : public ConductorTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUpTest, EndsTheSessionInOrderAndReleasesEverything) {
  StartSession();
  OpenChannel();
  // Some causes (the watchdog case) need their own Process and tick first, so the Process after
  // this only handles what is still queued.
  GetParam().cause(this);
  Process();

  // Exactly one quit line, with the case's text; a second hang-up from the same cause would add
  // another.
  EXPECT_EQ(journal.With("link:quit"), std::vector<std::string>{GetParam().quit});
  // The four renderer stops go out in this order, all before the screen message.
  const std::vector<std::string> expected = {"ui:34 null", "ui:38", "ui:36", "ui:44",
                                             GetParam().screen};
  // Screens() also holds the screens StartSession produced earlier, so only its tail is compared.
  auto screens = Screens();
  // Any ui:40 line is removed first, so the tail holds only the stop sequence and the final
  // screen, whichever case produced it.
  std::erase_if(screens, [](const std::string& l) { return l == "ui:40"; });
  // Guards the next line, where screens.end() - 5 would step before begin with fewer than five
  // lines.
  ASSERT_GE(screens.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(screens.end() - 5, screens.end()), expected);
  // After the release the session robot id is 0 and no peer connection, factory, channel or local
  // stream is held.
  EXPECT_EQ(conductor->session_robot_id(), 0);
  EXPECT_FALSE(conductor->has_peer_connection());
  EXPECT_FALSE(conductor->has_factory());
  EXPECT_FALSE(conductor->has_data_channel());
  EXPECT_EQ(conductor->local_stream_count(), 0u);
  EXPECT_EQ(channel->state(), webrtc::DataChannelInterface::kClosed);
  // The conductor must have unregistered itself from the channel, so later channel callbacks reach
  // no observer.
  EXPECT_EQ(channel->observer.load(), nullptr);
  // The fixture's own reference would keep the channel counted in live, so it is dropped before
  // the check.
  channel = nullptr;
  EXPECT_EQ(journal.live, 0) << "a stream, track, source, channel, factory or peer connection "
                                "outlived the session";
  // The link must be free again, or the next CallRobot would be refused.
  EXPECT_FALSE(link->busy());
}

// The quit text is "exit" for the operator, the watchdog and a failed description, and "silent"
// for the robot's exit, its disappearance, the server link's sign-out or new sign-in, and Close.
// The screen is ui:21 only after a sign-out.
INSTANTIATE_TEST_SUITE_P(
    Causes, HangUpTest,
    ::testing::Values(
        HangUpCase{"Operator", [](ConductorTest* t) { t->conductor->DisconnectPilot(true); },
                   "link:quit exit", "ui:22"},
        HangUpCase{
            "RobotExit",
            [](ConductorTest* t) { t->conductor->OnPilotMessage(kRobot, R"({"type":"exit"})"); },
            "link:quit silent", "ui:22"},
        HangUpCase{"RobotExitOverTheChannel",
                   [](ConductorTest* t) { t->channel->Receive(R"({"type":"exit"})"); },
                   "link:quit silent", "ui:22"},
        HangUpCase{"ChannelClosedThenWatchdog",
                   [](ConductorTest* t) {
                     // The closed state is delivered through Process, and one more tick lets the
                     // watchdog end the session (see the state-handler tests).
                     t->channel->SetState(webrtc::DataChannelInterface::kClosed);
                     t->Process();
                     t->Ticks(1);
                   },
                   "link:quit exit", "ui:22"},
        HangUpCase{"DescriptionFailed",
                   [](ConductorTest* t) {
                     // The conductor implements several observer interfaces, so the cast picks the
                     // session-description observer whose OnFailure is meant.
                     static_cast<webrtc::CreateSessionDescriptionObserver*>(t->conductor.get())
                         ->OnFailure("boom");
                   },
                   "link:quit exit", "ui:22"},
        HangUpCase{"RobotVanished",
                   [](ConductorTest* t) {
                     // The robot leaves the link's user list first, so that the peer change finds
                     // it gone.
                     t->link->RemoveUser(kRobot);
                     t->conductor->on_peer_change(kRobot);
                   },
                   "link:quit silent", "ui:22"},
        HangUpCase{"SignedOut", [](ConductorTest* t) { t->conductor->on_signedout(); },
                   "link:quit silent", "ui:21"},
        // The link lost the server (a keep-alive time-out, say) and signed in again: the window
        // shows the robot list, and the session must not outlive it.
        HangUpCase{"SignedInAgain",
                   [](ConductorTest* t) { t->conductor->on_signedin(kZone, kUser); },
                   "link:quit silent", "ui:22"},
        HangUpCase{"Close", [](ConductorTest* t) { t->conductor->Close(); }, "link:quit silent",
                   "ui:22"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sign-out must release the session before it shows the login screen, and it must reset the user
// and zone ids.
TEST_F(ConductorTest, ASignOutShowsTheLoginAfterTheSessionIsReleased) {
  StartSession();
  conductor->on_signedout();
  Process();
  // Nothing else may sit between the earlier screen and the stop lines, or between the stop lines
  // and the final login screen.
  EXPECT_THAT(Screens(), ElementsAre("ui:21", "ui:34 null", "ui:38", "ui:36", "ui:44", "ui:21"));
  EXPECT_EQ(conductor->user_id(), 0);
  EXPECT_EQ(conductor->zone_id(), 0);
}

// The server link lost the server during a session and signed in again, while the robot's data
// channel still looked open: the next call must reach the server.
TEST_F(ConductorTest, ACallAfterTheServerEndedASessionGoesOut) {
  // The session is ended by a new sign-in while its channel still looks open.
  StartSession();
  OpenChannel();
  // The link signed in again; the session has to end on the next Process even though nothing
  // closed the channel.
  conductor->on_signedin(kZone, kUser);
  Process();
  EXPECT_FALSE(conductor->has_peer_connection());
  // From here on, the journal shows only the new call.
  journal.Clear();

  // A knock for kRobot is posted first, because a knock answer is taken only for a robot that was
  // knocked.
  conductor->PostControllerMessage(THREAD_MESSAGE_KNOCK, 0, new rtc::TypedMessageData<int>(kRobot),
                                   false);
  Process();
  // The answer names robot 9, the id that the rendezvous line below shows kRobot has.
  conductor->on_zs_message(PACKET_KNOCK_RESULT, R"({"type":"knock","accept":1,"robot":9})");
  ASSERT_THAT(journal.With("ui:62"), ElementsAre("ui:62 1"));
  // This would be refused if the ended session still held the link busy.
  EXPECT_TRUE(conductor->CallRobot(kRobot));
  EXPECT_THAT(journal.With("link:rendezvous"), ElementsAre("link:rendezvous 9"));
  EXPECT_THAT(journal.With("ui:41"), ElementsAre("ui:41 1025/3"));
}

// Close does its link work at once (quit, disconnect, then ui:40), and the session itself is
// released on the next Process.
TEST_F(ConductorTest, CloseHangsUpSilentlyDisconnectsAndWakesTheLoopASecondLater) {
  StartSession();
  conductor->Close();
  EXPECT_THAT(journal.Lines(), ElementsAre("link:quit silent", "link:disconnect", "ui:40"));
  Process();
  EXPECT_FALSE(conductor->has_peer_connection());
}

// A failure reported on another thread must only queue the hang-up; the session stays whole until
// the main thread runs Process.
TEST_F(ConductorTest, ADescriptionFailureOnTheSignallingThreadEndsTheSessionOnTheMainThread) {
  StartSession();
  // A plain std::thread plays the signalling thread.
  std::thread signalling([&] {
    static_cast<webrtc::CreateSessionDescriptionObserver*>(conductor.get())->OnFailure("boom");
  });
  // The thread is joined before the checks, so OnFailure has fully returned when the journal is
  // read.
  signalling.join();
  // Nothing of the session is touched where the failure arrived.
  EXPECT_THAT(journal.Lines(), IsEmpty());
  // The robot id and the peer connection are still in place until Process.
  EXPECT_EQ(conductor->session_robot_id(), kRobot);
  EXPECT_TRUE(conductor->has_peer_connection());
  Process();
  EXPECT_THAT(journal.With("link:quit"), ElementsAre("link:quit exit"));
  EXPECT_FALSE(conductor->has_peer_connection());
}

// With no session, both kinds of hang-up are no-ops: no quit line, no screen.
TEST_F(ConductorTest, HangingUpOutsideASessionDoesNothing) {
  SignIn();
  journal.Clear();
  conductor->DisconnectPilot(true);
  conductor->DisconnectPilot(false);
  Process();
  EXPECT_THAT(journal.Lines(), IsEmpty());
}

// Creating the peer connection fails here, so the release has to handle a factory with no
// connection.
TEST_F(ConductorTest, ASessionThatNeverHadAPeerConnectionIsStillReleased) {
  SignIn();
  link->AddRobot(kRobot);
  // Makes the harness fail the creation of the peer connection.
  fail_peer_connection = true;
  ASSERT_TRUE(conductor->CallRobot(kRobot));
  // The offer triggers the creation of the factory and the connection.
  conductor->OnPilotMessage(kRobot, OfferJson());
  Process();
  // The factory was made, the connection was not: the failed offer hangs up with "exit".
  EXPECT_EQ(journal.Count("ui:41 774/0"), 1);
  EXPECT_EQ(journal.With("link:quit"), std::vector<std::string>{"link:quit exit"});
  EXPECT_EQ(conductor->session_robot_id(), 0);
  EXPECT_FALSE(conductor->has_factory());
  EXPECT_EQ(journal.live, 0);
  EXPECT_FALSE(link->busy());
  // The failed session must leave no state behind that would refuse this call.
  EXPECT_TRUE(conductor->CallRobot(kRobot)) << "the next call must not be refused";
}

// ---------------------------------------------------------------------------------------------
// The set-up time limit

struct SetupCase {
  const char* name;
  // Runs right after a call the conductor accepted, so that the call is left stuck in its own way.
  std::function<void(ConductorTest*)> after_call;
  int session_robot;  // the session's robot while the call hangs
};

// Runs the set-up limit script once for each SetupCase.
class SetupLimitTest : public ConductorTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupLimitTest, AStuckCallEndsAtTheLimitAndTheNextCallGoesThrough) {
  SignIn();
  link->AddRobot(kRobot);
  ASSERT_TRUE(conductor->CallRobot(kRobot));
  GetParam().after_call(this);
  Process();
  journal.Clear();

  // Until the limit, the link stays busy and a second call is refused, which the operator is
  // shown as an error (the window stops waiting for it).
  Advance(kSessionSetupLimitMs - 1);
  // A refused call journals the same ui:41 1025/3 line that an accepted call does, followed by
  // ui:41 269/0.
  EXPECT_FALSE(conductor->CallRobot(kRobot));
  EXPECT_TRUE(link->busy());
  EXPECT_THAT(journal.With("ui:41"), ElementsAre("ui:41 1025/3", "ui:41 269/0"));
  journal.Clear();

  // Only an offer that got past the rendezvous sets the session robot; the refused-rendezvous and
  // no-offer cases leave it at 0.
  EXPECT_EQ(conductor->session_robot_id(), GetParam().session_robot);
  // Reaching the limit exactly produces one ui:41 1028/0 report and one quit line.
  Advance(1);
  EXPECT_EQ(journal.Count("ui:41 1028/0"), 1);
  EXPECT_EQ(journal.With("link:quit").size(), 1u);
  EXPECT_FALSE(link->busy());
  EXPECT_EQ(conductor->session_robot_id(), 0);
  EXPECT_FALSE(conductor->has_peer_connection());
  EXPECT_FALSE(conductor->has_factory());
  EXPECT_EQ(Screens().back(), "ui:22");
  // The wrong-label case offered a channel, and the fixture's reference to it would keep live
  // above 0.
  channel = nullptr;
  EXPECT_EQ(journal.live, 0);
  journal.Clear();
  // After the limit, the same robot can be called at once.
  EXPECT_TRUE(conductor->CallRobot(kRobot));
  EXPECT_EQ(journal.Count("link:rendezvous 9"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, SetupLimitTest,
    ::testing::Values(SetupCase{"RendezvousRefused",
                                [](ConductorTest* t) {
                                  // No rendezvous, so no offer can open a session.
                                  t->link->RefuseRendezvous();
                                  // This offer cannot open a session without the rendezvous, so
                                  // the session robot stays 0.
                                  t->conductor->OnPilotMessage(kRobot, OfferJson());
                                },
                                0},
                      SetupCase{"NoOffer", [](ConductorTest*) {}, 0},
                      SetupCase{"OfferUnparsable",
                                [](ConductorTest* t) {
                                  // The offer sets the session robot, but an unparsable sdp stops
                                  // the set-up there.
                                  t->conductor->OnPilotMessage(
                                      kRobot, R"({"type":"offer","sdp":"garbage"})");
                                },
                                kRobot},
                      SetupCase{"OfferWithoutSdp",
                                [](ConductorTest* t) {
                                  // An offer without an sdp key also sets the session robot and
                                  // then stalls.
                                  t->conductor->OnPilotMessage(kRobot, R"({"type":"offer"})");
                                },
                                kRobot},
                      SetupCase{"WrongChannelLabel",
                                [](ConductorTest* t) {
                                  // Process lets the offer create the peer connection before the
                                  // channel is offered.
                                  t->conductor->OnPilotMessage(kRobot, OfferJson());
                                  t->Process();
                                  // A channel labelled for another robot is ignored, so the set-up
                                  // never completes.
                                  t->OfferChannel(
                                      Conductor::DataChannelLabel(kZone, kUser, kRobot + 1));
                                },
                                kRobot}),
    [](const auto& info) { return std::string(info.param.name); });

// Once a channel is accepted, the set-up limit no longer applies: a full limit's wait brings no
// quit.
TEST_F(ConductorTest, AnAcceptedChannelEndsTheSetUpLimit) {
  StartSession();
  OfferChannel();
  Advance(kSessionSetupLimitMs);
  EXPECT_THAT(journal.With("link:quit"), IsEmpty());
  EXPECT_EQ(conductor->session_robot_id(), kRobot);
}

// A hang-up while the call is still being set up must free the link at once, not at the limit.
TEST_F(ConductorTest, HangingUpDuringTheSetUpFreesTheLinkAtOnce) {
  SignIn();
  link->AddRobot(kRobot);
  ASSERT_TRUE(conductor->CallRobot(kRobot));
  conductor->DisconnectPilot(true);
  Process();
  EXPECT_FALSE(link->busy());
  EXPECT_TRUE(conductor->CallRobot(kRobot));
}

TEST_F(ConductorTest, ACallMadeBeforeTheLastSessionIsReleasedKeepsItsTimeLimit) {
  StartSession();
  conductor->DisconnectPilot(true);  // the release is still queued
  // The new call is accepted while the old session's release is still queued.
  ASSERT_TRUE(conductor->CallRobot(kRobot));
  Process();
  journal.Clear();
  // If the queued release had cancelled the new call's timer, no quit would come here and the link
  // would stay busy.
  Advance(kSessionSetupLimitMs);
  EXPECT_EQ(journal.With("link:quit").size(), 1u);
  EXPECT_FALSE(link->busy());
}

// ---------------------------------------------------------------------------------------------
// Watchdog and state handler

TEST_F(ConductorTest, AChannelThatNeverOpensEndsTheSessionOnTheSixtiethTick) {
  // Offering the channel reports ui:41 1027/3 once; the channel stays connecting and the watchdog
  // counts one per tick.
  StartSession();
  OfferChannel();
  EXPECT_EQ(journal.Count("ui:41 1027/3"), 1);
  // Fifty-nine ticks leave the session alive, with the count at 59.
  Ticks(59);
  EXPECT_EQ(conductor->watchdog_ticks(), 59);
  EXPECT_THAT(journal.With("link:quit"), IsEmpty());
  // The sixtieth tick ends the session and reports ui:41 1028/0.
  Ticks(1);
  EXPECT_THAT(journal.With("link:quit"), ElementsAre("link:quit exit"));
  EXPECT_EQ(journal.Count("ui:41 1028/0"), 1);
  EXPECT_EQ(conductor->session_robot_id(), 0);
  Ticks(3);  // the chain stops with the session
  // The report is not repeated after the session has ended.
  EXPECT_EQ(journal.Count("ui:41 1028/0"), 1);
}

// Once the channel is open, the counter starts only after 30 ticks of silence.
TEST_F(ConductorTest, AnOpenChannelSilentForThirtySecondsEndsThirtyTicksLater) {
  StartSession();
  OpenChannel();
  // Silence under 30 s keeps the counter at zero.
  Ticks(29);
  EXPECT_EQ(conductor->watchdog_ticks(), 0);
  channel->Receive(R"({"type":"media"})");  // activity: the silence starts again
  Ticks(29);
  EXPECT_EQ(conductor->watchdog_ticks(), 0);
  Ticks(1);  // 30 s of silence
  // Thirty ticks of silence make the counter read 1.
  EXPECT_EQ(conductor->watchdog_ticks(), 1);
  // That brings the silence to 58 ticks, and the session is still alive.
  Ticks(28);
  EXPECT_THAT(journal.With("link:quit"), IsEmpty());
  // At 59 ticks of silence, 29 ticks after the counter first read 1, the session ends with one
  // 1028/0 report.
  Ticks(1);
  EXPECT_THAT(journal.With("link:quit"), ElementsAre("link:quit exit"));
  EXPECT_EQ(journal.Count("ui:41 1028/0"), 1);
}

// Closing the channel drops it and reports once, but the session robot stays until the watchdog's
// next tick ends the session.
TEST_F(ConductorTest, ARobotClosingTheChannelIsReportedOnceAndEndedByTheNextTick) {
  StartSession();
  OpenChannel();
  channel->SetState(webrtc::DataChannelInterface::kClosed);
  Process();
  EXPECT_EQ(journal.Count("ui:41 1028/0"), 1);
  EXPECT_FALSE(conductor->has_data_channel());
  EXPECT_EQ(conductor->session_robot_id(), kRobot);
  Ticks(1);
  EXPECT_THAT(journal.With("link:quit"), ElementsAre("link:quit exit"));
  // The tick that ends the session does not report the closed state again.
  EXPECT_EQ(journal.Count("ui:41 1028/0"), 1);
}

// Ticks count while the channel is connecting; the open state resets them and reports ui:41
// 1279/3.
TEST_F(ConductorTest, TheOpenStateIsReportedAndZeroesTheTicks) {
  StartSession();
  OfferChannel();
  Ticks(5);
  EXPECT_EQ(conductor->watchdog_ticks(), 5);
  channel->SetState(webrtc::DataChannelInterface::kOpen);
  Process();
  EXPECT_EQ(conductor->watchdog_ticks(), 0);
  EXPECT_EQ(journal.Count("ui:41 1279/3"), 1);
}

// A channel labelled for another robot is left alone; a second matching channel replaces the
// first.
TEST_F(ConductorTest, AForeignChannelIsIgnoredAndAReplacedOneIsUnregisteredAndClosed) {
  StartSession();
  OfferChannel(Conductor::DataChannelLabel(kZone, kUser, kRobot + 1));
  EXPECT_FALSE(conductor->has_data_channel());
  // No observer is registered on the foreign channel, and no 1027/3 is reported for it.
  EXPECT_EQ(channel->observer.load(), nullptr);
  EXPECT_EQ(journal.Count("ui:41 1027/3"), 0);
  OfferChannel();
  auto first = channel;
  first->SetState(webrtc::DataChannelInterface::kOpen);
  Process();
  // This replaces the open first channel, which must be unregistered and closed.
  OfferChannel();
  EXPECT_EQ(first->observer.load(), nullptr);
  EXPECT_EQ(first->state(), webrtc::DataChannelInterface::kClosed) << "left open at the robot";
  EXPECT_NE(channel->observer.load(), nullptr);
  EXPECT_EQ(channel->state(), webrtc::DataChannelInterface::kConnecting);
  // The same channel handed over again stays as it is.
  static_cast<webrtc::PeerConnectionObserver*>(conductor.get())->OnDataChannel(channel.get());
  Process();
  EXPECT_NE(channel->observer.load(), nullptr);
  EXPECT_EQ(channel->state(), webrtc::DataChannelInterface::kConnecting);
}

// ---------------------------------------------------------------------------------------------
// Heartbeat

TEST_F(ConductorTest, SignInStartsOneHeartbeatChain) {
  // The first SignIn logs in once.
  conductor->SignIn("rs", 7201, "zone", "pilot", "digest");
  Process();
  EXPECT_EQ(journal.Count("link:login"), 1);
  link->socket_alive = true;
  link->socket_connected = true;
  // With the socket alive and connected, a second SignIn neither logs in again nor starts a second
  // tick chain.
  conductor->SignIn("rs", 7201, "zone", "pilot", "digest");
  Process();
  EXPECT_EQ(journal.Count("link:login"), 1);
  // The first tick lies 60000 s ahead.
  Advance(60000 * 1000 - 1);
  EXPECT_THAT(journal.With("link:keepalive"), IsEmpty());
  Advance(1);
  // A single keep-alive at the first tick; two chains would journal two.
  EXPECT_THAT(journal.With("link:keepalive"), ElementsAre("link:keepalive 150 60000"));
}

class HeartbeatIntervalTest : public ConductorTest,
                              public ::testing::WithParamInterface<std::pair<int, std::string>> {};

// The keep-alive's first number is three times the interval, capped at 150; for example, 20 gives
// 60, and 100 would give 300 but gives 150.
TEST_P(HeartbeatIntervalTest, TheOptionBodySetsTheTickAndTheKeepAliveLimits) {
  const int interval = GetParam().first;
  link->socket_connected = true;
  conductor->on_zs_message(PACKET_OPTION,
                           R"({"type":"option","signinterval":)" + std::to_string(interval) + "}");
  EXPECT_EQ(conductor->sign_interval(), interval);
  // No keep-alive before a full interval has passed.
  Advance(interval * 1000 - 1);
  EXPECT_THAT(journal.With("link:keepalive"), IsEmpty());
  Advance(1);
  // One keep-alive at the interval and a second one interval later, so the chain repeats.
  Advance(interval * 1000);
  EXPECT_THAT(journal.With("link:keepalive"), ElementsAre("link:keepalive " + GetParam().second,
                                                          "link:keepalive " + GetParam().second));
}

// The intervals 1 and 299 are accepted; with 0 and 300 rejected in the next test, they mark the
// ends of the accepted range.
INSTANTIATE_TEST_SUITE_P(Intervals, HeartbeatIntervalTest,
                         ::testing::Values(std::make_pair(1, std::string("3 1")),
                                           std::make_pair(20, std::string("60 20")),
                                           std::make_pair(30, std::string("90 30")),
                                           std::make_pair(100, std::string("150 100")),
                                           std::make_pair(299, std::string("150 299"))));

// A body is rejected unless its type is exactly "option" and its signinterval is a number from 1
// to 299; 1e12 is rejected too.
TEST_F(ConductorTest, OptionBodiesOutsideTheRangeOrMalformedAreIgnored) {
  link->socket_connected = true;
  const char* bodies[] = {
      R"({"type":"option","signinterval":0})",
      R"({"type":"option","signinterval":300})",
      R"({"type":"option","signinterval":-5})",
      R"({"type":"option"})",
      R"({"type":"option","signinterval":"x"})",
      R"({"type":"options","signinterval":30})",
      R"({"signinterval":30})",
      "not json",
      R"({"type":"option","signinterval":1e12})",
  };
  for (const char* body : bodies) {
    conductor->on_zs_message(PACKET_OPTION, body);
    // Each rejected body leaves the interval at its default.
    EXPECT_EQ(conductor->sign_interval(), kDefaultSignInterval) << body;
  }
  // Within 300 s, no rejected body has started a tick chain that sends keep-alives.
  Advance(300 * 1000);
  EXPECT_THAT(journal.With("link:keepalive"), IsEmpty());
}

// The option body starts the chain even without a connected socket; each tick sends only when the
// socket is connected.
TEST_F(ConductorTest, TheHeartbeatSkipsTheKeepAliveWithoutAConnectedSocket) {
  conductor->on_zs_message(PACKET_OPTION, R"({"type":"option","signinterval":10})");
  Advance(10000);
  // The first tick comes at 10 s and is skipped, but the chain goes on.
  EXPECT_THAT(journal.With("link:keepalive"), IsEmpty());
  link->socket_connected = true;
  Advance(10000);
  // The next tick finds the socket connected and sends "30 10", three times the interval.
  EXPECT_THAT(journal.With("link:keepalive"), ElementsAre("link:keepalive 30 10"));
}

// ---------------------------------------------------------------------------------------------
// Update, option and knock bodies

TEST_F(ConductorTest, AnUpdateOfferIsKeptAndTheWindowGetsItsOwnCopy) {
  // The update offer is posted to the window as ui:59 with its URL, and its fields are parsed into
  // the kept context.
  SignIn();
  journal.Clear();
  conductor->on_zs_message(PACKET_UPDATE, R"({"type":"update","httpurl":"http://a/1.exe",
      "SHA1":"abc","version":"1.2.3.4","packageid":"12","mandatory":1,"filelength":99,
      "interface_versoin":2,"description":"first","os":"linux"})");
  EXPECT_THAT(journal.Lines(), ElementsAre("ui:59 http://a/1.exe"));
  // The window reads its own copy of the offer, not the conductor's kept one.
  const UpdateRequest& got = window.last_update.request;
  EXPECT_EQ(got.SHA1, "abc");
  EXPECT_EQ(got.new_version.ToString(), "1.2.3.4");
  // packageid is given in the body as a string and read as the number 12.
  EXPECT_EQ(got.packageid, 12);
  EXPECT_EQ(got.mandatory, 1);
  EXPECT_EQ(got.filelength, 99);
  // The body spells the key interface_versoin, and that spelling fills interface_version.
  EXPECT_EQ(got.interface_version, 2);
  // The record is filled from the signed-in user and zone, not from the body.
  EXPECT_EQ(window.last_update.record.userid, kUser);
  EXPECT_EQ(window.last_update.record.zoneid, kZone);

  // A partial offer keeps the older values of what it leaves out; no version reads 0.0.0.0.
  conductor->on_zs_message(PACKET_UPDATE_ALT, R"({"type":"update","httpurl":"http://a/2.exe"})");
  // CopyUpdateContext returns a copy, so the checks below read a snapshot.
  const UpdateContext kept = conductor->CopyUpdateContext();
  EXPECT_EQ(kept.request.httpurl, "http://a/2.exe");
  EXPECT_EQ(kept.request.SHA1, "abc");
  EXPECT_EQ(kept.request.description, "first");
  EXPECT_EQ(kept.request.new_version.ToString(), "0.0.0.0");
}

// The window reads the first offer's own copy, and the second offer is posted only after the
// window has freed the first.
TEST_F(ConductorTest, AnOfferStillQueuedForTheWindowIsNotChangedByTheNextOne) {
  // The window handles posted messages later; what it reads must be the offer of its message,
  // and a newer offer waits until the window has taken the one before.
  HoldingWindow holding;
  // HoldingWindow keeps posted messages as (id, argument) pairs instead of handling them.
  auto& queued = holding.queue;
  {
    // This conductor posts to the holding window, so its messages stay queued until the test frees
    // them.
    rtc::scoped_refptr<Conductor> c(
        new rtc::RefCountedObject<Conductor>(&holding, new FakeServerConnection(&journal)));
    c->on_zs_message(PACKET_UPDATE, R"({"type":"update","httpurl":"http://a/1.exe"})");
    c->on_zs_message(PACKET_UPDATE, R"({"type":"update","httpurl":"http://a/2.exe"})");
    c->SetUpdateDecision(false);
    // The second offer has not been posted while the first is still queued.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(reinterpret_cast<UpdateContext*>(queued[0].second)->request.httpurl,
              "http://a/1.exe");
    // Frees the argument the way the window would, which lets the waiting offer go out.
    FreeUiMessageArgument(queued[0].first, queued[0].second);
    queued.clear();
    // Process posts the second offer, whose copy carries the second URL.
    Process();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(reinterpret_cast<UpdateContext*>(queued[0].second)->request.httpurl,
              "http://a/2.exe");
  }
}

// An unparsable body, a wrong type or a missing type: nothing is posted and the kept URL stays
// empty.
TEST_F(ConductorTest, BadUpdateBodiesChangeNothing) {
  for (const char* body : {"{", R"({"type":"option","httpurl":"x"})", R"({"httpurl":"x"})"}) {
    conductor->on_zs_message(PACKET_UPDATE, body);
  }
  EXPECT_THAT(journal.Lines(), IsEmpty());
  EXPECT_EQ(conductor->CopyUpdateContext().request.httpurl, "");
}

// An empty answer to a robot_app check for a device makes the follow-up check ask for
// 862_firmware; a pilot-app check keeps its content.
TEST_F(ConductorTest, AnEmptyAnswerToARobotAppCheckAsksForTheFirmware) {
  UpdateRequest robot_check;
  robot_check.request_content = "robot_app";
  robot_check.device_id = "dev";
  conductor->OnUpdateRequest(robot_check);
  // The empty body is the server's answer to the check made just before.
  conductor->on_zs_message(PACKET_UPDATE, "");
  // The link's own check runs 100 ms later and tells the controller what it asks for.
  Advance(100);
  // The follow-up check has run within the 100 ms.
  EXPECT_EQ(conductor->CopyUpdateContext().request.request_content, "862_firmware");

  UpdateRequest pilot_check;
  pilot_check.request_content = "pilot-app";
  conductor->OnUpdateRequest(pilot_check);
  conductor->on_zs_message(PACKET_UPDATE, "");
  Advance(200);
  EXPECT_EQ(conductor->CopyUpdateContext().request.request_content, "pilot-app");
  // Neither empty answer is shown to the window.
  EXPECT_THAT(journal.Lines(), IsEmpty());
}

// true marks the kept offer accepted, and false clears every field, with the version value at 0.
TEST_F(ConductorTest, TheUpdateDecisionAcceptsOrEmptiesTheKeptOffer) {
  conductor->on_zs_message(PACKET_UPDATE,
                           R"({"type":"update","httpurl":"http://a","version":"2.0.0.1"})");
  conductor->SetUpdateDecision(true);
  EXPECT_TRUE(conductor->CopyUpdateContext().request.accepted);
  conductor->SetUpdateDecision(false);
  const UpdateRequest r = conductor->CopyUpdateContext().request;
  EXPECT_EQ(r.type, "");
  EXPECT_EQ(r.request_content, "");
  EXPECT_EQ(r.device_type, "");
  EXPECT_EQ(r.httpurl, "");
  EXPECT_EQ(r.new_version.value(), 0u);
  EXPECT_FALSE(r.accepted);
}

// The reported result reaches the window as ui:60 with the record's errorid, 200 ms after Process
// and not before.
TEST_F(ConductorTest, AReportedUpdateResultComesBackToTheWindowWithItsErrorId) {
  UpdateRequest request;
  SoftwareUpdateRecord record;
  record.errorid = -2;
  conductor->ReportUpdateResult(request, record);
  Process();
  Advance(199);
  // At 199 ms nothing has arrived.
  EXPECT_THAT(journal.With("ui:60"), IsEmpty());
  Advance(1);
  EXPECT_THAT(journal.With("ui:60"), ElementsAre("ui:60 -2"));
}

TEST_F(ConductorTest, KnockAnswersAreTakenOnceFromTheKnockedRobot) {
  // Posts a knock for the given robot, with its id as the message's data.
  auto knock = [&](int robot) {
    conductor->PostControllerMessage(THREAD_MESSAGE_KNOCK, 0, new rtc::TypedMessageData<int>(robot),
                                     false);
  };
  // A knock answer is taken only once, only for the knocked robot, only with type "knock", and
  // only from PACKET_KNOCK_RESULT.
  const struct {
    int knocked;  // 0: no knock before the answer
    const char* body;
    const char* window;  // empty: nothing
  } rows[] = {
      {kRobot, R"({"type":"knock","accept":1,"robot":9})", "ui:62 1"},
      {kRobot, R"({"type":"knock","accept":1})", "ui:62 1"},
      {kRobot, R"({"type":"knock","robot":"9"})", "ui:62 0"},
      {kRobot, R"({"type":"knock","accept":1,"robot":10})", ""},
      {kRobot, R"({"type":"knock","accept":1,"robot":"nine"})", ""},
      {0, R"({"type":"knock","accept":1,"robot":9})", ""},
      {kRobot, R"({"type":"knocks","accept":1})", ""},
      {kRobot, "{", ""},
  };
  for (const auto& row : rows) {
    // Takes up a knock that the row before left unanswered.
    conductor->on_zs_message(PACKET_KNOCK_RESULT, R"({"type":"knock","robot":9})");
    journal.Clear();
    // Nothing knocked: not taken.
    conductor->on_zs_message(PACKET_KNOCK_RESULT, R"({"type":"knock","accept":1})");
    // Rows with knocked 0 post no knock, so their answer finds nothing to match.
    if (row.knocked) knock(row.knocked);
    conductor->on_zs_message(PACKET_KNOCK_RESULT, row.body);
    conductor->on_zs_message(PACKET_KNOCK_RESULT, row.body);  // a second answer is not taken
    // The same answer under another packet id is not taken as a knock answer.
    conductor->on_zs_message(PACKET_TYPE_154, R"({"type":"knock","accept":1})");
    // Each row yields at most its one window line.
    EXPECT_EQ(journal.With("ui:"),
              row.window[0] ? std::vector<std::string>{row.window} : std::vector<std::string>{})
        << row.body;
  }
}

// ---------------------------------------------------------------------------------------------
// Message ownership

TEST_F(ConductorTest, RecordsForAWindowThatIsGoneAreFreed) {
  // With the window gone, every record the conductor allocates for it must be freed instead of
  // posted.
  StartSession();
  OpenChannel();
  // Marks the window as gone, so posting to it fails from here on.
  window.alive = false;
  // One of every kind of record the controller allocates; ASan reports any that leaks.
  conductor->OnStatus(STATUS_DATA_OK, STATUS_LEVEL_PROGRESS);
  conductor->OnPilotMessage(kRobot, R"({"type":"trace","action":"ahead","speed":3})");
  conductor->OnPilotMessage(
      kRobot,
      R"({"type":"notify","device":"battary","action":"active","energy":80,"charging":"yes"})");
  conductor->OnPilotMessage(kRobot, R"({"type":"voiceLocateOpen","open":"1"})");
  conductor->PostControllerMessage(THREAD_MESSAGE_KNOCK, 0, new rtc::TypedMessageData<int>(kRobot),
                                   false);
  conductor->on_zs_message(PACKET_KNOCK_RESULT, R"({"type":"knock","accept":1})");
  conductor->on_zs_message(PACKET_UPDATE, R"({"type":"update","httpurl":"x"})");
  // A counted stream, so that any reference a dropped message kept would show in live.
  rtc::scoped_refptr<webrtc::MediaStreamInterface> stream(
      new Counted<rtc::RefCountedObject<FakeStream>>(&journal, "robot_stream"));
  conductor->OnAddStream(stream.get());
  conductor->OnRemoveStream(stream.get());
  // Taken after both stream messages, which were dropped because the window is gone.
  const int live_with_stream = journal.live;
  stream = nullptr;
  // Dropping the test's reference lowers live by exactly one, so the stream is destroyed and no
  // dropped message held it.
  EXPECT_EQ(journal.live, live_with_stream - 1) << "a dropped message kept a stream reference";
  EXPECT_THAT(journal.With("ui:"), IsEmpty());
}

// The add and remove messages must each hold their own stream reference until the window frees
// them.
TEST_F(ConductorTest, EachRemoteStreamMessageCarriesItsOwnReference) {
  rtc::scoped_refptr<webrtc::MediaStreamInterface> stream(
      new Counted<rtc::RefCountedObject<FakeStream>>(&journal, "mardolex_video_stream"));
  HoldingWindow holding;
  auto& queued = holding.queue;
  rtc::scoped_refptr<Conductor> c(
      new rtc::RefCountedObject<Conductor>(&holding, new FakeServerConnection(&journal)));
  c->OnAddStream(stream.get());
  c->OnRemoveStream(stream.get());
  // The conductor's reference is dropped first, so the count below holds only what the queued
  // messages keep.
  c = nullptr;
  auto* raw = stream.get();
  // The extra reference keeps raw valid after the scoped pointer lets go; Release then returns
  // what is left, the two messages' references.
  raw->AddRef();
  stream = nullptr;
  EXPECT_EQ(raw->Release(), 2) << "two messages, two references";
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].first, UI_MESSAGE_REMOTE_STREAM_ADDED);
  EXPECT_EQ(queued[1].first, UI_MESSAGE_REMOTE_STREAM_REMOVED);
  // Freeing both arguments releases both references, which leaves live at 0.
  for (auto& [id, data] : queued) FreeUiMessageArgument(id, data);
  queued.clear();
  EXPECT_EQ(journal.live, 0);
}

// ---------------------------------------------------------------------------------------------
// The object

TEST_F(ConductorTest, RegistersWithTheWindowAndTheLink) {
  // The window was handed the conductor through its MainFrameObserver base.
  EXPECT_EQ(window.observer, static_cast<MainFrameObserver*>(conductor.get()));
}

#ifndef NDEBUG
// The main-thread methods check their thread in debug builds: a server-link report or a
// controller message reaching the controller on another thread stops the program at the call.
TEST_F(ConductorTest, MainThreadMethodsAssertOnAnotherThread) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Runs the call on a fresh thread and waits for it.
  const auto on_another_thread = [](const std::function<void()>& call) {
    std::thread(call).join();
  };
  // The thread check fires before the unparsable body is even read.
  EXPECT_DEATH(on_another_thread([&] { conductor->on_zs_message(PACKET_OPTION, "{"); }),
               "wrong thread");
  // on_signedout is bound to the main thread in the same way.
  EXPECT_DEATH(on_another_thread([&] { conductor->on_signedout(); }), "wrong thread");
  // The window's operations are made on the user-interface thread, and are not bound.
  on_another_thread([&] { conductor->SwitchCamera(); });
  // The same unparsable body on the main thread does not stop the program, so the deaths above
  // come from the thread check.
  conductor->on_zs_message(PACKET_OPTION, "{");
}
#endif

// Lookups match the zone name exactly, except when the list holds a single entry, which serves
// every name.
TEST_F(ConductorTest, ZoneServerLookup) {
  std::string host = "unchanged";
  uint16_t port = 1;
  // Before Init, there is no list, so every lookup fails.
  EXPECT_FALSE(conductor->LookupZoneServer("a", &host, &port)) << "no list before Init";

  std::vector<ZoneEntry> one = {{"", "zs0", 7000}};
  conductor->Init({"n.p.f.", ""}, nullptr, &one);
  // With one entry, even the empty name and an unrelated name resolve to it.
  for (const char* zone : {"", "a", "anything"}) {
    EXPECT_TRUE(conductor->LookupZoneServer(zone, &host, &port));
    EXPECT_EQ(host, "zs0");
    EXPECT_EQ(port, 7000);
  }

  std::vector<ZoneEntry> three = {{"", "zs0", 7000}, {"east", "zs1", 7001}, {"west", "zs2", 7002}};
  conductor->Init({"n.p.f.", ""}, nullptr, &three);
  // Matching is case-sensitive, with no prefix or trimming; with several entries, the empty name
  // is not found even though an entry has an empty zone.
  struct Row {
    const char* zone;
    bool found;
    const char* host;
  } rows[] = {{"east", true, "zs1"}, {"west", true, "zs2"}, {"", false, ""},
              {"East", false, ""},   {"eas", false, ""},    {"east ", false, ""}};
  for (const Row& row : rows) {
    // host is cleared for each row, so a lookup that fails must leave it empty.
    host.clear();
    EXPECT_EQ(conductor->LookupZoneServer(row.zone, &host, &port), row.found) << row.zone;
    EXPECT_EQ(host, row.host) << row.zone;
  }
  std::vector<ZoneEntry> none;
  conductor->Init({"n.p.f.", ""}, nullptr, &none);
  // An empty list finds nothing.
  EXPECT_FALSE(conductor->LookupZoneServer("", &host, &port));
}

// SignIn starts the link with the server address, the zone, the user, the program's file version
// and the zone server looked up for the zone.
TEST_F(ConductorTest, SignInStartsTheLinkWithTheZoneServerAndTheVersion) {
  std::vector<ZoneEntry> zones = {{"", "zs0", 7000}, {"east", "zs1", 7001}};
  conductor->Init({"anydevice", ""}, nullptr, &zones);
  conductor->SignIn("rs", 7201, "east", "pilot", "digest");
  EXPECT_EQ(journal.With("link:start").at(0),
            "link:start rs:7201 east pilot " + GetFileVersion().ToString() + " zs=zs1:7001");
}

// Peer changes that leave the session robot known with a role keep the session, and one that gives
// it an unknown role ends it.
TEST_F(ConductorTest, PeerChanges) {
  StartSession();
  std::map<int, UserInfo> users;
  for (int who : {-1, kRobot + 1, kRobot}) {  // the robot still known with a role: it stays
    conductor->on_peer_change(who);
    // Reading the list lets the next change post another ui:24 (see the next test).
    conductor->GetUserList(&users);  // the window reads the list for each message
  }
  Process();
  // Each of the three changes is told once, since the list was read after each.
  EXPECT_THAT(journal.Lines(), ElementsAre("ui:24", "ui:24", "ui:24"));
  EXPECT_EQ(conductor->session_robot_id(), kRobot);
  // The robot now shows ROLE_UNKNOWN, so this change ends the session.
  link->AddRobot(kRobot, UserInfo::STATUS_IDLE, 0, 1, UserInfo::ROLE_UNKNOWN);
  conductor->on_peer_change(kRobot);
  Process();
  // The list was not read after the third message, so this change posts no new ui:24.
  EXPECT_EQ(journal.Count("ui:24"), 3);
  EXPECT_EQ(conductor->session_robot_id(), 0);
}

// A flood of presences makes one message wait for the window at a time: it reads the whole list
// when it comes, and a change after that read is told again.
TEST_F(ConductorTest, UserListChangesWaitForTheWindowOneAtATime) {
  // Many presence changes post a single ui:24 until the window reads the list.
  SignIn();
  journal.Clear();
  // A thousand changes, but one message.
  for (int i = 0; i < 1000; ++i) conductor->on_peer_change(100 + i);
  EXPECT_EQ(journal.Count("ui:24"), 1);
  std::map<int, UserInfo> users;
  conductor->GetUserList(&users);
  conductor->on_peer_change(-1);
  conductor->on_peer_change(7);
  // After the read, the next change is told once more, and the change after it waits.
  EXPECT_EQ(journal.Count("ui:24"), 2);
  // A window that is gone is told nothing, and a later one is told again.
  conductor->GetUserList(&users);
  window.alive = false;
  // Nothing is posted to a window that is gone, and nothing stays pending.
  conductor->on_peer_change(8);
  window.alive = true;
  conductor->on_peer_change(9);
  // A window that is back is told of the next change.
  EXPECT_EQ(journal.Count("ui:24"), 3);
}

// IsConnected is true while either the socket is alive or a peer connection exists.
TEST_F(ConductorTest, IsConnectedWhileAPeerConnectionOrTheSocketLives) {
  EXPECT_FALSE(conductor->IsConnected());
  link->socket_alive = true;
  EXPECT_TRUE(conductor->IsConnected());
  StartSession();
  link->socket_alive = false;
  // The session's peer connection alone keeps it connected.
  EXPECT_TRUE(conductor->IsConnected());
  conductor->DisconnectPilot(true);
  Process();
  EXPECT_FALSE(conductor->IsConnected());
}

// SignIn posts ui:50 and then ui:22, and it stores the zone and user ids.
TEST_F(ConductorTest, SignedInAndRobotListInThatOrder) {
  SignIn();
  EXPECT_THAT(journal.Lines(), ElementsAre("ui:50", "ui:22"));
  EXPECT_EQ(conductor->zone_id(), kZone);
  EXPECT_EQ(conductor->user_id(), kUser);
}

// With no session, these messages do nothing but free their data; the unknown id 4999 is dropped
// the same way.
TEST_F(ConductorTest, ControllerMessagesOutsideTheirStateAreDroppedWithTheirData) {
  // No session: a channel text, a camera switch and the stream messages do nothing.
  conductor->PostControllerMessage(THREAD_MESSAGE_DATACHANNEL_MESSAGE, 0,
                                   new DataChannelTextData(new DataChannelText{"{}"}), false);
  // A channel message with no data is also dropped.
  conductor->PostControllerMessage(THREAD_MESSAGE_DATACHANNEL_MESSAGE, 0, nullptr, false);
  conductor->PostControllerMessage(THREAD_MESSAGE_ADD_LOCAL_STREAMS, 0, nullptr, true);
  conductor->PostControllerMessage(THREAD_MESSAGE_CREATE_OFFER, 0, nullptr, true);
  conductor->PostControllerMessage(4999, 0, new rtc::TypedMessageData<int>(1), true);
  conductor->SwitchCamera();
  Process();
  // The camera switch has no session to act on, so the index stays 0.
  EXPECT_EQ(conductor->camera_index(), 0);
  EXPECT_THAT(journal.Lines(), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Threads: the signalling thread's callbacks and the window's commands run while the main
// thread ends sessions and releases the channel and the peer connection.

TEST_F(ConductorTest, SignallingAndWindowCallsRaceTheMainThreadSafely) {
  // Twenty rounds, each racing the other threads against a hang-up and a release.
  for (int round = 0; round < 20; ++round) {
    if (round == 0) {
      // The first round signs in as well; later rounds only call the robot again.
      StartSession();
    } else {
      link->AddRobot(kRobot);
      ASSERT_TRUE(conductor->CallRobot(kRobot));
      conductor->OnPilotMessage(kRobot, OfferJson());
      Process();
    }
    OpenChannel();
    // The local reference keeps the channel alive for the signalling thread after the conductor
    // and the fixture let go of it.
    rtc::scoped_refptr<FakeDataChannel> ch = channel;
    constexpr int kCalls = 200;
    std::atomic<int> signalled{0};
    std::atomic<int> finished{0};
    std::thread signalling([&] {
      auto* pco = static_cast<webrtc::PeerConnectionObserver*>(conductor.get());
      auto* cdo = static_cast<webrtc::CreateSessionDescriptionObserver*>(conductor.get());
      FakeCandidate candidate("candidate:1 1 udp 1 127.0.0.1 5000 typ host generation 0");
      // signalled counts completed iterations, so the main thread can hang up about halfway
      // through.
      for (int k = 0; k < kCalls; ++k, ++signalled) {
        ch->Receive(R"({"type":"ping","count":1})");
        ch->Receive(R"({"type":"notify","device":"explorecaps","action":"join",
                        "distconvert":{"version":2,"maxdistance":500,"resolution":[640,480]}})");
        ch->SetState(webrtc::DataChannelInterface::kOpen);
        pco->OnIceCandidate(&candidate);
        // Each success hands over a new description, so late answers arrive before the release,
        // during it and after it.
        cdo->OnSuccess(new FakeDescription("answer", "v=0\r\n"));
      }
      ++finished;
    });
    std::thread ui([&] {
      RobotCommand ahead{0, DRIVE_AHEAD, 3, 0};
      for (int k = 0; k < kCalls; ++k) {
        conductor->SendRobotCommand(ahead);
        conductor->IsConnected();
        conductor->GetDistanceParams();
      }
      ++finished;
    });
    // The main thread handles what the others post, and hangs up halfway through.
    bool hung_up = false;
    // The main thread keeps running Process until both threads are done, so what they post is
    // handled as it comes.
    while (finished < 2) {
      Process();
      // One hang-up per round, once half the signalling calls have been made.
      if (!hung_up && signalled >= kCalls / 2) {
        conductor->DisconnectPilot(true);
        hung_up = true;
      }
      std::this_thread::yield();
    }
    signalling.join();
    ui.join();
    // If the threads finished before the halfway check ran, the hang-up happens here instead.
    if (!hung_up) conductor->DisconnectPilot(true);
    // Runs the queued release, after which no connection or channel may remain.
    Process();
    EXPECT_FALSE(conductor->has_peer_connection());
    EXPECT_FALSE(conductor->has_data_channel());
    // Drops the fixture's channel reference before the next round opens a new one.
    channel = nullptr;
  }
}

}  // namespace
}  // namespace fakes
