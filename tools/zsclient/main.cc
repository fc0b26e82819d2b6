// zsclient: signs in to a zone server through the program's own server link and prints, one
// line each, what the link reports to its observer.
//
//   ZSCLIENT_PASSWORD=secret zsclient --server 127.0.0.1 --port 7205 --zone demo --user pilot1
//       [--stay SECONDS] [--ping SECONDS] [--timeout SECONDS] [--password-suffix TEXT]
//
// The password comes from the environment (ZSCLIENT_PASSWORD) or, with --password-stdin, from
// the first line of the standard input; never from the command line, where other users could
// read it. After signing in it stays for --stay seconds (pinging every --ping seconds), then
// signs out.
//
// With --commands it reads one command a line from the standard input, and runs them in order
// once signed in:
//   users               prints "user <id> <name> <role> <status>" per user, then "users-end"
//   knock <id>          knocks at a robot; its answer comes back as "zs 128 <body>"
//   rendezvous <id>     asks for a session with the user; the answer prints "rendezvous ..."
//   send <text>         relays the text to the user in session (printed there as "pilot ...")
//   quit-session        ends the session, telling the other end
//   leave               signs out and exits
//   wait <text>         holds the commands behind it until a printed line begins with <text>
//                       (a line printed since the command before it counts too, so that a
//                       script read late still sees what arrived first)
// With --answer-knocks accept|refuse it plays the robot: each knock is answered, and an accepted
// one is followed by a rendezvous with the caller, so that both ends hold the session key.
//
// Exit status: 0 signed in and out again; 1 the server refused the sign-in (its code is printed);
// 2 bad arguments; 3 no sign-in within --timeout seconds.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <deque>
#include <map>
#include <string>
#include <thread>

#include "rtc/base/json.h"
#include "rtc/base/logging.h"
#include "rtc/base/thread.h"
#include "src/common/appversion.h"
#include "src/common/credentials.h"
#include "src/common/statuscodes.h"
#include "src/serverlink/serverconnection.h"
#include "tools/common/toolargs.h"

using toolargs::ParseInt;

namespace {

enum ExitCode { kSignedOut = 0, kRefused = 1, kUsage = 2, kTimedOut = 3 };

enum TimerId {
  kTimerTimeout = 1,
  kTimerKeepAlive = 2,
  kTimerLeave = 3,
  kCommand = 4,
  kRunPending = 5,
};

const char* RoleText(int role) { return role == 1 ? "pilot" : role == 2 ? "robot" : "unknown"; }
const char* StatusText(int status) {
  return status == 1 ? "idle" : status == 2 ? "work" : "offline";
}

class Client : public ServerConnectionObserver, public rtc::MessageHandler {
 public:
  Client(rtc::Thread* thread, std::string host, uint16_t port, int stay_s, int ping_s)
      : thread_(thread), host_(std::move(host)), port_(port), stay_s_(stay_s), ping_s_(ping_s) {}

  // 0: do not answer knocks; 1: accept them; -1: refuse them.
  void set_answer_knocks(int answer) { answer_knocks_ = answer; }
  // A command line from the reader thread, run on the link's thread.
  void PostCommand(const std::string& line) {
    thread_->Post(this, kCommand, new rtc::TypedMessageData<std::string>(line));
  }

  ServerConnection& link() { return link_; }
  int exit_code() const { return exit_code_; }

  void Begin(int timeout_s) {
    link_.RegisterObserver(this);
    thread_->PostDelayed(timeout_s * 1000, this, kTimerTimeout);
  }

