// The simulated robot: signs in to a zone server as a robot, answers knocks, meets the operator
// through the server's rendezvous, offers a session written from its own templates, trickles its
// candidates, opens the data channel "data_channel_<zone>_<operator>_<robot>", answers pings,
// obeys drive messages with "trace" reports, sends "notify" reports and answers "exit". A session
// ends when the robot's link to the server is lost.
//
//   SIMROBOT_PASSWORD=secret Dessmar-simrobot --server 127.0.0.1 --port 7205 --zone demo
//       --user robot1 [--refuse-knocks] [--mode normal|silent|close-channel|reoffer-hand|exit]
//       [--refuse-early-candidates] [--local-address 127.0.0.1] [--timeout S] [--once] [--verbose]
//       [--record FILE] [--media-loss PERCENT:SECONDS] [--video-size WxH] [--stamp]
//       [--hand-camera] [--explore-calibration] [--control FIFO]
//
// In a session the robot sends a repeating sequence of tones (600, 900 and 1200 Hz, 400 ms each)
// as its voice; with --record, what it heard of the operator is written to FILE (a WAV file) when
// the session ends. With --media-loss, each SIGUSR1 makes the session's link drop that share of its
// media packets, both ways, for that long ("media-loss-start", then "media-loss-end"); the data
// channel is spared. --video-size sets the main camera's picture (640x480 unless given); the
// explore and hand cameras send half of it. With --stamp each line begins with the machine's
// monotonic clock in seconds (a "data" line: when the text arrived from the peer).
// With --hand-camera the robot announces its hand camera when the data channel opens ("notify"
// handcaps "join", so the operator's side bar offers its button); the operator's "open" adds the
// camera to the session (a new offer, "updatedescription") and reports it open, "close" reports
// it closed. With --explore-calibration the explore camera's "join" with its calibration
// ("distconvert") follows the channel's opening, and a drive to a clicked floor point
// ("moveleft", "moveright") is reported as that move, then as a stop once it is done
// ("move-done").
// With --control, each line written to the named pipe is a command for the session in progress:
//   hand-join | hand-open | hand-close | hand-separate   the hand camera's reports (open and close
//                                                        as when the operator asked)
//   explore-join                                         the explore calibration again
//   obstacle [N]                                         a stop at an obstacle (obstruction N, 1)
//   voice-off | voice-on                                 silence in place of its tones, or the
//                                                        tones again
// and is answered "control <command>" (or "control-refused <line>").
// It prints one line per event ("signedin", "knock <operator>", "session <operator>",
// "offer-sent", "answer", "data-open", "data <text>", "exit", "violation <why>", "angle <degrees>"
// when its microphone array locates a talker, "voice-heard <packets> packets <seconds> s [first
// <monotonic time>]" as a session ends: how much of the operator's voice it heard (what --record
// writes) and when the first of it came, ...).
// Modes, for tests of the operator's client:
//   silent          once the channel is open, never sends or answers anything again
//   close-channel   closes the data channel right after it opened
//   reoffer-hand    once open, opens its hand camera and offers again ("updatedescription")
//   exit            once open, ends the session with a relayed "exit"
// Exit status: 0 after a session ended (with --once) or a clean sign-out, 1 refused sign-in,
// 2 bad arguments, 3 time-out, 4 the operator broke a rule of the robot's dialect.
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rtc/base/json.h"
#include "rtc/base/logging.h"
#include "rtc/base/stampedlog.h"
#include "rtc/base/thread.h"
#include "src/common/appversion.h"
#include "src/common/credentials.h"
#include "src/common/statuscodes.h"
#include "src/serverlink/serverconnection.h"
#include "tools/common/toolargs.h"
#include "tools/simrobot/reports.h"
#include "tools/simrobot/robotpeer.h"

using toolargs::ParseInt;

