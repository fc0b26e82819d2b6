// The server link's connection: the name lookup, the socket and its events, the send queue,
// reconnecting after failures, and the status reports.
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
  RTC_DCHECK_RUN_ON(&link_thread_);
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
  RTC_DCHECK_RUN_ON(&link_thread_);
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
  RTC_DCHECK_RUN_ON(&link_thread_);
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
  RTC_DCHECK_RUN_ON(&link_thread_);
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
  RTC_DCHECK_RUN_ON(&link_thread_);
  recv_buffer_.Clear();
  send_buffer_.Clear();
  if (socket_) socket_->Close();
  SetSocketMirror();
}

void ServerConnection::ReconnectLater() {
  RTC_DCHECK_RUN_ON(&link_thread_);
  close();
  PostMessage(THREAD_MESSAGE_CONNECT, kReconnectDelayMs, nullptr, false);
}

void ServerConnection::clear() {
  RTC_DCHECK_RUN_ON(&link_thread_);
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
  RTC_DCHECK_RUN_ON(&link_thread_);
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

void ServerConnection::OnRead(rtc::AsyncSocket* socket) {
  RTC_DCHECK_RUN_ON(&link_thread_);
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
    // Bytes that begin a frame start its clock (see KeepAlive).
    if (recv_buffer_.empty()) frame_started_ms_ = last_recv_time_ms_;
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
      // Whatever follows came with this read: the next frame starts now.
      frame_started_ms_ = last_recv_time_ms_;
      // A packet without a key yet is dropped; the frames behind it are still handled.
      if (decrypted != 1) continue;
      DispatchPacket(&packet);
      // A dispatch may have closed, reset or replaced the connection.
      if (socket_.get() != socket || socket->GetState() != rtc::Socket::CS_CONNECTED) return;
    }
  }
}

void ServerConnection::OnWrite(rtc::AsyncSocket* socket) {
  RTC_DCHECK_RUN_ON(&link_thread_);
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
  RTC_DCHECK_RUN_ON(&link_thread_);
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
  RTC_DCHECK_RUN_ON(&link_thread_);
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
  RTC_DCHECK_RUN_ON(&link_thread_);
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

void ServerConnection::SendPacketNow(std::unique_ptr<CVxpacket> packet) {
  RTC_DCHECK_RUN_ON(&link_thread_);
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
