// The server link: construction, the operations callers on any thread may use, and the link's
// own thread messages.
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

const char kDefaultZsHost[] = "zs.orvalen.invalid";
const char kDefaultRsHost[] = "rs.orvalen.invalid";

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
      // An errno value that is also a status code with its own user text (StatusText returns a
      // length above 0) would be shown and acted on as that code, so it is folded into
      // STATUS_NET_SOCKET_ERROR; a negative value is folded the same way.
      if (error < 0 || StatusText(error, &text) > 0) return STATUS_NET_SOCKET_ERROR;
      return error;
    }
  }
}

// empty() calls this on a full reset, so `unique` and `verify` outlive it while the keys, hosts
// and ports go.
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
  // Dropping every message still queued for this handler first keeps OnMessage from running on a
  // destroyed object.
  if (rtc::Thread* t = thread_.load()) t->Clear(this);
  if (socket_) {
    socket_->Close();
    socket_.reset();
  }
  if (resolver_) resolver_->Destroy(false);
  if (stale_resolver_) stale_resolver_->Destroy(false);
}

void ServerConnection::RegisterObserver(ServerConnectionObserver* observer) {
  RTC_DCHECK_RUN_ON(&link_thread_);
  observer_ = observer;
  // Every later Post targets this thread; until it is set, PostMessage frees the data and sends
  // nothing.
  thread_ = rtc::Thread::Current();
  LOG(LS_INFO) << "ServerConnection::RegisterObserver"
               << "ServerConnection Bind Thread:" << static_cast<const void*>(thread_.load());
}

bool ServerConnection::IsLoggedIn() {
  rtc::CritScope lock(&users_lock_);
  return own_info_.userid != 0;
}

bool ServerConnection::IsSocketAlive() {
  rtc::Thread* t = thread_.load();
  if (t && t->IsCurrent()) {
    // On the link thread the socket itself is asked; other threads read the atomic mirror, which
    // is only as fresh as the last SetSocketMirror.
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
  // Clearing pending pokes first keeps at most one queued; OnMessage does nothing with it beyond
  // the shared cleanup.
  if (rtc::Thread* t = thread_.load()) t->Clear(this, THREAD_MESSAGE_POKE);
  PostMessage(THREAD_MESSAGE_POKE, 1, nullptr, false);
}

bool ServerConnection::PostPacket(std::unique_ptr<CVxpacket> packet, int delay_ms,
                                  const std::string& what) {
  if (!packet) return false;
  if (!what.empty()) LOG(LS_INFO) << what;
  // The packet's ownership moves into the message data, which OnMessage frees after sending, or
  // PostMessage frees when no thread is bound.
  PostMessage(THREAD_MESSAGE_SENDPACKET, delay_ms,
              new rtc::ScopedMessageData<CVxpacket>(packet.release()), false);
  return true;
}

void ServerConnection::PostMessage(int id, int delay_ms, rtc::MessageData* data,
                                   bool drop_pending) {
  rtc::Thread* t = thread_.load();
  if (!t) {
    LOG(LS_INFO) << "ServerConnection thread not present";
    delete data;
    return;
  }
  // With drop_pending, earlier messages of the same id still queued are discarded, so only this
  // one runs.
  if (drop_pending) t->Clear(this, static_cast<uint32_t>(id));
  // A zero or negative delay posts for the next turn of the thread's loop.
  if (delay_ms > 0) {
    t->PostDelayed(delay_ms, this, static_cast<uint32_t>(id), data);
  } else {
    t->Post(this, static_cast<uint32_t>(id), data);
  }
}

bool ServerConnection::PostObserverMessage(int id, int delay_ms, rtc::MessageData* data,
                                           bool drop_pending) {
  // Ids outside the controller's range are refused so callers cannot inject the link's own
  // messages; the data is freed either way, so ownership always passes with the call.
  if (id < THREAD_MESSAGE_CONTROLLER_FIRST || id > THREAD_MESSAGE_CONTROLLER_LAST) {
    delete data;
    return false;
  }
  PostMessage(id, delay_ms, data, drop_pending);
  return true;
}

void ServerConnection::CancelObserverMessage(int id) {
  // The same range check keeps callers from cancelling the link's own connect, resolve or send
  // messages.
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
  RTC_DCHECK_RUN_ON(&link_thread_);
  const int id = static_cast<int>(msg->message_id);
  switch (id) {
    case THREAD_MESSAGE_RESOLVE:
      DoResolve();
      break;
    case THREAD_MESSAGE_CLOSE:
      // Only a close that Disconnect asked for tells the observer it signed out; in every case
      // empty() then resets the link to STATE_IDLE.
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
      // Moving the packet out leaves an empty holder, which the delete at the end frees.
      if (data && data->data()) SendPacketNow(std::move(data->data()));
      break;
    }
    // These ids need no work here and end with the shared delete of their data.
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
          // A knock at ourselves would ring no robot and leave the window waiting for an
          // answer that never comes.
          if (own_info_.userid != 0 && (data->data() & 0xFFFF) == own_info_.userid) {
            LOG(LS_WARNING) << "knock at our own user id " << own_info_.userid << " dropped";
            // The break leaves the switch with the lock released, and the data is still freed
            // below.
            break;
          }
          knocked_robot_ = static_cast<uint16_t>(data->data() & 0xFFFF);
          // Frames held for an earlier knock are dropped so they cannot be replayed into this one.
          held_frames_.clear();
          knock = std::make_unique<CVxpacket>(PACKET_KNOCK, own_info_.zoneid, own_info_.userid,
                                              static_cast<uint16_t>(data->data() & 0xFFFF),
                                              false, 0);
        }
        // Posted after the lock is released; the send itself runs as a later SENDPACKET message on
        // this thread.
        PostPacket(std::move(knock), 0);
      }
      break;
    default:
      if (id >= THREAD_MESSAGE_CONTROLLER_FIRST && id <= THREAD_MESSAGE_CONTROLLER_LAST) {
        rtc::Message copy = *msg;
        // Nulling pdata and returning early keeps the shared delete below from freeing data the
        // observer now owns.
        msg->pdata = nullptr;  // the observer owns it now
        if (observer_) {
          observer_->OnThreadMessage(copy);
        } else {
          // With no observer, the data is freed here instead.
          delete copy.pdata;
        }
        return;
      }
      LOG(LS_INFO) << "receive undeal message " << id;
      break;
  }
  // Each case that does not return ends here, so the data is freed once and the pointer nulled
  // against a second free.
  delete msg->pdata;
  msg->pdata = nullptr;
}
