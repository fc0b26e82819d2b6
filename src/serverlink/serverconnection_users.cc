// The server link's users: the zone's user list and presences, bounded, and the operator's own
// presence.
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

namespace {

// What a presence says of a user: the rest of the record (name, place, role, versions) is the
// user list's.
void TakePresence(const UserInfo& from, UserInfo* to) {
  to->status = from.status;
  to->coworkerid = from.coworkerid;
  to->netmethod = from.netmethod;
  to->strength = from.strength;
  to->energy = from.energy;
  to->flags = from.flags;
}

}  // namespace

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
  RTC_DCHECK_RUN_ON(&link_thread_);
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
      ShowOwnPresence(&users);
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
  RTC_DCHECK_RUN_ON(&link_thread_);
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
  {
    rtc::CritScope lock(&users_lock_);
    ShowOwnPresence(&users_);
  }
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
    TakePresence(info, &it->second);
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

void ServerConnection::ShowOwnPresence(std::map<int, UserInfo>* users) {
  if (own_info_.userid == 0) return;
  auto it = users->find(own_info_.userid);
  if (it == users->end()) return;
  TakePresence(own_info_, &it->second);
}

bool ServerConnection::PushPresence() {
  std::unique_ptr<CVxpacket> packet;
  {
    rtc::CritScope lock(&users_lock_);
    // The own entry shows this state even when it cannot go out now: it goes with the next login.
    ShowOwnPresence(&users_);
    if (own_info_.zoneid == 0 || own_info_.userid == 0) return false;
    if (!IsSocketConnected()) return false;
    const std::string json =
        BuildPresenceJson(own_info_, own_info_.user + "@" + settings_.zone);
    packet = MakePacket(PACKET_PRESENCE, own_info_.zoneid, own_info_.userid, 0, json,
                        settings_.my_key.c_str(), true);
  }
  return PostPacket(std::move(packet), 100, "PushPresence packet:");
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
