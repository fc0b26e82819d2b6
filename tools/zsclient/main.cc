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
// Exit status: 0 signed in and out again; 1 the server refused the sign-in (its code is printed);
// 2 bad arguments; 3 no sign-in within --timeout seconds.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "rtc/base/logging.h"
#include "rtc/base/thread.h"
#include "src/common/appversion.h"
#include "src/common/credentials.h"
#include "src/common/statuscodes.h"
#include "src/serverconnection.h"

namespace {

enum ExitCode { kSignedOut = 0, kRefused = 1, kUsage = 2, kTimedOut = 3 };

enum TimerId { kTimerTimeout = 1, kTimerKeepAlive = 2, kTimerLeave = 3 };

class Client : public ServerConnectionObserver, public rtc::MessageHandler {
 public:
  Client(rtc::Thread* thread, std::string host, uint16_t port, int stay_s, int ping_s)
      : thread_(thread), host_(std::move(host)), port_(port), stay_s_(stay_s), ping_s_(ping_s) {}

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
        leaving_ = true;
        thread_->Clear(this, kTimerKeepAlive);
        link_.Disconnect();
        break;
    }
  }

 private:
  void Print(const std::string& line) {
    std::cout << line << std::endl;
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
               "[--timeout S] [--verbose]\n");
}

bool ParseInt(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host, zone, user, suffix = kDefaultPasswordSuffix;
  long port = 0, stay = 0, ping = 0, timeout = 30;
  bool password_stdin = false, verbose = false;
  enum { kServer = 1, kPort, kZone, kUser, kStdin, kSuffix, kStay, kPing, kTimeout, kVerbose };
  static const option kOptions[] = {
      {"server", required_argument, nullptr, kServer},
      {"port", required_argument, nullptr, kPort},
      {"zone", required_argument, nullptr, kZone},
      {"user", required_argument, nullptr, kUser},
      {"password-stdin", no_argument, nullptr, kStdin},
      {"password-suffix", required_argument, nullptr, kSuffix},
      {"stay", required_argument, nullptr, kStay},
      {"ping", required_argument, nullptr, kPing},
      {"timeout", required_argument, nullptr, kTimeout},
      {"verbose", no_argument, nullptr, kVerbose},
      {nullptr, 0, nullptr, 0},
  };
  int opt;
  bool ok = true;
  while ((opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
    switch (opt) {
      case kServer: host = optarg; break;
      case kPort: ok = ok && ParseInt(optarg, 1, 65535, &port); break;
      case kZone: zone = optarg; break;
      case kUser: user = optarg; break;
      case kStdin: password_stdin = true; break;
      case kSuffix: suffix = optarg; break;
      case kStay: ok = ok && ParseInt(optarg, 0, 86400, &stay); break;
      case kPing: ok = ok && ParseInt(optarg, 0, 3600, &ping); break;
      case kTimeout: ok = ok && ParseInt(optarg, 1, 3600, &timeout); break;
      case kVerbose: verbose = true; break;
      default: ok = false; break;
    }
  }
  if (!ok || host.empty() || port == 0 || zone.empty() || user.empty() || optind != argc) {
    Usage();
    return kUsage;
  }
  std::string password;
  if (password_stdin) {
    std::getline(std::cin, password);
  } else if (const char* env = std::getenv("ZSCLIENT_PASSWORD")) {
    password = env;
  }
  std::string digest;
  if (hash_password(password, suffix, &digest) == 0) {
    std::fprintf(stderr, "zsclient: no password (ZSCLIENT_PASSWORD or --password-stdin)\n");
    return kUsage;
  }
  if (verbose) rtc::LogMessage::LogToDebug(rtc::LS_INFO);

  rtc::AutoThread thread;
  Client client(&thread, host, static_cast<uint16_t>(port), static_cast<int>(stay),
                static_cast<int>(ping));
  client.Begin(static_cast<int>(timeout));
  client.link().Start("rs", 0, zone, user, digest, GetFileVersion());
  client.link().Login();
  thread.ProcessMessages(rtc::Thread::kForever);
  return client.exit_code();
}
