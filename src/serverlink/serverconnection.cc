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

const char kDefaultZsHost[] = "zs.orvalen.invalid";
const char kDefaultRsHost[] = "rs.orvalen.invalid";

namespace {

constexpr const char* kRoleTexts[] = {"unknown", "pilot", "robot"};
constexpr const char* kStatusTexts[] = {"offline", "idle", "work"};
constexpr const char* kNetTexts[] = {"cable", "wifi", "3g", "4g", "other"};

template <size_t N>
const char* TextOf(const char* const (&table)[N], int index) {
  return index >= 0 && static_cast<size_t>(index) < N ? table[index] : table[0];
}

// A text placed inside a JSON string of a body template: quotes, backslashes and control
// characters are escaped so that no name can add members or break the body.
std::string JsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// printf into a text of at most `limit` characters; false when the result would not fit.
template <typename... Args>
bool FormatBounded(std::string* out, size_t limit, const char* format, Args... args) {
  int n = std::snprintf(nullptr, 0, format, args...);
  if (n < 0 || static_cast<size_t>(n) > limit) return false;
  out->assign(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out->data(), out->size(), format, args...);
  out->resize(static_cast<size_t>(n));
  return true;
}

// Integers given by the server or a peer: numbers or decimal texts, refused when they do not fit.
bool GetBounded(const Json::Value& json, const char* key, unsigned max, unsigned* out) {
  unsigned v = 0;
  if (!rtc::GetUIntFromJsonObject(json, key, &v) || v > max) return false;
  *out = v;
  return true;
}

unsigned BoundedOrZero(const Json::Value& json, const char* key, unsigned max) {
  unsigned v = 0;
  if (!GetBounded(json, key, max, &v)) {
    Json::Value member;
    if (rtc::GetValueFromJsonObject(json, key, &member)) {
      LOG(LS_WARNING) << "member \"" << key << "\" out of range; taken as 0";
    }
    return 0;
  }
  return v;
}

std::string StringOrEmpty(const Json::Value& json, const char* key) {
  std::string s;
  rtc::GetStringFromJsonObject(json, key, &s);
  return s;
}

int64_t NowMs() { return rtc::TimeMillis(); }

// A user's text from the server, cut to kMaxUserText bytes at a character boundary.
std::string BoundedUserText(const Json::Value& json, const char* key) {
  std::string s = StringOrEmpty(json, key);
  if (s.size() <= kMaxUserText) return s;
  size_t n = kMaxUserText;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  LOG(LS_WARNING) << "member \"" << key << "\" of " << s.size() << " bytes cut to " << n;
  s.resize(n);
  return s;
}

int SocketErrorToStatus(rtc::SocketError error) {
  const int code = StatusOfSocketError(error.value());
  if (code == STATUS_NET_CONNECT_FAILED) {
    LOG(LS_WARNING) << "*** socket to zs known error type NETWORK_REFUSED";
  } else {
    LOG(LS_WARNING) << "*** socket to zs error " << error.value() << " (" << error.message()
                    << ")";
  }
  return code;
}

bool WouldBlock(rtc::SocketError error) {
  return error.value() == EWOULDBLOCK || error.value() == EAGAIN || error.value() == EINTR;
}

// Packet types that only the server itself sends (sender 0).
bool ServerOnlyType(int type) { return type != PACKET_PILOT && type != PACKET_KNOCK; }

}  // namespace

int StatusOfSocketError(int error) {
  switch (error) {
    case 0:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNABORTED:
    case ETIMEDOUT:
    case ECONNREFUSED:
    case EHOSTUNREACH:
      return STATUS_NET_CONNECT_FAILED;
    default: {
      std::u16string text;
      if (error < 0 || StatusText(error, &text) > 0) return STATUS_NET_SOCKET_ERROR;
      return error;
    }
  }
}

void LinkSettings::Reset() {
  rs_host.clear();
  zone.clear();
  my_key.clear();
  zs_host.clear();
  zs_key.clear();
  pilot_key.clear();
  zs_port = 0;
  rs_port = 0;
}

ServerConnection::ServerConnection() = default;

ServerConnection::~ServerConnection() {
  if (rtc::Thread* t = thread_.load()) t->Clear(this);
  if (socket_) {
    socket_->Close();
    socket_.reset();
  }
  if (resolver_) resolver_->Destroy(false);
  if (stale_resolver_) stale_resolver_->Destroy(false);
}

// ---------------------------------------------------------------------------------------------
// Public operations

void ServerConnection::RegisterObserver(ServerConnectionObserver* observer) {
  observer_ = observer;
  thread_ = rtc::Thread::Current();
  LOG(LS_INFO) << "ServerConnection::RegisterObserver"
               << "ServerConnection Bind Thread:" << static_cast<const void*>(thread_.load());
}

void ServerConnection::Start(const std::string& rs_host, uint16_t rs_port,
                             const std::string& zone, const std::string& user,
                             const std::string& password_digest, const AppVersion& version) {
  std::string token;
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
  if (IsSocketAlive()) return false;
  {
    rtc::CritScope lock(&users_lock_);
    if (settings_.rs_host.empty() || settings_.rs_port == 0) return false;
  }
  PostMessage(THREAD_MESSAGE_RESOLVE, 1, nullptr, false);
  return true;
}

bool ServerConnection::LoginAgain() {
  const int state = state_;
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
  state_ = STATE_DISCONNECTING;
  std::unique_ptr<CVxpacket> logoff;
  {
    rtc::CritScope lock(&users_lock_);
    if (own_info_.userid != 0) {
      logoff = std::make_unique<CVxpacket>(PACKET_LOGOFF, own_info_.zoneid, own_info_.userid, 0,
                                           false, 0);
    }
  }
  if (logoff) {
    PostPacket(std::move(logoff), 0);
    LOG(LS_INFO) << "Post Logoff packet";
  }
  PostMessage(THREAD_MESSAGE_CLOSE, 10, nullptr, false);
}

bool ServerConnection::IsLoggedIn() {
  rtc::CritScope lock(&users_lock_);
  return own_info_.userid != 0;
}

bool ServerConnection::IsSocketAlive() {
  rtc::Thread* t = thread_.load();
  if (t && t->IsCurrent()) {
    return socket_ && socket_->GetState() != rtc::Socket::CS_CLOSED;
  }
  return socket_state_ != rtc::Socket::CS_CLOSED;
}

bool ServerConnection::IsSocketConnected() {
  rtc::Thread* t = thread_.load();
  if (t && t->IsCurrent()) {
    return socket_ && socket_->GetState() == rtc::Socket::CS_CONNECTED;
  }
  return socket_state_ == rtc::Socket::CS_CONNECTED;
}

int ServerConnection::GetState() { return state_; }