  // ServerConnectionObserver
  void OnStatus(int code, int level) override {
    Print("status " + std::to_string(code) + " " + std::to_string(level));
    // A server's refusal: a result code below the local range, reported as an error, ends the
    // sign-in for good (the link has reset itself).
    if (level == STATUS_LEVEL_ERROR && code > 0 && code < STATUS_NET_INIT && !signed_in_once_) {
      Finish(kRefused);
    }
  }
  void OnPilotMessage(int sender, const std::string& text) override {
    Print("pilot " + std::to_string(sender) + " " + text);
  }
  void OnRendezvous(int robot, const IceServerEntry& stun, const IceServerEntry& turn) override {
    Print("rendezvous " + std::to_string(robot) + " stun=" + stun.uri + " turn=" + turn.uri);
  }
  void OnThreadMessage(rtc::Message msg) override {
    Print("thread-message " + std::to_string(msg.message_id));
    delete msg.pdata;
  }
  void on_peer_change(int userid) override { Print("peer " + std::to_string(userid)); }
  void on_signedin(uint32_t zoneid, int userid) override {
    Print("signedin " + std::to_string(zoneid) + " " + std::to_string(userid));
    if (!signed_in_once_) {
      signed_in_once_ = true;
      thread_->Clear(this, kTimerTimeout);
      thread_->PostDelayed(std::max(stay_s_, 0) * 1000, this, kTimerLeave);
      if (ping_s_ > 0) thread_->PostDelayed(1000, this, kTimerKeepAlive);
      thread_->Post(this, kRunPending);
    }
  }
  void on_signedout() override {
    Print("signedout");
    if (leaving_) Finish(kSignedOut);
  }
  void on_deviceworking(bool ok) override { Print(std::string("deviceworking ") + (ok ? "1" : "0")); }
  void OnLocalMessage(int type, const std::string& text) override {
    Print("local " + std::to_string(type) + " " + text);
  }
  void on_zs_message(int type, const std::string& body) override {
    Print("zs " + std::to_string(type) + " " + body);
    if (type == PACKET_KNOCK && answer_knocks_ != 0) AnswerKnock(body);
  }
  bool LookupZoneServer(const std::string&, std::string* host, uint16_t* port) override {
    *host = host_;
    *port = port_;
    return true;
  }
  void OnUpdateRequest(const UpdateRequest& request) override {
    Print("update-request " + request.request_content + " " +
          request.current_version.ToString());
  }

  // rtc::MessageHandler: the client's own timers.
  void OnMessage(rtc::Message* msg) override {
    switch (msg->message_id) {
      case kTimerTimeout:
        Print("timeout");
        Finish(kTimedOut);
        break;
      case kTimerKeepAlive:
        link_.KeepAlive(std::min(3 * ping_s_, 150), ping_s_);
        thread_->PostDelayed(1000, this, kTimerKeepAlive);
        break;
      case kTimerLeave:
        Leave();
        break;
      case kCommand:
        pending_.push_back(static_cast<rtc::TypedMessageData<std::string>*>(msg->pdata)->data());
        RunPending();
        break;
      case kRunPending:
        RunPending();
        break;
    }
    delete msg->pdata;
    msg->pdata = nullptr;
  }

 private:
  void Leave() {
    leaving_ = true;
    thread_->Clear(this, kTimerKeepAlive);
    link_.Disconnect();
  }

  void AnswerKnock(const std::string& body) {
    Json::Value knock;
    unsigned pilot = 0;
    if (!rtc::ParseJson(body, &knock) || !rtc::GetUIntFromJsonObject(knock, "pilot", &pilot) ||
        pilot == 0 || pilot > 0xFFFF) {
      Print("knock-unreadable");
      return;
    }
    Json::Value answer(Json::objectValue);
    answer["type"] = "knock";
    answer["accept"] = answer_knocks_ > 0 ? 1 : 0;
    answer["pilot"] = pilot;
    link_.SendPacket(PACKET_KNOCK_RESULT, 0, rtc::JsonValueToString(answer));
    if (answer_knocks_ > 0) {
      Print(link_.Rendezvous(static_cast<int>(pilot)) ? "rendezvous-sent" : "rendezvous-refused");
    }
  }

  static bool ParseId(const std::string& text, int* id) {
    long v = 0;
    char* end = nullptr;
    errno = 0;
    v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v <= 0 || v > 0xFFFF) return false;
    *id = static_cast<int>(v);
    return true;
  }

  void RunCommand(const std::string& line) {
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    int id = 0;
    if (verb == "users") {
      std::map<int, UserInfo> users;
      link_.GetUserList(&users);
      for (const auto& [uid, u] : users) {
        Print("user " + std::to_string(uid) + " " + u.user + " " + RoleText(u.role) + " " +
              StatusText(u.status));
      }
      Print("users-end");
    } else if (verb == "knock" && ParseId(arg, &id)) {
      link_.PostObserverMessage(THREAD_MESSAGE_KNOCK, 0, new rtc::TypedMessageData<int>(id),
                                false);
      Print("knock-sent");
    } else if (verb == "rendezvous" && ParseId(arg, &id)) {
      Print(link_.Rendezvous(id) ? "rendezvous-sent" : "rendezvous-refused");
    } else if (verb == "send" && !arg.empty()) {
      Print(link_.SendPilotPacket(arg, 0) ? "sent" : "not-sent");
    } else if (verb == "quit-session") {
      Print(link_.QuitSession(true) ? "session-ended" : "no-session");
    } else if (verb == "leave") {
      Leave();
    } else if (!line.empty()) {
      Print("unknown-command " + verb);
    }
  }

