// The server link's sign-in: starting, logging in (the first login and the relogin with the
// own key), signing out, and the login answer.
#include "src/serverlink/serverconnection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "src/common/credentials.h"
#include "src/common/statuscodes.h"
#include "src/common/utilities.h"
#include "src/common/vxpacket.h"
#include "src/serverlink/serverlink_text.h"

using namespace serverlink_text;

// Signs the pilot in to the zone server and keeps the login across reconnects. Start stores hosts,
// user, zone, version and login token, fills in default hosts and ports and queues START_WAKEUP.
// Login queues RESOLVE, and once the socket connects OnConnect sends either a full login or, when
// a user id is already known, a relogin encrypted with my_key. OnLoginResult takes zone id, user
// id and zs_key from the answer and, on the first success, moves to STATE_LOGGED_IN and starts the
// update check and presence. Disconnect sets STATE_DISCONNECTING first, and OnConnect and
// OnLoginResult both stop when they find it.
void ServerConnection::Start(const std::string& rs_host, uint16_t rs_port,
                             const std::string& zone, const std::string& user,
                             const std::string& password_digest, const AppVersion& version) {
  std::string token;
  // A zero result from make_login_token leaves the verify token empty.
  if (make_login_token(password_digest, &token) == 0) token.clear();
  std::string zs_host;
  uint16_t zs_port = 0;
  {
    rtc::CritScope lock(&users_lock_);
    settings_.rs_host = rs_host;
    own_info_.software = version;
    settings_.rs_port = rs_port;
    own_info_.user = user;
    settings_.zone = zone;
    own_info_.role = UserInfo::ROLE_PILOT;
    settings_.verify = token;
    zs_host = settings_.zs_host;
    zs_port = settings_.zs_port;
  }
  // The observer may replace the zone server host and port, with the lock released during the
  // call; whatever stays empty or zero falls back to the defaults below.
  if (observer_) observer_->LookupZoneServer(zone, &zs_host, &zs_port);
  {
    rtc::CritScope lock(&users_lock_);
    settings_.zs_host = zs_host.empty() ? kDefaultZsHost : zs_host;
    settings_.zs_port = zs_port == 0 ? kDefaultZsPort : zs_port;
    if (settings_.rs_host.empty()) settings_.rs_host = kDefaultRsHost;
    if (settings_.rs_port == 0) settings_.rs_port = kDefaultRsPort;
    own_info_.netmethod = UserInfo::NET_WIFI;
    own_info_.strength = 60;
    own_info_.status = UserInfo::STATUS_IDLE;
  }
  ReportStatus(STATUS_NET_INIT, STATUS_LEVEL_PROGRESS);
  PostMessage(THREAD_MESSAGE_START_WAKEUP, 100, nullptr, false);
}

bool ServerConnection::Login() {
  // Refused while a socket is alive or when rs_host or rs_port is unset; otherwise it only queues
  // THREAD_MESSAGE_RESOLVE.
  if (IsSocketAlive()) return false;
  {
    rtc::CritScope lock(&users_lock_);
    if (settings_.rs_host.empty() || settings_.rs_port == 0) return false;
  }
  PostMessage(THREAD_MESSAGE_RESOLVE, 1, nullptr, false);
  return true;
}

bool ServerConnection::LoginAgain() {
  RTC_DCHECK_RUN_ON(&link_thread_);
  const int state = state_;
  // Refused once logged in or while signing out. Otherwise the socket, both buffers and any queued
  // connect or resolve messages are dropped, and the failure count is reset before Login starts
  // over.
  if (state == STATE_LOGGED_IN || state == STATE_DISCONNECTING) return false;
  LOG(LS_INFO) << "sign-in again: the unanswered connection is given up";
  DisposeSocket();
  recv_buffer_.Clear();
  send_buffer_.Clear();
  if (rtc::Thread* t = thread_.load()) {
    t->Clear(this, THREAD_MESSAGE_CONNECT);
    t->Clear(this, THREAD_MESSAGE_RESOLVE);
  }
  fail_count_ = 0;
  return Login();
}