bool ServerConnection::HasServer() {
  rtc::CritScope lock(&users_lock_);
  return !settings_.rs_host.empty() && settings_.rs_port != 0;
}

rtc::Thread* ServerConnection::GetThread() { return thread_; }

void ServerConnection::Poke() {
  if (rtc::Thread* t = thread_.load()) t->Clear(this, THREAD_MESSAGE_POKE);
  PostMessage(THREAD_MESSAGE_POKE, 1, nullptr, false);
}

void ServerConnection::PostPacket(std::unique_ptr<CVxpacket> packet, int delay_ms) {
  PostMessage(THREAD_MESSAGE_SENDPACKET, delay_ms,
              new rtc::ScopedMessageData<CVxpacket>(packet.release()), false);
}

void ServerConnection::PostMessage(int id, int delay_ms, rtc::MessageData* data,
                                   bool drop_pending) {
  rtc::Thread* t = thread_.load();
  if (!t) {
    LOG(LS_INFO) << "ServerConnection thread not present";
    delete data;
    return;
  }
  if (drop_pending) t->Clear(this, static_cast<uint32_t>(id));
  if (delay_ms > 0) {
    t->PostDelayed(delay_ms, this, static_cast<uint32_t>(id), data);
  } else {
    t->Post(this, static_cast<uint32_t>(id), data);
  }
}

bool ServerConnection::PostObserverMessage(int id, int delay_ms, rtc::MessageData* data,
                                           bool drop_pending) {
  if (id < THREAD_MESSAGE_CONTROLLER_FIRST || id > THREAD_MESSAGE_CONTROLLER_LAST) {
    delete data;
    return false;
  }
  PostMessage(id, delay_ms, data, drop_pending);
  return true;
}

void ServerConnection::CancelObserverMessage(int id) {
  if (id < THREAD_MESSAGE_CONTROLLER_FIRST || id > THREAD_MESSAGE_CONTROLLER_LAST) return;
  if (rtc::Thread* t = thread_.load()) t->Clear(this, static_cast<uint32_t>(id));
}

std::string ServerConnection::my_key_for_testing() {
  rtc::CritScope lock(&users_lock_);
  return settings_.my_key;
}

std::string ServerConnection::zs_key_for_testing() {
  rtc::CritScope lock(&users_lock_);
  return settings_.zs_key;
}

UserInfo ServerConnection::own_info_for_testing() {
  rtc::CritScope lock(&users_lock_);
  return own_info_;
}

// ---------------------------------------------------------------------------------------------
// Messages

