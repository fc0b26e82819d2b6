// The server link's part in a session: the rendezvous, packets relayed to the robot, the end of a
// session.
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

// Carries the pilot side of a session with one robot. Rendezvous asks the server for a robot and
// marks a pending request. OnRendezvousResult accepts only the matching answer, stores the robot,
// the pilot key and the ICE servers, tells the observer and replays frames held for that key.
// During a session, SendPilotPacket and SendPacket encrypt bodies to the robot with pilot_key and
// bodies to the server with my_key. QuitSession can send an exit, after which EndOwnSession resets
// the session state; methods change own_info_ and settings_ under users_lock_ and post outside it.
bool ServerConnection::Rendezvous(int robot) {
  if (robot <= 0 || robot > 0xFFFF) return false;
  std::unique_ptr<CVxpacket> packet;
  {
    rtc::CritScope lock(&users_lock_);
    // Only a signed-in, idle pilot with no coworker may ask, and the robot id must fit 16 bits.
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
    // The pending robot and work status are set under the same lock as the check, so a second call
    // before the answer is refused. Presence is pushed after the post to announce the new status;
    // a packet that could not be built changes nothing.
    pending_rendezvous_robot_ = static_cast<uint16_t>(robot);
    own_info_.status = UserInfo::STATUS_WORK;
  }
  PostPacket(std::move(packet), 0, "Post rendezvous packet");
  PushPresence();
  return true;
}

bool ServerConnection::ParseRendezvousJson(const Json::Value& json, RendezvousInfo* info) {
  info->type = StringOrEmpty(json, "type");
  info->encrypt = StringOrEmpty(json, "encrypt");
  // The answer needs type, encrypt and nonzero pilot and robot ids. With a turn uri it succeeds
  // even without stun and takes the turn credentials; without one it needs a stun uri. Example:
  // type, encrypt, pilot 5, robot 9 and only stun gives true, and the same without stun gives
  // false.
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
  RTC_DCHECK_RUN_ON(&link_thread_);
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
    // An answer naming another pilot, or a robot other than pending_rendezvous_robot_, changes
    // nothing.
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
    // The pilot key and coworker are stored before ReplayHeldFrames runs, so the frames held from
    // this robot can be read.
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
    // A nonzero prompt sends a bare result code to the coworker and text is ignored; otherwise the
    // text goes out under the pilot key. An empty text without a prompt is refused above.
    if (prompt != 0) {
      packet = std::make_unique<CVxpacket>(PACKET_PILOT, own_info_.zoneid, own_info_.userid,
                                           own_info_.coworkerid, false, prompt);
    } else {
      packet = MakePacket(PACKET_PILOT, own_info_.zoneid, own_info_.userid,
                          own_info_.coworkerid, text, settings_.pilot_key.c_str(), true);
    }
  }
  return PostPacket(std::move(packet), 0, "Post pilot packet");
}

bool ServerConnection::QuitSession(bool notify) {
  bool send_exit;
  {
    rtc::CritScope lock(&users_lock_);
    if (own_info_.userid == 0) {
      // Signed out, or between a refused relogin and the new login: nothing can be sent, but the
      // session is over all the same. Left at work, the status would go out with the next login
      // and refuse every call after it.
      EndOwnSession();
      return false;
    }
    // The decision is taken under the lock, but the exit is sent after releasing it;
    // SendPilotPacket takes users_lock_ itself and checks coworker and key again.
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
    EndOwnSession();
  }
  PushPresence();
  return true;
}

// Callers hold users_lock_. Clears the session, the pending rendezvous and the held frames and
// returns the user to idle, which lets Rendezvous be called again.
void ServerConnection::EndOwnSession() {
  own_info_.ClearSession();
  own_info_.status = UserInfo::STATUS_IDLE;
  pending_rendezvous_robot_ = 0;
  // What the robot still sends belongs to the session that ended, not to the next knock.
  knocked_robot_ = 0;
  held_frames_.clear();
}

bool ServerConnection::SendPacket(int type, int receiver, const std::string& text) {
  if (type < 0 || type > 0xFFFF || receiver < 0 || receiver > 0xFFFF) return false;
  std::unique_ptr<CVxpacket> packet;
  {
    rtc::CritScope lock(&users_lock_);
    if (own_info_.userid == 0) return false;
    const char* key = nullptr;
    // An empty text is sent with no key. A text to a peer is only allowed to the current coworker
    // and uses pilot_key; a text to the server uses my_key.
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
  return PostPacket(std::move(packet), 0, "Post packet type [" + std::to_string(type) + "]");
}