  void RunPending() {
    while (signed_in_once_ && waiting_.empty() && !pending_.empty() && !finished_) {
      std::string line = pending_.front();
      pending_.pop_front();
      if (line.rfind("wait ", 0) == 0) {
        const std::string text = line.substr(5);
        auto seen = std::find_if(seen_.begin(), seen_.end(), [&](const std::string& l) {
          return l.rfind(text, 0) == 0;
        });
        if (seen != seen_.end()) {
          seen_.erase(seen_.begin(), seen + 1);
        } else {
          waiting_ = text;
        }
      } else {
        seen_.clear();
        RunCommand(line);
      }
    }
  }

  void Print(const std::string& line) {
    std::cout << line << std::endl;
    if (!waiting_.empty() && line.rfind(waiting_, 0) == 0) {
      waiting_.clear();
      thread_->Post(this, kRunPending);  // not from inside the link's report
    } else if (seen_.size() < kMaxSeenLines) {
      seen_.push_back(line);
    }
  }
  void Finish(int code) {
    if (finished_) return;
    finished_ = true;
    exit_code_ = code;
    thread_->Clear(this);
    thread_->Quit();
  }

  rtc::Thread* thread_;
  std::string host_;
  uint16_t port_;
  int stay_s_;
  int ping_s_;
  int answer_knocks_ = 0;
  std::deque<std::string> pending_;
  std::string waiting_;
  // Lines printed since the last command ran, for a wait that comes after its line.
  static constexpr size_t kMaxSeenLines = 10000;
  std::deque<std::string> seen_;
  bool signed_in_once_ = false;
  bool leaving_ = false;
  bool finished_ = false;
  int exit_code_ = kTimedOut;
  ServerConnection link_;
};

void Usage() {
  std::fprintf(stderr,
               "usage: ZSCLIENT_PASSWORD=... zsclient --server HOST --port N --zone ZONE "
               "--user USER\n"
               "       [--password-stdin] [--password-suffix TEXT] [--stay S] [--ping S] "
               "[--timeout S] [--verbose]\n"
               "       [--commands] [--answer-knocks accept|refuse]\n");
}

}  // namespace

int main(int argc, char** argv) {
  toolargs::SignInOptions signin;
  long stay = 0, ping = 0, timeout = 30;
  bool verbose = false, commands = false;
  int answer_knocks = 0;
  enum { kStay = 1, kPing, kTimeout, kVerbose, kCommands, kAnswerKnocks };
  const std::vector<option> options = signin.Table({
      {"stay", required_argument, nullptr, kStay},
      {"ping", required_argument, nullptr, kPing},
      {"timeout", required_argument, nullptr, kTimeout},
      {"verbose", no_argument, nullptr, kVerbose},
      {"commands", no_argument, nullptr, kCommands},
      {"answer-knocks", required_argument, nullptr, kAnswerKnocks},
  });
  int opt;
  bool ok = true;
  while ((opt = getopt_long(argc, argv, "", options.data(), nullptr)) != -1) {
    if (signin.Take(opt, optarg, &ok)) continue;
    switch (opt) {
      case kStay: ok = ok && ParseInt(optarg, 0, 86400, &stay); break;
      case kPing: ok = ok && ParseInt(optarg, 0, 3600, &ping); break;
      case kTimeout: ok = ok && ParseInt(optarg, 1, 3600, &timeout); break;
      case kVerbose: verbose = true; break;
      case kCommands: commands = true; break;
      case kAnswerKnocks:
        if (std::string(optarg) == "accept") {
          answer_knocks = 1;
        } else if (std::string(optarg) == "refuse") {
          answer_knocks = -1;
        } else {
          ok = false;
        }
        break;
      default: ok = false; break;
    }
  }
  if (!ok || !signin.Complete() || optind != argc) {
    Usage();
    return kUsage;
  }
  std::string digest;
  if (!signin.Digest("ZSCLIENT_PASSWORD", &digest)) {
    std::fprintf(stderr, "zsclient: no password (ZSCLIENT_PASSWORD or --password-stdin)\n");
    return kUsage;
  }
  if (verbose) rtc::LogMessage::LogToDebug(rtc::LS_INFO);

  rtc::AutoThread thread;
  Client client(&thread, signin.host, signin.port16(), static_cast<int>(stay),
                static_cast<int>(ping));
  client.set_answer_knocks(answer_knocks);
  client.Begin(static_cast<int>(timeout));
  if (commands) {
    // Blocks on the standard input; it ends with the process.
    std::thread([&client] {
      std::string line;
      while (std::getline(std::cin, line)) client.PostCommand(line);
    }).detach();
  }
  client.link().Start("rs", 0, signin.zone, signin.user, digest, GetFileVersion());
  client.link().Login();
  thread.ProcessMessages(rtc::Thread::kForever);
  if (commands) {
    // The reader thread may still be blocked on the input and holds the client: leave without
    // running destructors under it.
    std::cout.flush();
    std::_Exit(client.exit_code());
  }
  return client.exit_code();
}