namespace {

enum ExitCode { kDone = 0, kRefused = 1, kUsage = 2, kTimedOut = 3, kViolation = 4 };
enum class Mode { kNormal, kSilent, kCloseChannel, kReofferHand, kExit };
enum : uint32_t {
  kTimeout = 1,
  kPeerEvent,
  kBattery,
  kFinish,
  kLossStart,
  kLossEnd,
  kMoveDone,
  kControl
};
// How long a drive to a clicked point takes before the robot reports its stop.
constexpr int kMoveMs = 800;

std::mutex g_print_mutex;
// --stamp: every line begins with the machine's monotonic clock (rtc::MonotonicStamp), for lining
// the robot's log up with the operator program's.
bool g_stamp = false;
void Print(const std::string& line, const std::string& stamp = std::string()) {
  std::lock_guard<std::mutex> lock(g_print_mutex);
  if (g_stamp) std::cout << (stamp.empty() ? rtc::MonotonicStamp() : stamp) << ' ';
  std::cout << line << std::endl;
}

std::string Write(const Json::Value& v) { return Json::StyledWriter().write(v); }

// What the robot's peer reports, moved onto the link's thread.
struct PeerEvent : public rtc::MessageData {
  enum Kind { kCandidate, kOpen, kText, kViolation } kind;
  std::string text, mid;
  int index = 0;
  std::string stamp;  // a message's arrival on the peer's thread, with --stamp
};

class Robot : public ServerConnectionObserver,
              public simrobot::RobotPeerObserver,
              public rtc::MessageHandler {
 public:
  Robot(rtc::Thread* thread, std::string host, uint16_t port, bool accept, Mode mode,
        bool refuse_early, std::string local_address, bool once)
      : thread_(thread),
        host_(std::move(host)),
        port_(port),
        accept_(accept),
        mode_(mode),
        refuse_early_(refuse_early),
        local_address_(std::move(local_address)),
        once_(once) {}

  ServerConnection& link() { return link_; }
  int exit_code() const { return exit_code_; }
  void Begin(int timeout_s) {
    link_.RegisterObserver(this);
    thread_->PostDelayed(timeout_s * 1000, this, kTimeout);
  }

  // ServerConnectionObserver
  void OnStatus(int code, int level) override {
    if (level == STATUS_LEVEL_ERROR && code > 0 && code < STATUS_NET_INIT && !signed_in_) {
      Print("refused " + std::to_string(code));
      Finish(kRefused);
    }
  }
  void OnPilotMessage(int sender, const std::string& text) override {
    if (!peer_ || sender != operator_id_) {
      Print("ignored-from " + std::to_string(sender));
      return;
    }
    Json::Value msg;
    std::string type;
    if (!rtc::ParseJson(text, &msg) || !rtc::GetStringFromJsonObject(msg, "type", &type)) {
      Print("unreadable " + text);
      return;
    }
    if (type == "answer" || type == "answerdescription" || type == "updatedescription") {
      std::string sdp;
      if (!rtc::GetStringFromJsonObject(msg, "sdp", &sdp)) return Violation("a description without sdp");
      std::string reply;
      if (!peer_->ApplyOperatorDescription(type, sdp, &reply)) return;  // violation reported
      Print(type);
      if (!reply.empty()) SendJson("answerdescription", reply);
    } else if (type == "candidate") {
      std::string line;
      if (!rtc::GetStringFromJsonObject(msg, "candidate", &line)) return Violation("a candidate without its line");
      peer_->AddOperatorCandidate(line);
    } else if (type == "exit") {
      Print("exit");
      EndSession(false);
    } else {
      // Robot protocol messages may come through the relay too.
      HandleData(text);
    }
  }
  void OnRendezvous(int other, const IceServerEntry& stun, const IceServerEntry& turn) override {
    Print("session " + std::to_string(other));
    StartSession(other, stun, turn);
  }
  void OnThreadMessage(rtc::Message msg) override { delete msg.pdata; }
  void on_peer_change(int userid) override {
    if (peer_ && userid == operator_id_) {
      // The operator left the zone's list while in session.
      std::map<int, UserInfo> users;
      link_.GetUserList(&users);
      auto it = users.find(userid);
      if (it == users.end() || it->second.status == 0) {
        Print("operator-gone");
        EndSession(false);
      }
    }
  }
  void on_signedin(uint32_t zoneid, int userid) override {
    zone_id_ = zoneid;
    user_id_ = userid;
    if (!signed_in_) {
      signed_in_ = true;
      thread_->Clear(this, kTimeout);
      Print("signedin " + std::to_string(zoneid) + " " + std::to_string(userid));
    }
  }
  void on_signedout() override {
    Print("signedout");
    if (leaving_) Finish(kDone);
    // As the operator's program does: a session does not outlive the link to the server, whose
    // relay is the only way an "exit" could still reach either end.
    if (peer_) EndSession(false);
  }
  void on_deviceworking(bool) override {}
  void OnLocalMessage(int, const std::string&) override {}
  void on_zs_message(int type, const std::string& body) override {
    if (type == PACKET_KNOCK) AnswerKnock(body);
  }
  bool LookupZoneServer(const std::string&, std::string* host, uint16_t* port) override {
    *host = host_;
    *port = port_;
    return true;
  }
  void OnUpdateRequest(const UpdateRequest&) override {}

  // RobotPeerObserver: on the peer's thread; handed to the link's thread.
  void OnLocalCandidate(const std::string& line, const std::string& mid, int index) override {
    auto* e = new PeerEvent{};
    e->kind = PeerEvent::kCandidate;
    e->text = line;
    e->mid = mid;
    e->index = index;
    thread_->Post(this, kPeerEvent, e);
  }
  void OnDataChannelOpen() override {
    auto* e = new PeerEvent{};
    e->kind = PeerEvent::kOpen;
    thread_->Post(this, kPeerEvent, e);
  }
  void OnDataMessage(const std::string& text) override {
    auto* e = new PeerEvent{};
    e->kind = PeerEvent::kText;
    e->text = text;
    if (g_stamp) e->stamp = rtc::MonotonicStamp();
    thread_->Post(this, kPeerEvent, e);
  }
  void OnProtocolViolation(const std::string& why) override {
    auto* e = new PeerEvent{};
    e->kind = PeerEvent::kViolation;
    e->text = why;
    thread_->Post(this, kPeerEvent, e);
  }

  void OnMessage(rtc::Message* msg) override {
    std::unique_ptr<rtc::MessageData> data(msg->pdata);
    switch (msg->message_id) {
      case kTimeout:
        Print("timeout");
        Finish(kTimedOut);
        break;
      case kBattery:
        if (peer_ && !silent_) {
          Json::Value n(Json::objectValue);
          n["type"] = "notify";
          n["device"] = "battary";
          n["action"] = "active";
          n["energy"] = 80;
          n["charging"] = "no";
          SendData(Write(n));
          thread_->PostDelayed(10000, this, kBattery);
        }
        break;
      case kFinish:
        Leave();
        break;
      case kLossStart:
        if (peer_ && loss_percent_ > 0) {
          peer_->SetMediaLoss(loss_percent_, 20261214);
          loss_active_ = true;
          Print("media-loss-start");
          thread_->Clear(this, kLossEnd);
          thread_->PostDelayed(loss_seconds_ * 1000, this, kLossEnd);
        }
        break;
      case kLossEnd:
        if (!loss_active_) break;
        loss_active_ = false;
        if (peer_) peer_->SetMediaLoss(0, 0);
        Print("media-loss-end");
        break;
      case kPeerEvent:
        HandlePeerEvent(*static_cast<PeerEvent*>(data.get()));
        break;
      case kMoveDone:
        if (peer_ && !silent_) {
          SendData(simrobot::TraceReport("stop", 0));
          Print("move-done");
        }
        break;
      case kControl:
        Control(static_cast<rtc::TypedMessageData<std::string>*>(data.get())->data());
        break;
    }
  }

 private:
  void Violation(const std::string& why) {
    Print("violation " + why);
    Finish(kViolation);
  }

  void AnswerKnock(const std::string& body) {
    Json::Value knock;
    unsigned pilot = 0;
    if (!rtc::ParseJson(body, &knock) || !rtc::GetUIntFromJsonObject(knock, "pilot", &pilot) ||
        pilot == 0 || pilot > 0xFFFF) {
      Print("knock-unreadable");
      return;
    }
    Print("knock " + std::to_string(pilot));
    const bool accept = accept_ && !peer_;
    Json::Value answer(Json::objectValue);
    answer["type"] = "knock";
    answer["accept"] = accept ? 1 : 0;
    answer["pilot"] = pilot;
    link_.SendPacket(PACKET_KNOCK_RESULT, 0, rtc::JsonValueToString(answer));
    // The robot holds the session key only through a rendezvous of its own with the caller.
    if (accept && !link_.Rendezvous(static_cast<int>(pilot))) Print("rendezvous-refused");
  }

  void StartSession(int other, const IceServerEntry& stun, const IceServerEntry& turn) {
    if (peer_) EndSession(false);
    operator_id_ = other;
    silent_ = false;
    hand_offered_ = false;
    simrobot::RobotPeerConfig config;
    config.data_channel_label = "data_channel_" + std::to_string(zone_id_) + "_" +
                                std::to_string(other) + "_" + std::to_string(user_id_);
    if (!stun.uri.empty()) config.ice_servers.push_back({stun.uri, stun.username, stun.password});
    if (!turn.uri.empty()) config.ice_servers.push_back({turn.uri, turn.username, turn.password});
    if (!local_address_.empty()) config.local_addresses = {local_address_};
    config.refuse_early_candidates = refuse_early_;
    config.audio.record_path = record_path_;
    if (video_width_ > 0) {
      config.video_width = video_width_;
      config.video_height = video_height_;
    }
    peer_ = std::make_unique<simrobot::RobotPeer>(config, this);
    // Its microphones, when the sound server has them: each talker direction is printed.
    microphones_ = std::make_unique<simrobot::RobotMicrophones>(
        [](int angle) { Print("angle " + std::to_string(angle)); });
    if (!microphones_->Start()) microphones_.reset();
    SendJson("offer", peer_->CreateOffer());
    Print("offer-sent");
  }

  void EndSession(bool notify) {
    if (!peer_) return;
    thread_->Clear(this, kBattery);
    thread_->Clear(this, kMoveDone);
    microphones_.reset();
    if (loss_active_) {
      loss_active_ = false;
      thread_->Clear(this, kLossEnd);
      Print("media-loss-end");
    }
    if (const simrobot::RobotAudio* audio = peer_->audio()) {
      char heard[64];
      std::snprintf(heard, sizeof(heard), "voice-heard %lld packets %.2f s",
                    static_cast<long long>(audio->packets_heard()), audio->samples_heard() / 48000.0);
      const int64_t first = audio->first_heard_ns();
      Print(heard + (first ? " first " + rtc::MonotonicStamp(first) : std::string()));
    }
    peer_.reset();
    link_.QuitSession(notify);
    Print("session-ended");
    operator_id_ = 0;
    if (once_) thread_->Post(this, kFinish);
  }

  void SendJson(const std::string& type, const std::string& sdp) {
    Json::Value v(Json::objectValue);
    v["sdp"] = sdp;
    v["type"] = type;
    link_.SendPilotPacket(Write(v), 0);
  }

  void SendData(const std::string& text) {
    if (peer_ && !peer_->SendData(text)) Print("data-send-failed");
  }

  void HandlePeerEvent(const PeerEvent& e) {
    if (!peer_) return;
    switch (e.kind) {
      case PeerEvent::kCandidate: {
        Json::Value v(Json::objectValue);
        v["candidate"] = e.text;
        v["sdpMLineIndex"] = e.index;
        v["sdpMid"] = e.mid;
        v["type"] = "candidate";
        link_.SendPilotPacket(Write(v), 0);
        break;
      }
      case PeerEvent::kOpen:
        Print("data-open");
        OnOpen();
        break;
      case PeerEvent::kText:
        Print("data " + OneLine(e.text), e.stamp);
        HandleData(e.text);
        break;
      case PeerEvent::kViolation:
        Violation(e.text);
        break;
    }
  }

  static std::string OneLine(std::string s) {
    std::string out;
    for (char c : s) {
      if (c == '\n' || c == '\r') continue;
      out.push_back(c);
    }
    return out;
  }

  void OnOpen() {
    switch (mode_) {
      case Mode::kNormal:
        thread_->Post(this, kBattery);
        if (explore_calibration_) SendData(simrobot::ExploreJoinReport());
        if (hand_camera_) SendData(simrobot::NotifyReport("handcaps", "join"));
        break;
      case Mode::kSilent:
        silent_ = true;
        break;
      case Mode::kCloseChannel:
        peer_->CloseDataChannel();
        Print("channel-closed");
        break;
      case Mode::kReofferHand:
        peer_->set_hand_camera(true);
        SendJson("updatedescription", peer_->CreateOffer());
        Print("reoffer-sent");
        break;
      case Mode::kExit:
        Print("exit-sent");
        EndSession(true);
        break;
    }
  }

  // The robot's side of the data-channel protocol.
  void HandleData(const std::string& text) {
    if (silent_) return;
    Json::Value msg;
    std::string type;
    if (!rtc::ParseJson(text, &msg) || !rtc::GetStringFromJsonObject(msg, "type", &type)) return;
    if (type == "drive") {
      std::string action;
      rtc::GetStringFromJsonObject(msg, "action", &action);
      int speed = 0;
      rtc::GetIntFromJsonObject(msg, "speed", &speed);
      SendData(simrobot::TraceReport(action, action == "stop" ? 0 : speed));
      // A drive to a clicked floor point ends by itself: the robot reports its stop when it is
      // there (a new command meanwhile does not cut the move short).
      if (explore_calibration_ && (action == "moveleft" || action == "moveright")) {
        thread_->PostDelayed(kMoveMs, this, kMoveDone);
      }
    } else if (type == "ping") {
      // The operator's answer to our ping: nothing more.
    } else if (type == "media") {
      std::string device, action;
      rtc::GetStringFromJsonObject(msg, "device", &device);
      rtc::GetStringFromJsonObject(msg, "action", &action);
      if (hand_camera_ && device == "handcaps" && (action == "open" || action == "close")) {
        if (action == "open") {
          OpenHandCamera();
        } else {
          CloseHandCamera();
        }
        return;
      }
      Json::Value n(Json::objectValue);
      n["type"] = "notify";
      n["device"] = device;
      n["action"] = action;
      int parameter = 0;
      rtc::GetIntFromJsonObject(msg, "parameter", &parameter);
      n["parameter"] = parameter;
      SendData(Write(n));
    }
  }

  // The hand camera joins the session the first time it opens (a new offer with its stream) and
  // stays in it; the reports tell the operator when its picture is to be shown.
  void OpenHandCamera() {
    if (!hand_offered_) {
      hand_offered_ = true;
      peer_->set_hand_camera(true);
      SendJson("updatedescription", peer_->CreateOffer());
      Print("reoffer-sent");
    }
    SendData(simrobot::NotifyReport("handcaps", "open"));
    Print("hand-open");
  }
  void CloseHandCamera() {
    SendData(simrobot::NotifyReport("handcaps", "close"));
    Print("hand-closed");
  }

  // A command of the control pipe.
  void Control(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    bool ok = peer_ && peer_->data_open() && !silent_;
    if (!ok) {
      // No session to report in.
    } else if (command == "hand-join" || command == "hand-separate") {
      SendData(simrobot::NotifyReport("handcaps", command.substr(5)));
    } else if (command == "hand-open") {
      OpenHandCamera();
    } else if (command == "hand-close") {
      CloseHandCamera();
    } else if (command == "voice-off" || command == "voice-on") {
      if (peer_->audio()) peer_->audio()->SetQuiet(command == "voice-off");
    } else if (command == "explore-join") {
      SendData(simrobot::ExploreJoinReport());
    } else if (command == "obstacle") {
      long obstruction = 1;
      std::string value;
      if (in >> value) ok = ParseInt(value.c_str(), 1, 65535, &obstruction);
      if (ok) SendData(simrobot::TraceReport("stop", static_cast<int>(obstruction)));
    } else {
      ok = false;
    }
    Print((ok ? "control " : "control-refused ") + line);
  }

  void Leave() {
    leaving_ = true;
    if (peer_) EndSession(false);
    link_.Disconnect();
  }

  void Finish(int code) {
    if (finished_) return;
    finished_ = true;
    exit_code_ = code;
    peer_.reset();
    thread_->Quit();
  }

  rtc::Thread* thread_;
  const std::string host_;
  const uint16_t port_;
  const bool accept_;
  const Mode mode_;
  const bool refuse_early_;
  const std::string local_address_;
  const bool once_;
  uint32_t zone_id_ = 0;
  int user_id_ = 0;
  int operator_id_ = 0;
  bool signed_in_ = false, leaving_ = false, finished_ = false, silent_ = false;
  int exit_code_ = kTimedOut;
  std::unique_ptr<simrobot::RobotPeer> peer_;
  std::unique_ptr<simrobot::RobotMicrophones> microphones_;
  ServerConnection link_;

 public:
  void set_record_path(const std::string& path) { record_path_ = path; }
  void set_video_size(int width, int height) {
    video_width_ = width;
    video_height_ = height;
  }
  void set_media_loss(int percent, int seconds) {
    loss_percent_ = percent;
    loss_seconds_ = seconds;
  }
  // Any thread: the next media loss begins.
  void StartMediaLoss() { thread_->Post(this, kLossStart); }
  void set_reports(bool hand_camera, bool explore_calibration) {
    hand_camera_ = hand_camera;
    explore_calibration_ = explore_calibration;
  }
  // Any thread: a line of the control pipe.
  void PostControl(const std::string& line) {
    thread_->Post(this, kControl, new rtc::TypedMessageData<std::string>(line));
  }

 private:
  std::string record_path_;
  int loss_percent_ = 0, loss_seconds_ = 0;
  int video_width_ = 0, video_height_ = 0;
  bool loss_active_ = false;
  bool hand_camera_ = false, explore_calibration_ = false, hand_offered_ = false;
};

// Reads the control pipe's lines for ever on a thread of its own. The pipe is opened for writing
// too, so that a writer that comes and goes never ends the stream.
void ReadControl(const std::string& path, Robot* robot) {
  std::thread([path, robot] {
    FILE* in = std::fopen(path.c_str(), "r+");
    if (!in) {
      Print("control-unreadable " + path);
      return;
    }
    char* line = nullptr;
    size_t size = 0;
    ssize_t n;
    while ((n = getline(&line, &size, in)) >= 0) {
      std::string text(line, static_cast<size_t>(n));
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (!text.empty()) robot->PostControl(text);
    }
    std::free(line);
    std::fclose(in);
  }).detach();
}

void Usage() {
  std::fprintf(stderr,
               "usage: SIMROBOT_PASSWORD=... Dessmar-simrobot --server HOST --port N --zone ZONE "
               "--user USER\n"
               "       [--password-stdin] [--password-suffix TEXT] [--refuse-knocks]\n"
               "       [--mode normal|silent|close-channel|reoffer-hand|exit] "
               "[--refuse-early-candidates]\n"
               "       [--local-address ADDR] [--timeout S] [--once] [--verbose] [--record FILE]\n"
               "       [--media-loss PERCENT:SECONDS] [--video-size WxH] [--stamp] [--hand-camera]\n"
               "       [--explore-calibration] [--control FIFO]\n");
}

}  // namespace