void ServerConnection::Disconnect() {
  LOG(LS_INFO) << "ServerConnection::Disconnect";
  // Set before anything else so that a connect or login answer arriving afterwards sees it and
  // sends no login. A logoff is only built when a user id is known.
  state_ = STATE_DISCONNECTING;
  std::unique_ptr<CVxpacket> logoff;
  {
    rtc::CritScope lock(&users_lock_);
    if (own_info_.userid != 0) {
      logoff = std::make_unique<CVxpacket>(PACKET_LOGOFF, own_info_.zoneid, own_info_.userid, 0,
                                           false, 0);
    }
  }
  PostPacket(std::move(logoff), 0, "Post Logoff packet");
  PostMessage(THREAD_MESSAGE_CLOSE, 10, nullptr, false);
}

void ServerConnection::OnConnect(rtc::AsyncSocket* socket) {
  RTC_DCHECK_RUN_ON(&link_thread_);
  // Events from a socket other than the current one are ignored.
  if (socket != socket_.get()) return;
  SetSocketMirror();
  if (!SetStateUnlessDisconnecting(STATE_CONNECTING)) {
    LOG(LS_INFO) << "connected while signing out: no login sent";
    return;
  }
  std::unique_ptr<CVxpacket> packet;
  bool too_long = false;
  {
    rtc::CritScope lock(&users_lock_);
    std::string text;
    // No user id yet means a full login in plain text. That text, hashed with md5 over its bytes
    // including the terminating NUL, becomes my_key. With a user id, the shorter relogin is
    // encrypted with the my_key kept from that first login.
    if (own_info_.userid == 0) {
      too_long = !FormatBounded(
          &text, kMaxLoginTextLength,
          "{ \"user\":\"%s\",\"zone\":\"%s\",\"role\":\"%s\",\"location\":\"%s\","
          "\"unique\":\"%s\",\"firmware\":\"%s\",\"software\":\"%s\",\"energy\":%d,"
          "\"status\":\"%s\",\"netmethod\":\"%s\",\"strength\":%d ,\"platform\":\"%s\","
          "\"verify\":\"%s\" }",
          JsonEscape(own_info_.user).c_str(), JsonEscape(settings_.zone).c_str(),
          TextOf(kRoleTexts, own_info_.role), "_", JsonEscape(settings_.unique).c_str(),
          own_info_.firmware.ToString().c_str(), own_info_.software.ToString().c_str(),
          static_cast<int>(own_info_.energy), TextOf(kStatusTexts, own_info_.status),
          TextOf(kNetTexts, own_info_.netmethod), static_cast<int>(own_info_.strength),
          "windows", JsonEscape(settings_.verify).c_str());
      if (!too_long) {
        settings_.my_key = md5_hex(text.c_str(), text.size() + 1);
        LOG(LS_INFO) << "full login to zs with encrypt ";
        packet = MakePacket(PACKET_LOGIN, 0, 0, 0, text, nullptr, false);
      }
    } else {
      too_long = !FormatBounded(
          &text, kMaxLoginTextLength,
          "{ \"role\":\"%s\",\"status\":\"%s\",\"coworkerid\":%d,\"verify\":\"%s\" }",
          TextOf(kRoleTexts, own_info_.role), TextOf(kStatusTexts, own_info_.status),
          static_cast<int>(own_info_.coworkerid), JsonEscape(settings_.verify).c_str());
      if (!too_long) {
        LOG(LS_INFO) << "reconnect login to zs with encrypt ";
        packet = MakePacket(PACKET_RELOGIN, own_info_.zoneid, own_info_.userid, 0, text,
                            settings_.my_key.c_str(), false);
      }
    }
  }
  // A text that is too long ends the sign-in instead of sending a truncated login: the link is
  // emptied, the observer is told it is signed out, and a local info error is reported.
  if (too_long) {
    // The server reads a login from a 1024-byte buffer: a longer one is never sent.
    LOG(LS_ERROR) << "login text too long (user or zone name); sign-in refused";
    empty();
    if (observer_) observer_->on_signedout();
    ReportStatus(STATUS_LOCAL_INFO_ERROR, STATUS_LEVEL_ERROR);
    return;
  }
  if (!packet) {
    LOG(LS_ERROR) << "login packet could not be built";
    close();
    OnNetError(STATUS_NET_SOCKET_ERROR);
    return;
  }
  // The keep-alive clock starts with this connection.
  last_recv_time_ms_ = NowMs();
  const int len = packet->get_packet_len();
  // The login is written straight to the socket, not through the send queue.
  int sent = socket_->Send(packet->get_buffer(), static_cast<size_t>(len));
  if (sent < 0) {
    if (!WouldBlock(socket_->GetError())) {
      int code = SocketErrorToStatus(socket_->GetError());
      close();
      OnNetError(code);
      return;
    }
    sent = 0;
  }
  // Example: a 300-byte login of which the socket takes 120 leaves 180 bytes, placed ahead of
  // whatever was queued, and OnWrite sends on. A would-block error counts as 0 sent; any other
  // error closes the link and reports.
  if (sent < len) {
    // What the socket did not take goes out first, ahead of anything queued behind it.
    ByteBuffer rest;
    rest.Append(packet->get_buffer() + sent, len - sent);
    rest.Append(send_buffer_.data(), send_buffer_.length());
    send_buffer_ = std::move(rest);
    OnWrite(socket_.get());
  }
}

