// The server link's receive path: which key reads a packet, frames held for a key still to
// come, and the dispatch of bodies by type.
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

// Reads incoming packets on the link thread: DecryptPacket picks the key from who sent a packet to
// whom, and DispatchPacket turns the decrypted body into text for on_message. on_message separates
// result codes from ordinary bodies and routes each body type to its handler or to the observer.
// Frames waiting in held_frames_ for a session key are run through the same decrypt-and-dispatch
// path by ReplayHeldFrames, once OnRendezvousResult has stored that key. users_lock_ guards the
// shared user and key state, and every method here checks that it runs on link_thread_.
void ServerConnection::DispatchPacket(CVxpacket* packet) {
  RTC_DCHECK_RUN_ON(&link_thread_);
  int body_len = 0;
  const uint8_t* body = packet->get_data(&body_len);
  std::string text;
  if (body && body_len > 0) {
    // The text ends at the first NUL byte or at the body's length: a 7-byte body "abc\0xyz" gives
    // "abc", and a body without a NUL is taken whole. A null or empty body leaves the text empty.
    const void* nul = std::memchr(body, 0, static_cast<size_t>(body_len));
    size_t n_text = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - body)
                        : static_cast<size_t>(body_len);
    text.assign(reinterpret_cast<const char*>(body), n_text);
  }
  on_message(packet->get_type(), packet->get_sender(), text, packet->get_prompt());
}

void ServerConnection::ReplayHeldFrames(int robot) {
  RTC_DCHECK_RUN_ON(&link_thread_);
  std::vector<std::vector<uint8_t>> frames;
  {
    rtc::CritScope lock(&users_lock_);
    // Swapping takes every held frame and leaves held_frames_ empty, so the lock is not held while
    // frames are decrypted and dispatched.
    frames.swap(held_frames_);
  }
  for (const auto& frame : frames) {
    CVxpacket packet;
    // Frames that fail to load or come from another sender are dropped, not kept. By now
    // OnRendezvousResult has set coworkerid, so DecryptPacket reads this robot's frames with the
    // pilot key instead of holding them again.
    if (!packet.load_frame(frame.data(), frame.size()) || packet.get_sender() != robot) continue;
    if (DecryptPacket(&packet) == 1) DispatchPacket(&packet);
  }
}

// Returns 1 when the packet is decrypted or has no body, 2 when it must wait for the session key,
// 0 when the sender and receiver pair fits no key, and -1 after reporting a missing key. The key
// is copied under users_lock_ and used after the lock is released.
int ServerConnection::DecryptPacket(CVxpacket* packet) {
  RTC_DCHECK_RUN_ON(&link_thread_);
  if (packet->get_data_len() == 0) return 1;
  const int sender = packet->get_sender();
  const int receiver = packet->get_receiver();
  std::string key;
  const char* missing = nullptr;
  {
    rtc::CritScope lock(&users_lock_);
    // Sender 0 is the server: zs_key for receiver 0 and my_key for any other receiver. A peer's
    // packet needs our own user id as receiver and is read with the pilot key.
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
  RTC_DCHECK_RUN_ON(&link_thread_);
  LOG(LS_INFO) << "ServerConnection::on_message"
               << " receive message type " << type << " with prompt " << prompt;
  // A nonzero prompt carries a result code instead of a body, and the body is never dispatched.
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
  // Types not listed here are dropped without a log.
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