void ServerConnection::OnMessage(rtc::Message* msg) {
  const int id = static_cast<int>(msg->message_id);
  switch (id) {
    case THREAD_MESSAGE_RESOLVE:
      DoResolve();
      break;
    case THREAD_MESSAGE_CLOSE:
      if (state_ == STATE_DISCONNECTING) {
        ReportStatus(STATUS_ZS_CLOSED, STATUS_LEVEL_WARNING);
        if (observer_) observer_->on_signedout();
      }
      empty();
      break;
    case THREAD_MESSAGE_CONNECT:
      connect();
      break;
    case THREAD_MESSAGE_SENDPACKET: {
      auto* data = dynamic_cast<rtc::ScopedMessageData<CVxpacket>*>(msg->pdata);
      if (data && data->data()) SendPacketNow(std::move(data->data()));
      break;
    }
    case 2006:
    case 2007:
    case THREAD_MESSAGE_POKE:
    case THREAD_MESSAGE_START_WAKEUP:
      break;
    case THREAD_MESSAGE_CHECKUPDATE:
      if (auto* data = dynamic_cast<rtc::TypedMessageData<int>*>(msg->pdata)) {
        DoCheckUpdate(data->data());
      }
      break;
    case THREAD_MESSAGE_UPDATERESULT:
      if (auto* data = dynamic_cast<UpdateResultData*>(msg->pdata)) DoUpdateResult(*data);
      break;
    case THREAD_MESSAGE_KNOCK:
      // Posted by the controller: its data is checked, not assumed.
      if (auto* data = dynamic_cast<rtc::TypedMessageData<int>*>(msg->pdata)) {
        std::unique_ptr<CVxpacket> knock;
        {
          rtc::CritScope lock(&users_lock_);
          knocked_robot_ = static_cast<uint16_t>(data->data() & 0xFFFF);
          held_frames_.clear();
          knock = std::make_unique<CVxpacket>(PACKET_KNOCK, own_info_.zoneid, own_info_.userid,
                                              static_cast<uint16_t>(data->data() & 0xFFFF),
                                              false, 0);
        }
        PostPacket(std::move(knock), 0);
      }
      break;
    default:
      if (id >= THREAD_MESSAGE_CONTROLLER_FIRST && id <= THREAD_MESSAGE_CONTROLLER_LAST) {
        rtc::Message copy = *msg;
        msg->pdata = nullptr;  // the observer owns it now
        if (observer_) {
          observer_->OnThreadMessage(copy);
        } else {
          delete copy.pdata;
        }
        return;
      }
      LOG(LS_INFO) << "receive undeal message " << id;
      break;
  }
  delete msg->pdata;
  msg->pdata = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Connection

bool ServerConnection::SetStateUnlessDisconnecting(int state) {
  int current = state_.load();
  while (current != STATE_DISCONNECTING) {
    if (state_.compare_exchange_weak(current, state)) return true;
  }
  return false;
}

void ServerConnection::SetSocketMirror() {
  socket_state_ = socket_ ? socket_->GetState() : rtc::Socket::CS_CLOSED;
}

void ServerConnection::DisposeSocket() {
  if (!socket_) return;
  socket_->SignalReadEvent.disconnect(this);
  socket_->SignalWriteEvent.disconnect(this);
  socket_->SignalConnectEvent.disconnect(this);
  socket_->SignalCloseEvent.disconnect(this);
  socket_->Close();
  // The socket may be the one whose event is running now: free it once that has returned.
  thread_.load()->Dispose(socket_.release());
  SetSocketMirror();
}

void ServerConnection::DoResolve() {
  if (state_ == STATE_DISCONNECTING) return;
  std::string host;
  uint16_t port = 0;
  {
    rtc::CritScope lock(&users_lock_);
    host = settings_.zs_host;
    port = settings_.zs_port;
  }
  if (host.empty()) {
    LOG(LS_WARNING) << "don't do anything";
    return;
  }
  if (host != zs_address_.hostname() || port != zs_address_.port()) {
    zs_address_ = rtc::SocketAddress();
    zs_address_.SetIP(host);
    zs_address_.SetPort(port);
  }
  if (zs_address_.IsUnresolvedIP()) {
    // One lookup per resolver: a finished one is let go before the next starts.
    if (resolver_) {
      resolver_->SignalDone.disconnect(this);
      resolver_->Destroy(false);
    }
    if (stale_resolver_) {
      stale_resolver_->Destroy(false);
      stale_resolver_ = nullptr;
    }
    resolver_ = resolver_factory_ ? resolver_factory_() : new rtc::AsyncResolver();
    resolver_->SignalDone.connect(this, &ServerConnection::on_zs_resolved);
    SetStateUnlessDisconnecting(STATE_RESOLVING);
    resolver_->Start(zs_address_);
  } else {
    SetStateUnlessDisconnecting(STATE_CONNECTING);
    connect();
  }
}

void ServerConnection::on_zs_resolved(rtc::AsyncResolverInterface* resolver) {
  if (resolver != resolver_) {
    LOG(LS_WARNING) << "ServerConnection::on_zs_resolved"
                    << "resolver != resolver_";
    return;
  }
  rtc::SocketAddress resolved;
  if (resolver->GetError() != 0 || !resolver->GetResolvedAddress(AF_INET, &resolved)) {
    LOG(LS_INFO) << "Failed to resolve " << zs_address_.ToString()
                 << " Error=" << resolver->GetError();
    // Destroying it here would free the object whose signal is running; it goes next time.
    resolver_->SignalDone.disconnect(this);
    stale_resolver_ = resolver_;
    resolver_ = nullptr;
    OnNetError(STATUS_NET_RESOLVE_ERROR);
    return;
  }
  if (zs_address_.IsUnresolvedIP()) {
    zs_address_.SetResolvedIP(resolved.ipaddr());
    PostMessage(THREAD_MESSAGE_CONNECT, 0, nullptr, false);
  }
}

void ServerConnection::connect() {
  LOG(LS_INFO) << "ServerConnection::connect";
  if (state_ == STATE_DISCONNECTING) return;
  if (socket_ && socket_->GetState() != rtc::Socket::CS_CLOSED) return;
  rtc::Thread* t = thread_.load();
  if (!t) return;
  if (zs_address_.ipaddr().IsNil()) {
    // Nothing resolved to connect to (the link was reset while a connect was queued).
    return;
  }
  DisposeSocket();
  rtc::AsyncSocket* s = t->socketserver()->CreateAsyncSocket(zs_address_.family(), SOCK_STREAM);
  if (!s) {
    OnNetError(STATUS_NET_SOCKET_ERROR);
    return;
  }
  socket_.reset(s);
  s->SignalReadEvent.connect(this, &ServerConnection::OnRead);
  s->SignalWriteEvent.connect(this, &ServerConnection::OnWrite);
  s->SignalConnectEvent.connect(this, &ServerConnection::OnConnect);
  s->SignalCloseEvent.connect(this, &ServerConnection::OnClose);
  if (s->Connect(zs_address_) != 0) {
    LOG(LS_WARNING) << "connect to " << zs_address_.ToString()
                    << " failed: " << s->GetError().message();
    close();
    OnNetError(STATUS_NET_SOCKET_ERROR);
    return;
  }
  SetSocketMirror();
  ReportStatus(STATUS_ZS_CONNECTING, STATUS_LEVEL_PROGRESS);
  // A loopback connect can complete at once, and then no connect event follows.
  if (s->GetState() == rtc::Socket::CS_CONNECTED) OnConnect(s);
}

void ServerConnection::close() {
  recv_buffer_.Clear();
  send_buffer_.Clear();
  if (socket_) socket_->Close();
  SetSocketMirror();
}

void ServerConnection::ReconnectLater() {
  close();
  PostMessage(THREAD_MESSAGE_CONNECT, kReconnectDelayMs, nullptr, false);
}

void ServerConnection::clear() {
  if (socket_) socket_->Close();
  SetSocketMirror();
  fail_count_ = 0;
  ping_step_ = 0;
  recv_buffer_.Clear();
  send_buffer_.Clear();
  rtc::CritScope lock(&users_lock_);
  own_info_.ClearOwn();
  settings_.my_key.clear();
  settings_.pilot_key.clear();
  settings_.zs_key.clear();
  pending_rendezvous_robot_ = 0;
  knocked_robot_ = 0;
  held_frames_.clear();
}

void ServerConnection::empty() {
  if (socket_) socket_->Close();
  SetSocketMirror();
  if (resolver_) {
    resolver_->SignalDone.disconnect(this);
    resolver_->Destroy(false);
    resolver_ = nullptr;
  }
  zs_address_ = rtc::SocketAddress();
  recv_buffer_.Clear();
  send_buffer_.Clear();
  fail_count_ = 0;
  ping_step_ = 0;
  refused_logins_ = 0;
  {
    rtc::CritScope lock(&users_lock_);
    settings_.Reset();
    own_info_.Reset();
    users_.clear();
    pending_rendezvous_robot_ = 0;
    knocked_robot_ = 0;
    held_frames_.clear();
  }
  state_ = STATE_IDLE;
  if (rtc::Thread* t = thread_.load()) {
    t->Clear(this, THREAD_MESSAGE_CONNECT);
    t->Clear(this, THREAD_MESSAGE_RESOLVE);
    // Packets built for the session that just ended must not leak into the next one.
    t->Clear(this, THREAD_MESSAGE_SENDPACKET);
  }
}

void ServerConnection::OnConnect(rtc::AsyncSocket* socket) {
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
  if (sent < len) {
    // What the socket did not take goes out first, ahead of anything queued behind it.
    ByteBuffer rest;
    rest.Append(packet->get_buffer() + sent, len - sent);
    rest.Append(send_buffer_.data(), send_buffer_.length());
    send_buffer_ = std::move(rest);
    OnWrite(socket_.get());
  }
}

void ServerConnection::OnRead(rtc::AsyncSocket* socket) {
  if (socket != socket_.get()) return;
  last_recv_time_ms_ = NowMs();
  uint8_t chunk[kRecvChunk];
  while (true) {
    int n = socket->Recv(chunk, sizeof(chunk));
    if (n <= 0) {
      // An error met while reading (a reset, say) is the close itself: the socket would report
      // it afterwards as an orderly close, the error already taken.
      if (n < 0 && !WouldBlock(socket->GetError())) OnClose(socket, socket->GetError());
      break;
    }
    recv_buffer_.Append(chunk, n);
    // Frames are cut after every chunk, so the buffer never holds more than one partial frame.
    while (true) {
      int len = CVxpacket::get_frame_length(recv_buffer_);
      if (len == 0) break;
      if (len < 0) {
        LOG(LS_ERROR) << "*** receive packet format error ,reconnect now!";
        OnError(STATUS_NET_FORMAT_ERROR);
        // Not at once: a server that keeps sending bad bytes would get a tight reconnect loop.
        ReconnectLater();
        return;
      }
      CVxpacket packet;
      packet.load_frame(recv_buffer_.data(), static_cast<size_t>(len));
      LOG(LS_INFO) << "*** net read packet type (" << packet.get_type() << ") from ("
                   << packet.get_sender() << ") to (" << packet.get_receiver() << ")";
      const int decrypted = DecryptPacket(&packet);
      if (decrypted == 2) {
        rtc::CritScope lock(&users_lock_);
        if (held_frames_.size() < kMaxHeldFrames) {
          held_frames_.emplace_back(recv_buffer_.data(), recv_buffer_.data() + len);
        }
      }
      recv_buffer_.Erase(0, len);
      // A packet without a key yet is dropped; the frames behind it are still handled.
      if (decrypted != 1) continue;
      DispatchPacket(&packet);
      // A dispatch may have closed, reset or replaced the connection.
      if (socket_.get() != socket || socket->GetState() != rtc::Socket::CS_CONNECTED) return;
    }
  }
}

void ServerConnection::DispatchPacket(CVxpacket* packet) {
  int body_len = 0;
  const uint8_t* body = packet->get_data(&body_len);
  std::string text;
  if (body && body_len > 0) {
    const void* nul = std::memchr(body, 0, static_cast<size_t>(body_len));
    size_t n_text = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - body)
                        : static_cast<size_t>(body_len);
    text.assign(reinterpret_cast<const char*>(body), n_text);
  }
  on_message(packet->get_type(), packet->get_sender(), text, packet->get_prompt());
}