void ServerConnection::OnLoginResult(const std::string& body) {
  RTC_DCHECK_RUN_ON(&link_thread_);
  bool relogin;
  bool have_key;
  uint32_t zoneid;
  int userid;
  {
    rtc::CritScope lock(&users_lock_);
    // Whether this is a relogin is judged before the answer changes the ids, and it only picks the
    // log text.
    relogin = own_info_.zoneid != 0 && own_info_.userid != 0;
    Json::Value json;
    if (rtc::ParseJson(body, &json)) {
      unsigned v = 0;
      // Each field changes only when present. A user id above 0xFFFF is ignored, and a missing
      // encrypt keeps an earlier zs_key.
      if (rtc::GetUIntFromJsonObject(json, "zoneid", &v)) own_info_.zoneid = v;
      if (GetBounded(json, "userid", 0xFFFF, &v)) own_info_.userid = static_cast<uint16_t>(v);
      std::string key;
      if (rtc::GetStringFromJsonObject(json, "encrypt", &key)) settings_.zs_key = key;
    }
    have_key = !settings_.zs_key.empty();
    zoneid = own_info_.zoneid;
    userid = own_info_.userid;
  }
  if (!have_key) {
    OnError(STATUS_BAD_REQUEST_DATA);
    LOG(LS_ERROR) << "Received no encrypt data on login. ";
    return;
  }
  if (zoneid == 0 || userid == 0) {
    OnError(STATUS_BAD_REQUEST_DATA);
    LOG(LS_ERROR) << (relogin ? "Received unknown data on relogin. "
                              : "Received unknown data on login. ");
    return;
  }
  LOG(LS_INFO) << "login ok and get identify zoneid(" << zoneid << ") userid (" << userid << ")";
  // Only the first success after connecting reports, notifies, queues the pilot app update check
  // and pushes presence. A later answer on an already logged-in link only resets the counters
  // below.
  if (state_ != STATE_LOGGED_IN) {
    // A Disconnect that came first keeps the link: it ends signed out, as asked.
    if (!SetStateUnlessDisconnecting(STATE_LOGGED_IN)) {
      LOG(LS_INFO) << "login answer while signing out: ignored";
      return;
    }
    ReportStatus(STATUS_NET_OK, STATUS_LEVEL_PROGRESS);
    if (observer_) observer_->on_signedin(zoneid, userid);
    PostMessage(THREAD_MESSAGE_CHECKUPDATE, 0,
                new rtc::TypedMessageData<int>(UPDATE_CHECK_PILOT_APP), false);
    PushPresence();
  }
  // Every accepted answer resets the failure, ping and refused-login counts.
  fail_count_ = 0;
  ping_step_ = 0;
  refused_logins_ = 0;
}