int main(int argc, char** argv) {
  toolargs::SignInOptions signin;
  std::string local_address = "127.0.0.1";
  std::string record_path, control_path;
  bool hand_camera = false, explore_calibration = false;
  long timeout = 60, loss_percent = 0, loss_seconds = 0, video_width = 0, video_height = 0;
  bool verbose = false, refuse = false, refuse_early = false, once = false;
  Mode mode = Mode::kNormal;
  enum { kRefuse = 1, kMode, kEarly, kLocal, kTimeoutOpt, kOnce, kVerbose, kRecord, kLoss,
         kVideoSize, kStamp, kHand, kExplore, kControlOpt };
  const std::vector<option> options = signin.Table({
      {"refuse-knocks", no_argument, nullptr, kRefuse},
      {"mode", required_argument, nullptr, kMode},
      {"refuse-early-candidates", no_argument, nullptr, kEarly},
      {"local-address", required_argument, nullptr, kLocal},
      {"timeout", required_argument, nullptr, kTimeoutOpt},
      {"once", no_argument, nullptr, kOnce},
      {"verbose", no_argument, nullptr, kVerbose},
      {"record", required_argument, nullptr, kRecord},
      {"media-loss", required_argument, nullptr, kLoss},
      {"video-size", required_argument, nullptr, kVideoSize},
      {"stamp", no_argument, nullptr, kStamp},
      {"hand-camera", no_argument, nullptr, kHand},
      {"explore-calibration", no_argument, nullptr, kExplore},
      {"control", required_argument, nullptr, kControlOpt},
  });
  int opt;
  bool ok = true;
  while ((opt = getopt_long(argc, argv, "", options.data(), nullptr)) != -1) {
    if (signin.Take(opt, optarg, &ok)) continue;
    switch (opt) {
      case kRefuse: refuse = true; break;
      case kMode: {
        std::string m = optarg;
        if (m == "normal") mode = Mode::kNormal;
        else if (m == "silent") mode = Mode::kSilent;
        else if (m == "close-channel") mode = Mode::kCloseChannel;
        else if (m == "reoffer-hand") mode = Mode::kReofferHand;
        else if (m == "exit") mode = Mode::kExit;
        else ok = false;
        break;
      }
      case kEarly: refuse_early = true; break;
      case kLocal: local_address = optarg; break;
      case kTimeoutOpt: ok = ok && ParseInt(optarg, 1, 86400, &timeout); break;
      case kOnce: once = true; break;
      case kVerbose: verbose = true; break;
      case kRecord: record_path = optarg; break;
      case kStamp: g_stamp = true; break;
      case kHand: hand_camera = true; break;
      case kExplore: explore_calibration = true; break;
      case kControlOpt: control_path = optarg; break;
      case kVideoSize: {
        // Even sizes, so that the half-size cameras and the chroma planes divide evenly.
        const std::string text = optarg;
        const size_t x = text.find('x');
        ok = ok && x != std::string::npos &&
             ParseInt(text.substr(0, x).c_str(), 128, 1920, &video_width) &&
             ParseInt(text.substr(x + 1).c_str(), 96, 1080, &video_height) &&
             video_width % 4 == 0 && video_height % 4 == 0;
        break;
      }
      case kLoss: {
        const std::string text = optarg;
        const size_t colon = text.find(':');
        ok = ok && colon != std::string::npos &&
             ParseInt(text.substr(0, colon).c_str(), 1, 100, &loss_percent) &&
             ParseInt(text.substr(colon + 1).c_str(), 1, 3600, &loss_seconds);
        break;
      }
      default: ok = false; break;
    }
  }
  if (!ok || !signin.Complete() || optind != argc) {
    Usage();
    return kUsage;
  }
  std::string digest;
  if (!signin.Digest("SIMROBOT_PASSWORD", &digest)) {
    std::fprintf(stderr, "simrobot: no password (SIMROBOT_PASSWORD or --password-stdin)\n");
    return kUsage;
  }
  if (verbose) rtc::LogMessage::LogToDebug(rtc::LS_INFO);
  signal(SIGPIPE, SIG_IGN);
  // SIGUSR1 is taken by a thread of its own that waits for it; every other thread blocks it
  // (they inherit this mask), so the signal never interrupts the robot's work.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  if (loss_percent > 0) pthread_sigmask(SIG_BLOCK, &usr1, nullptr);

  rtc::AutoThread thread;
  Robot robot(&thread, signin.host, signin.port16(), !refuse, mode, refuse_early,
              local_address, once);
  robot.set_record_path(record_path);
  robot.set_reports(hand_camera, explore_calibration);
  if (video_width > 0) robot.set_video_size(static_cast<int>(video_width), static_cast<int>(video_height));
  if (loss_percent > 0) {
    robot.set_media_loss(static_cast<int>(loss_percent), static_cast<int>(loss_seconds));
    std::thread([&robot, usr1] {
      int signal_number = 0;
      while (sigwait(&usr1, &signal_number) == 0) robot.StartMediaLoss();
    }).detach();
  }
  if (!control_path.empty()) {
    // Checked here, so that a wrong path is a usage error rather than a silent thread.
    struct stat st;
    if (stat(control_path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
      std::fprintf(stderr, "simrobot: %s is not a named pipe\n", control_path.c_str());
      return kUsage;
    }
    ReadControl(control_path, &robot);
  }
  robot.Begin(static_cast<int>(timeout));
  robot.link().Start("rs", 0, signin.zone, signin.user, digest, GetFileVersion());
  robot.link().Login();
  thread.ProcessMessages(rtc::Thread::kForever);
  return robot.exit_code();
}