void ServerConnection::ReplayHeldFrames(int robot) {
  std::vector<std::vector<uint8_t>> frames;
  {
    rtc::CritScope lock(&users_lock_);
    frames.swap(held_frames_);
  }
  for (const auto& frame : frames) {
    CVxpacket packet;
    if (!packet.load_frame(frame.data(), frame.size()) || packet.get_sender() != robot) continue;
    if (DecryptPacket(&packet) == 1) DispatchPacket(&packet);
  }
}

void ServerConnection::OnWrite(rtc::AsyncSocket* socket) {
  if (!socket_ || socket != socket_.get()) return;
  if (socket_->GetState() != rtc::Socket::CS_CONNECTED) return;
  // Partial sends are completed here: the socket signals write-ready again only after a
  // send that would block.
  while (!send_buffer_.empty()) {
    int k = socket_->Send(send_buffer_.data(), static_cast<size_t>(send_buffer_.length()));
    if (k <= 0) break;  // kept for the next write-ready event (or the close event)
    LOG(LS_INFO) << "*** net send packet " << k << " bytes!";
    send_buffer_.Erase(0, k);
  }
}

void ServerConnection::OnClose(rtc::AsyncSocket* socket, rtc::SocketError error) {
  if (socket != socket_.get()) return;
  SetSocketMirror();
  LOG(LS_INFO) << "*** socket to zs is closed";
  ReportStatus(STATUS_ZS_CLOSED, STATUS_LEVEL_WARNING);
  last_recv_time_ms_ = 0;
  if (state_ == STATE_DISCONNECTING) {
    if (observer_) observer_->on_signedout();
    return;
  }
  if (state_ == STATE_IDLE) {
    empty();
    return;
  }
  close();
  OnNetError(SocketErrorToStatus(error));
}

void ServerConnection::OnNetError(int code) {
  if (state_ == STATE_DISCONNECTING) return;  // the close already under way reports
  ++fail_count_;
  LOG(LS_WARNING) << "ServerConnection::OnNetError"
                  << "network error [" << code << "] at state [" << state_.load() << "] for ("
                  << fail_count_ << ") times";
  if (observer_) observer_->on_signedout();
  ReportStatus(STATUS_NET_INTERRUPTED, STATUS_LEVEL_ERROR);
  bool known;
  {
    rtc::CritScope lock(&users_lock_);
    known = own_info_.userid != 0;
  }
  // Grows by 500 ms a failure; bounded only so that the product stays an int.
  const int delay = (fail_count_ < 1000000 ? fail_count_ : 1000000) * 500;
  PostMessage(known ? THREAD_MESSAGE_CONNECT : THREAD_MESSAGE_RESOLVE, delay, nullptr, false);
  ReportStatus(code, STATUS_LEVEL_WARNING);
}

void ServerConnection::OnError(int code) {
  LOG(LS_WARNING) << "ServerConnection::OnError"
                  << " communication error [" << code << "] at state [" << state_.load() << "]";
  if (code == STATUS_RELOGIN_FAILED) {
    clear();
    // At once the first time; a server that refuses every login is not asked in a tight loop.
    int delay = 0;
    if (refused_logins_ > 0) {
      delay = kFirstReloginRetryMs;
      for (int i = 1; i < refused_logins_ && delay < kMaxReloginRetryMs; ++i) delay *= 2;
      if (delay > kMaxReloginRetryMs) delay = kMaxReloginRetryMs;
    }
    ++refused_logins_;
    PostMessage(THREAD_MESSAGE_CONNECT, delay, nullptr, true);
    return;
  }
  if (code == STATUS_NET_DECRYPT_ERROR) {
    bool in_session;
    {
      rtc::CritScope lock(&users_lock_);
      in_session = own_info_.coworkerid != 0;
    }
    if (in_session) ReportStatus(code, STATUS_LEVEL_ERROR);
    return;
  }
  if (code < 129) {
    empty();
    if (observer_) observer_->on_signedout();
    fail_count_ = 0;
    ReportStatus(code, STATUS_LEVEL_ERROR);
    return;
  }
  ReportStatus(code, STATUS_LEVEL_ERROR);
}

void ServerConnection::ReportStatus(int code, int level) {
  if (observer_) observer_->OnStatus(code, level);
}

// ---------------------------------------------------------------------------------------------
// Receive path

int ServerConnection::DecryptPacket(CVxpacket* packet) {
  if (packet->get_data_len() == 0) return 1;
  const int sender = packet->get_sender();
  const int receiver = packet->get_receiver();
  std::string key;
  const char* missing = nullptr;
  {
    rtc::CritScope lock(&users_lock_);
    if (sender == 0 && receiver == 0) {
      key = settings_.zs_key;
      missing = "receive zs packet ,but no zs encrypt string";
    } else if (sender == 0) {
      key = settings_.my_key;
      missing = "receive zs packet ,but no my encrypt string";
    } else if (receiver != 0 && receiver == own_info_.userid) {
      // The robot that accepted our knock may relay its offer before our own rendezvous answer
      // brings this session's key: that packet waits for the key instead of being read with
      // none, or with the key of an earlier session, and lost.
      if (sender == knocked_robot_ && own_info_.coworkerid == 0) return 2;
      key = settings_.pilot_key;
      missing = "receive pilot packet ,but encrypt string fail";
    } else {
      LOG(LS_ERROR) << "*** receive strange packet and discard! sender (" << sender
                    << ") receiver (" << receiver << ") type (" << packet->get_type()
                    << ") length (" << packet->get_data_len() << ")";
      return 0;
    }
  }
  if (key.empty()) {
    LOG(LS_ERROR) << missing;
    OnError(STATUS_NET_DECRYPT_ERROR);
    return -1;
  }
  packet->decrypt(key.c_str());
  return 1;
}

void ServerConnection::on_message(int type, int sender, const std::string& body, int prompt) {
  LOG(LS_INFO) << "ServerConnection::on_message"
               << " receive message type " << type << " with prompt " << prompt;
  if (prompt != 0) {
    LOG(LS_WARNING) << "ServerConnection::on_message_error"
                    << " type [ " << type << "] prompt [" << prompt << "]";
    if (sender != 0) {
      // Only the server's own result codes may reset or re-login the link; a peer's code is
      // reported at most.
      if (prompt >= 129 && prompt != STATUS_NET_DECRYPT_ERROR) {
        ReportStatus(prompt, STATUS_LEVEL_ERROR);
      } else {
        LOG(LS_WARNING) << "result code " << prompt << " from peer " << sender << " ignored";
      }
      return;
    }
    OnError(prompt);
    return;
  }
  if (sender != 0 && ServerOnlyType(type)) {
    LOG(LS_WARNING) << "packet type " << type << " from user " << sender
                    << " refused: only the server sends it";
    return;
  }
  switch (type) {
    case PACKET_LOGIN:
    case PACKET_RELOGIN:
      OnLoginResult(body);
      break;
    case PACKET_PRESENCE:
      OnPresence(body);
      break;
    case PACKET_USER_LISTS:
      OnAccessLists(body);
      break;
    case PACKET_PING:
      OnPingResult(body);
      break;
    case PACKET_RENDEZVOUS:
      OnRendezvousResult(body);
      break;
    case PACKET_PILOT:
      if (observer_) observer_->OnPilotMessage(sender, body);
      break;
    case PACKET_UPDATE:
    case PACKET_UPDATE_ALT:
    case PACKET_OPTION:
    case PACKET_KNOCK:
    case PACKET_KNOCK_RESULT:
    case PACKET_TYPE_154:
      if (observer_) observer_->on_zs_message(type, body);
      break;
    default:
      break;
  }
}

void ServerConnection::OnLoginResult(const std::string& body) {
  bool relogin;
  bool have_key;
  uint32_t zoneid;
  int userid;
  {
    rtc::CritScope lock(&users_lock_);
    relogin = own_info_.zoneid != 0 && own_info_.userid != 0;
    Json::Value json;
    if (rtc::ParseJson(body, &json)) {
      unsigned v = 0;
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
  fail_count_ = 0;
  ping_step_ = 0;
  refused_logins_ = 0;
}

void ServerConnection::SendPacketNow(std::unique_ptr<CVxpacket> packet) {
  {
    rtc::CritScope lock(&users_lock_);
    if (own_info_.zoneid == 0 || own_info_.userid == 0) {
      LOG(LS_WARNING) << "don't send anything";
      return;
    }
  }
  if (packet->is_valid()) {
    // While the socket is full the queue can grow to megabytes: it grows by doubling, not by
    // one frame at a time (each growth copies the whole queue).
    const int needed = send_buffer_.length() + packet->get_packet_len();
    if (needed > send_buffer_.capacity() && send_buffer_.length() <= ByteBuffer::kMaxLength / 2) {
      send_buffer_.Reserve(std::max(needed, 2 * send_buffer_.length()));
    }
    send_buffer_.Append(packet->get_buffer(), packet->get_packet_len());
  }
  if (!send_buffer_.empty()) {
    OnWrite(socket_.get());
  } else {
    LOG(LS_WARNING) << "not sent anything";
  }
}

std::unique_ptr<CVxpacket> ServerConnection::MakePacket(int type, uint32_t zone, int sender,
                                                        int receiver, const std::string& body,
                                                        const char* key, bool with_nul) {
  auto packet = std::make_unique<CVxpacket>(
      static_cast<uint16_t>(type), zone, static_cast<uint16_t>(sender),
      static_cast<uint16_t>(receiver), key != nullptr, 0);
  if (body.empty()) return packet;
  const int len = static_cast<int>(body.size()) + (with_nul ? 1 : 0);
  if (!packet->set_data(body.c_str(), len, key)) return nullptr;
  return packet;
}

// ---------------------------------------------------------------------------------------------
// Users and presence

bool ServerConnection::ParseUserJson(const Json::Value& json, UserInfo* info) {
  info->Reset();
  info->user = BoundedUserText(json, "user");
  info->location = BoundedUserText(json, "location");
  const std::string role = StringOrEmpty(json, "role");
  info->role = role == "robot"   ? UserInfo::ROLE_ROBOT
               : role == "pilot" ? UserInfo::ROLE_PILOT
                                 : UserInfo::ROLE_UNKNOWN;
  info->userid = static_cast<uint16_t>(BoundedOrZero(json, "userid", 0xFFFF));
  info->zoneid = BoundedOrZero(json, "zoneid", 0xFFFFFFFFu);
  if (info->role == 0 || info->userid == 0) return false;
  info->firmware = AppVersion::Parse(StringOrEmpty(json, "firmware"));
  info->software = AppVersion::Parse(StringOrEmpty(json, "software"));
  const std::string status = StringOrEmpty(json, "status");
  info->status = status == "idle"   ? UserInfo::STATUS_IDLE
                 : status == "work" ? UserInfo::STATUS_WORK
                                    : UserInfo::STATUS_OFFLINE;
  info->flags = 0;
  if (StringOrEmpty(json, "charging") == "yes") info->flags |= UserInfo::FLAG_CHARGING;
  if (StringOrEmpty(json, "wired") == "yes") info->flags |= UserInfo::FLAG_WIRED;
  const unsigned coworker = BoundedOrZero(json, "coworkerid", 0xFFFF);
  info->coworkerid =
      info->status == UserInfo::STATUS_WORK ? static_cast<uint16_t>(coworker) : uint16_t{0};
  info->energy = static_cast<uint8_t>(BoundedOrZero(json, "energy", 0xFF));
  const std::string net = StringOrEmpty(json, "netmethod");
  info->netmethod = net == "wifi"    ? UserInfo::NET_WIFI
                    : net == "3g"    ? UserInfo::NET_3G
                    : net == "4g"    ? UserInfo::NET_4G
                    : net == "other" ? UserInfo::NET_OTHER
                                     : UserInfo::NET_CABLE;
  info->strength = static_cast<uint8_t>(BoundedOrZero(json, "strength", 0xFF));
  return true;
}

std::string ServerConnection::BuildPresenceJson(const UserInfo& info, const std::string& name) {
  Json::Value json(Json::objectValue);
  json["zoneid"] = Json::UInt(info.zoneid);
  json["userid"] = Json::UInt(info.userid);
  json["role"] = TextOf(kRoleTexts, info.role);
  json["status"] = TextOf(kStatusTexts, info.status);
  json["netmethod"] = TextOf(kNetTexts, info.netmethod);
  json["coworkerid"] = Json::UInt(info.coworkerid);
  json["strength"] = Json::UInt(info.strength);
  json["energy"] = Json::UInt(info.energy);
  json["name"] = name;
  json["type"] = "presence";
  if (info.role == UserInfo::ROLE_ROBOT) {
    if (info.flags & UserInfo::FLAG_CHARGING) json["charging"] = "yes";
    if (info.flags & UserInfo::FLAG_WIRED) json["wired"] = "yes";
  }
  return Json::StyledWriter().write(json);
}

void ServerConnection::OnAccessLists(const std::string& body) {
  LOG(LS_INFO) << body;
  Json::Value json;
  if (rtc::ParseJson(body, &json) && json.isObject()) {
    uint32_t own_zone;
    {
      rtc::CritScope lock(&users_lock_);
      own_zone = own_info_.zoneid;
    }
    // Built aside and swapped in at once: readers on other threads see the old list or the new
    // one, never one half rebuilt (where a robot would seem gone and its call be refused).
    std::map<int, UserInfo> users;
    const char* lists[] = {"authorized", "unauthorized"};
    for (int i = 0; i < 2; ++i) {
      Json::Value list;
      std::vector<Json::Value> items;
      if (!rtc::GetValueFromJsonObject(json, lists[i], &list)) continue;
      if (!rtc::JsonArrayToValueVector(list, &items)) continue;
      for (const auto& item : items) {
        UserInfo info;
        ParseUserJson(item, &info);
        // User id 0 means nobody: such an element (its id missing or out of range) is no user.
        if (info.zoneid != own_zone || info.userid == 0) continue;
        if (users.size() >= kMaxUsers && users.count(info.userid) == 0) {
          NoteDroppedUser(info.userid);
          continue;
        }
        info.authorized = i == 0 ? 1 : 0;
        users[info.userid] = info;
      }
    }
    {
      rtc::CritScope lock(&users_lock_);
      users_.swap(users);
    }
  }
  if (observer_) observer_->on_peer_change(-1);
}

void ServerConnection::NoteDroppedUser(uint16_t userid) {
  ++dropped_users_;
  // Logged as the count passes each power of two: a flood does not flood the log too.
  if ((dropped_users_ & (dropped_users_ - 1)) == 0) {
    LOG(LS_WARNING) << "user list full (" << kMaxUsers << " users): user " << userid
                    << " dropped, " << dropped_users_ << " so far";
  }
}

void ServerConnection::OnPresence(const std::string& body) {
  Json::Value json;
  UserInfo info;
  bool full = false;
  if (!rtc::ParseJson(body, &json) || !ParseUserJson(json, &info)) return;
  {
    rtc::CritScope lock(&users_lock_);
    if (info.zoneid != own_info_.zoneid) return;
    full = users_.size() >= kMaxUsers && users_.count(info.userid) == 0;
  }
  if (full) {
    // Nobody new fits in the list: nothing changed that the observer could show.
    NoteDroppedUser(info.userid);
    return;
  }
  UpdateUser(info, false);
  if (observer_) observer_->on_peer_change(info.userid);
}

bool ServerConnection::UpdateUser(const UserInfo& info, bool replace) {
  rtc::CritScope lock(&users_lock_);
  if (replace) {
    users_[info.userid] = info;
    return true;
  }
  auto it = users_.find(info.userid);
  if (it != users_.end()) {
    UserInfo& stored = it->second;
    stored.status = info.status;
    stored.coworkerid = info.coworkerid;
    stored.netmethod = info.netmethod;
    stored.strength = info.strength;
    stored.energy = info.energy;
    stored.flags = info.flags;
    return true;
  }
  if (info.userid != 0 && info.zoneid != 0 && !info.user.empty()) {
    UserInfo stored = info;
    stored.authorized = 0;
    users_[info.userid] = stored;
    return true;
  }
  LOG(LS_ERROR) << "Recieve presence but user allinfo not got";
  return false;
}

int ServerConnection::GetUserList(std::map<int, UserInfo>* users) {
  rtc::CritScope lock(&users_lock_);
  *users = users_;
  return static_cast<int>(users_.size());
}

bool ServerConnection::GetUser(UserInfo* user) {
  rtc::CritScope lock(&users_lock_);
  auto it = users_.find(user->userid);
  if (it == users_.end()) return false;
  *user = it->second;
  return true;
}

bool ServerConnection::PushPresence() {
  std::unique_ptr<CVxpacket> packet;
  {
    rtc::CritScope lock(&users_lock_);
    if (own_info_.zoneid == 0 || own_info_.userid == 0) return false;
    if (!IsSocketConnected()) return false;
    const std::string json =
        BuildPresenceJson(own_info_, own_info_.user + "@" + settings_.zone);
    packet = MakePacket(PACKET_PRESENCE, own_info_.zoneid, own_info_.userid, 0, json,
                        settings_.my_key.c_str(), true);
  }
  if (!packet) return false;
  LOG(LS_INFO) << "PushPresence packet:";
  PostPacket(std::move(packet), 100);
  return true;
}

void ServerConnection::SetNetState(uint8_t netmethod, uint8_t strength) {
  {
    rtc::CritScope lock(&users_lock_);
    own_info_.netmethod = netmethod;
    own_info_.strength = strength;
  }
  PushPresence();
}

void ServerConnection::SetPowerState(bool charging, uint8_t energy, bool wired) {
  {
    rtc::CritScope lock(&users_lock_);
    own_info_.energy = energy;
    own_info_.flags = static_cast<uint8_t>((charging ? UserInfo::FLAG_CHARGING : 0) |
                                           (wired ? UserInfo::FLAG_WIRED : 0));
  }
  PushPresence();
}

void ServerConnection::SetFirmwareVersion(const std::string& version) {
  if (version.empty()) return;
  rtc::CritScope lock(&users_lock_);
  own_info_.firmware = AppVersion::Parse(version);
}

// ---------------------------------------------------------------------------------------------
// Keep-alive, rendezvous, relay and updates

bool ServerConnection::KeepAlive(int timeout_s, int ping_interval_s) {
  uint16_t userid;
  uint32_t zoneid;
  std::string key;
  {
    rtc::CritScope lock(&users_lock_);
    userid = own_info_.userid;
    zoneid = own_info_.zoneid;
    key = settings_.my_key;
  }
  if (!IsSocketConnected() || zoneid == 0 || userid == 0) return false;
  const int64_t elapsed_s = (NowMs() - last_recv_time_ms_) / 1000;
  if (elapsed_s >= timeout_s) {
    LOG(LS_ERROR) << "Zs connection timkeout and reconnect";
    ReconnectLater();
    ReportStatus(STATUS_ZS_CONNECTING, STATUS_LEVEL_ERROR);
    return false;
  }
  if (elapsed_s < ping_interval_s) return true;
  std::string text;
  FormatBounded(&text, 127, "{ \"user\":%d,\"step\":%d,\"type\":\"ping\",\"launchtime\":%d }",
                static_cast<int>(userid), ping_step_,
                static_cast<int>(static_cast<uint32_t>(::time(nullptr))));
  ++ping_step_;
  LOG(LS_INFO) << "Post alive packet at step:" << ping_step_;
  auto packet = MakePacket(PACKET_PING, zoneid, userid, 0, text, key.c_str(), true);
  if (packet) {
    PostPacket(std::move(packet), 0);
  }
  return true;
}

void ServerConnection::OnPingResult(const std::string& body) {
  Json::Value json;
  if (!rtc::ParseJson(body, &json)) return;
  unsigned user = 0;
  int step = 0;
  if (!GetBounded(json, "user", 0xFFFF, &user)) return;
  rtc::GetIntFromJsonObject(json, "step", &step);
  bool mine;
  {
    rtc::CritScope lock(&users_lock_);
    mine = user == own_info_.userid;
  }
  if (mine) LOG(LS_INFO) << "ServerConnection Receive ZS callback ping:" << step;
}

bool ServerConnection::Rendezvous(int robot) {
  if (robot <= 0 || robot > 0xFFFF) return false;
  std::unique_ptr<CVxpacket> packet;
  {
    rtc::CritScope lock(&users_lock_);
    if (own_info_.userid == 0 || own_info_.coworkerid != 0 ||
        own_info_.status != UserInfo::STATUS_IDLE) {
      return false;
    }
    std::string text;
    FormatBounded(&text, 511, "{ \"pilot\":%d,\"robot\":%d,\"type\":\"rendezvous\" }",
                  static_cast<int>(own_info_.userid), robot);
    packet = MakePacket(PACKET_RENDEZVOUS, own_info_.zoneid, own_info_.userid, robot, text,
                        settings_.my_key.c_str(), true);
    if (!packet) return false;
    pending_rendezvous_robot_ = static_cast<uint16_t>(robot);
    own_info_.status = UserInfo::STATUS_WORK;
  }
  LOG(LS_INFO) << "Post rendezvous packet";
  PostPacket(std::move(packet), 0);
  PushPresence();
  return true;
}

bool ServerConnection::ParseRendezvousJson(const Json::Value& json, RendezvousInfo* info) {
  info->type = StringOrEmpty(json, "type");
  info->encrypt = StringOrEmpty(json, "encrypt");
  if (info->type.empty() || info->encrypt.empty()) return false;
  info->pilot = static_cast<uint16_t>(BoundedOrZero(json, "pilot", 0xFFFF));
  info->robot = static_cast<uint16_t>(BoundedOrZero(json, "robot", 0xFFFF));
  if (info->pilot == 0 || info->robot == 0) return false;
  info->stun.uri = StringOrEmpty(json, "stun");
  info->pilot_name = StringOrEmpty(json, "pilot_name");
  info->turn.uri = StringOrEmpty(json, "turn");
  if (!info->turn.uri.empty()) {
    info->turn.username = StringOrEmpty(json, "turnuser");
    info->turn.password = StringOrEmpty(json, "turnpassword");
    return true;
  }
  return !info->stun.uri.empty();
}

void ServerConnection::OnRendezvousResult(const std::string& body) {
  Json::Value json;
  if (!rtc::ParseJson(body, &json)) {
    LOG(LS_ERROR) << "*** rendezvous parse fail \n";
    return;
  }
  RendezvousInfo info;
  if (!ParseRendezvousJson(json, &info)) {
    LOG(LS_ERROR) << "*** rendezvous parse to struct fail \n";
    return;
  }
  {
    rtc::CritScope lock(&users_lock_);
    if (info.pilot != own_info_.userid) {
      LOG(LS_ERROR) << "*** rendezvous data wrong \n";
      return;
    }
    // Only the answer to our own pending request may open a session.
    if (pending_rendezvous_robot_ == 0 || info.robot != pending_rendezvous_robot_) {
      LOG(LS_ERROR) << "rendezvous answer for robot " << info.robot
                    << " without a pending request: dropped";
      return;
    }
    pending_rendezvous_robot_ = 0;
    own_info_.coworkerid = info.robot;
    settings_.pilot_key = info.encrypt;
    own_info_.stun = info.stun;
    own_info_.turn = info.turn;
  }
  if (observer_) observer_->OnRendezvous(info.robot, info.stun, info.turn);
  ReplayHeldFrames(info.robot);
}

bool ServerConnection::GetRendezvous(int* robot, IceServerEntry* stun, IceServerEntry* turn) {
  rtc::CritScope lock(&users_lock_);
  if (own_info_.coworkerid == 0) {
    *robot = 0;
    return false;
  }
  *robot = own_info_.coworkerid;
  *stun = own_info_.stun;
  *turn = own_info_.turn;
  return true;
}

bool ServerConnection::SendPilotPacket(const std::string& text, uint16_t prompt) {
  std::unique_ptr<CVxpacket> packet;
  {
    rtc::CritScope lock(&users_lock_);
    if (own_info_.userid == 0 || own_info_.coworkerid == 0 || settings_.pilot_key.empty()) {
      return false;
    }
    if (prompt == 0 && text.empty()) return false;
    if (prompt != 0) {
      packet = std::make_unique<CVxpacket>(PACKET_PILOT, own_info_.zoneid, own_info_.userid,
                                           own_info_.coworkerid, false, prompt);
    } else {
      packet = MakePacket(PACKET_PILOT, own_info_.zoneid, own_info_.userid,
                          own_info_.coworkerid, text, settings_.pilot_key.c_str(), true);
    }
  }
  if (!packet) return false;
  LOG(LS_INFO) << "Post pilot packet";
  PostPacket(std::move(packet), 0);
  return true;
}

bool ServerConnection::QuitSession(bool notify) {
  bool send_exit;
  {
    rtc::CritScope lock(&users_lock_);
    if (own_info_.userid == 0) return false;
    send_exit = notify && own_info_.coworkerid != 0 && !settings_.pilot_key.empty();
  }
  if (send_exit) {
    LOG(LS_INFO) << "Send Quit Session Notify";
    Json::Value exit(Json::objectValue);
    exit["type"] = "exit";
    SendPilotPacket(Json::StyledWriter().write(exit), 0);
  }
  {
    rtc::CritScope lock(&users_lock_);
    own_info_.ClearSession();
    own_info_.status = UserInfo::STATUS_IDLE;
    pending_rendezvous_robot_ = 0;
    // What the robot still sends belongs to the session that ended, not to the next knock.
    knocked_robot_ = 0;
    held_frames_.clear();
  }
  PushPresence();
  return true;
}

bool ServerConnection::SendPacket(int type, int receiver, const std::string& text) {
  if (type < 0 || type > 0xFFFF || receiver < 0 || receiver > 0xFFFF) return false;
  std::unique_ptr<CVxpacket> packet;
  {
    rtc::CritScope lock(&users_lock_);
    if (own_info_.userid == 0) return false;
    const char* key = nullptr;
    if (!text.empty()) {
      if (receiver != 0) {
        if (receiver != own_info_.coworkerid || settings_.pilot_key.empty()) {
          LOG(LS_ERROR) << "Error packet send packet to " << receiver;
          return false;
        }
        key = settings_.pilot_key.c_str();
      } else {
        key = settings_.my_key.c_str();
      }
    }
    packet = MakePacket(type, own_info_.zoneid, own_info_.userid, receiver, text, key, true);
  }
  if (!packet) return false;
  LOG(LS_INFO) << "Post packet type [" << type << "]";
  PostPacket(std::move(packet), 0);
  return true;
}

bool ServerConnection::RecordSession(int64_t begin_time_s) {
  std::unique_ptr<CVxpacket> packet;
  {
    rtc::CritScope lock(&users_lock_);
    if (own_info_.userid == 0 || own_info_.coworkerid == 0) return false;
    std::string text;
    FormatBounded(&text, 127,
                  "{ \"zoneid\":%d, \"robot\":%d, \"pilot\":%d,\"begin\":%d,\"end\":%d "
                  ",\"type\":\"recordsession\" }",
                  static_cast<int>(own_info_.zoneid), static_cast<int>(own_info_.userid),
                  static_cast<int>(own_info_.coworkerid), static_cast<int>(begin_time_s),
                  static_cast<int>(::time(nullptr)));
    packet = MakePacket(PACKET_RECORD_SESSION, own_info_.zoneid, own_info_.userid, 0, text,
                        settings_.my_key.c_str(), true);
  }
  if (!packet) return false;
  LOG(LS_INFO) << "Post session record packet";
  PostPacket(std::move(packet), 0);
  return true;
}

void ServerConnection::CheckUpdate(int kind) {
  PostMessage(THREAD_MESSAGE_CHECKUPDATE, 100, new rtc::TypedMessageData<int>(kind), false);
}

void ServerConnection::DoCheckUpdate(int kind) {
  UpdateRequest request;
  std::string device_type;
  {
    rtc::CritScope lock(&users_lock_);
    switch (kind) {
      case UPDATE_CHECK_PILOT_APP: {
        char id[33] = {};
        int id_len = 0;
        GetMachineId(id, &id_len);
        request.request_content = "pilot_app";
        request.device_id = id;
        request.current_version = GetFileVersion();
        device_type = "pc";
        break;
      }
      case UPDATE_CHECK_ROBOT_APP:
        request.request_content = "robot_app";
        request.device_id = settings_.unique;
        request.current_version = GetFileVersion();
        device_type = "telva";
        break;
      case UPDATE_CHECK_FIRMWARE:
        request.request_content = "862_firmware";
        request.device_id = settings_.unique;
        request.current_version = own_info_.firmware;
        device_type = "telva";
        break;
      default:
        LOG(LS_WARNING) << "Unkown upgrade request messsage THREAD_MESSAGE_CHECKUPDATE param:"
                        << kind;
        return;
    }
  }
  request.device_type = device_type;
  request.os = "windows";
  request.interface_version = 2;
  if (observer_) observer_->OnUpdateRequest(request);
  std::string text;
  if (!FormatBounded(&text, 511,
                     "{ \"interface_version\":%d, \"request_content\":\"%s\", "
                     "\"current_version\":\"%s\", \"device_type\":\"%s\",\"os\":\"%s\", "
                     "\"device_id\":\"%s\", \"reserved\":\"\" }",
                     2, request.request_content.c_str(),
                     request.current_version.ToString().c_str(), device_type.c_str(), "windows",
                     JsonEscape(request.device_id).c_str())) {
    LOG(LS_ERROR) << "update check text too long; not sent";
    return;
  }
  std::unique_ptr<CVxpacket> packet;
  {
    rtc::CritScope lock(&users_lock_);
    packet = MakePacket(PACKET_UPDATE, own_info_.zoneid, own_info_.userid, 0, text,
                        settings_.my_key.c_str(), true);
  }
  if (packet) {
    PostPacket(std::move(packet), 0);
  }
}

void ServerConnection::DoUpdateResult(const UpdateResultData& data) {
  const SoftwareUpdateRecord& record = data.record;
  const UpdateRequest& request = data.request;
  std::string text;
  if (!FormatBounded(&text, 2047,
                     "{\"operation\":\"software_update\", \"result\":%d, "
                     "\"software_type\":\"pilot_app\", \"device_type\":\"pc\", "
                     "\t\t\t\t\t\t\t\t\"os\":\"%s\", \"errorid\":%d, \"errorinfo\":\"%s\", "
                     "\"device_id\":\"%s\", \"packageid\":%d, \"userid\":%d, \"zoneid\":%d }",
                     record.errorid == 0 ? 1 : 0, JsonEscape(request.os).c_str(), record.errorid,
                     JsonEscape(record.errorinfo).c_str(), JsonEscape(request.device_id).c_str(),
                     request.packageid, record.userid, record.zoneid)) {
    LOG(LS_ERROR) << "update result text too long; not sent";
  } else if (record.userid > 0 && record.userid <= 0xFFFF && record.zoneid >= 0) {
    std::string key;
    {
      rtc::CritScope lock(&users_lock_);
      key = settings_.my_key;
    }
    auto packet = MakePacket(PACKET_UPDATE_RESULT, static_cast<uint32_t>(record.zoneid),
                             record.userid, 0, text, key.c_str(), true);
    if (packet) {
      PostPacket(std::move(packet), 0);
    }
  }
  PostMessage(THREAD_MESSAGE_UPDATE_REPORTED, 200, new rtc::TypedMessageData<int>(record.errorid),
              false);
}
