// The development server's protocol: frames by type, login and relogin, the welcome, presence,
// rendezvous, relayed packets, knocks and their answers, and update checks.
#include "tools/devserver/devserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <algorithm>
#include <sstream>

#include "rtc/base/json.h"
#include "src/common/appversion.h"
#include "src/common/credentials.h"
#include "src/common/vxpacket.h"
#include "tools/devserver/devserver_internal.h"

namespace devserver {

using namespace internal;

// Dispatches one decoded frame by packet type. Login needs no session, so it is handled first.
// Relogin is decrypted with the stored key of the session the sender claims. Every other type is
// accepted only from the connection that the sender's session currently points at, and only when
// that connection is signed in as the sender. Anything else is recorded as unknown-sender and
// dropped.
void DevServer::HandleFrame(Client* client, const uint8_t* frame, int len) {
  CVxpacket packet;
  // A frame that does not load as a packet is dropped without any answer or record.
  if (!packet.load_frame(frame, static_cast<size_t>(len))) return;
  const int type = packet.get_type();
  const uint16_t sender = packet.get_sender();
  if (type == kPacketLogin) {
    // The login body is read as plain text, because no key exists yet to decrypt it with.
    HandleLogin(client, BodyText(&packet));
    return;
  }
  auto it = sessions_.find(sender);
  UserSession* session = it == sessions_.end() ? nullptr : it->second.get();
  if (type == kPacketRelogin) {
    std::string body;
    // Without a session there is no key, so the body stays empty and HandleRelogin refuses it.
    if (session && packet.get_data_len() > 0) {
      packet.decrypt(session->my_key.c_str());
      body = BodyText(&packet);
    }
    HandleRelogin(client, sender, body);
    return;
  }
  // Everything else must come from the user signed in on this very connection.
  if (!session || session->fd != client->fd || client->userid != sender) {
    Record("unknown-sender " + std::to_string(type) + " " + std::to_string(sender));
    return;
  }
  // Pilot packets are forwarded before any decryption, so their bodies reach the other end still
  // under the pair's session key.
  if (type == kPacketPilot) {
    HandleRelay(client, session, packet.get_receiver(), frame, len);
    return;
  }
  // The body is decrypted in place with the sender's own key before any case below reads BodyText.
  if (packet.get_data_len() > 0) packet.decrypt(session->my_key.c_str());
  const std::string who = std::to_string(sender);
  switch (type) {
    case kPacketLogoff:
      Record("logoff " + who);
      // The offline presence goes out while the session still exists, because PushPresence needs
      // it to find the sender's zone.
      PushPresence(sender, false);
      sessions_.erase(sender);
      // Drops every call key, knock, acceptance and held robot request in which the sender is
      // either end. This means a later rendezvous has to start again from a knock.
      for (auto it = pair_keys_.begin(); it != pair_keys_.end();) {
        it = it->first.first == sender || it->first.second == sender ? pair_keys_.erase(it)
                                                                      : std::next(it);
      }
      for (auto* calls : {&knocks_, &accepted_}) {
        std::erase_if(*calls, [&](const auto& c) { return c.first == sender || c.second == sender; });
      }
      std::erase_if(held_robot_requests_, [&](const auto& held) {
        return held.first.first == sender || held.first.second == sender;
      });
      held_presence_.erase(sender);
      // With userid cleared, further packets on this connection fail the sender check above until
      // the user logs in or relogs in again.
      client->userid = 0;
      return;
    case kPacketPresence:
      Record("presence " + who);
      HandlePresence(session, BodyText(&packet));
      return;
    case kPacketUpdate:
      Record("update-check " + who);
      HandleUpdateCheck(client, session, BodyText(&packet));
      return;
    case kPacketUpdateResult: {
      Json::Value result;
      int errorid = 0;
      if (rtc::ParseJson(BodyText(&packet), &result)) {
        rtc::GetIntFromJsonObject(result, "errorid", &errorid);
      }
      Record("update-result " + who + " " + std::to_string(errorid));
      return;
    }
    case kPacketRecordSession:
      Record("record-session " + who);
      return;
    case kPacketRendezvous:
      HandleRendezvous(client, session, BodyText(&packet));
      return;
    case kPacketKnock:
      HandleKnock(client, session, packet.get_receiver());
      return;
    case kPacketKnockResult:
      HandleKnockAnswer(session, packet.get_receiver(), BodyText(&packet));
      return;
    case kPacketPing: {
      Record("ping " + who);
      // With the silent fault set, the ping is recorded but never answered.
      if (faults().silent) return;
      Json::Value ping;
      int step = 0;
      if (rtc::ParseJson(BodyText(&packet), &ping)) rtc::GetIntFromJsonObject(ping, "step", &step);
      Json::Value answer(Json::objectValue);
      // The answer echoes the client's step. For example, a ping {"step":3} from user 7 is
      // answered with {"user":7,"step":3}, encrypted with the server key.
      answer["user"] = sender;
      answer["step"] = step;
      SendAnswer(client, kPacketPing, session->zoneid, 0, rtc::JsonValueToString(answer),
                 session->zs_key);
      return;
    }
    default:
      Record("packet " + std::to_string(type) + " " + who);
      return;
  }
}

// Checks the login text in a fixed order: the JSON shape, then the close and silent faults, then
// zone, account, password and forced refusal. On success it creates the session, answers, and runs
// Welcome.
void DevServer::HandleLogin(Client* client, const std::string& body) {
  Json::Value login;
  std::string user, zone_name, verify;
  if (!rtc::ParseJson(body, &login) || !rtc::GetStringFromJsonObject(login, "user", &user) ||
      !rtc::GetStringFromJsonObject(login, "zone", &zone_name) ||
      !rtc::GetStringFromJsonObject(login, "verify", &verify)) {
    // A malformed login is refused before any fault applies, so the close and silent faults act
    // only on well-formed logins.
    Record("refuse-login ? " + std::to_string(kBadRequestData));
    Refuse(client, kPacketLogin, kBadRequestData);
    return;
  }
  if (TakeClose(Faults::CloseAt::kOnLogin)) {
    Record("login-dropped " + user);
    CloseClient(client, faults().reset);
    return;
  }
  if (faults().silent) {
    Record("login-ignored " + user);
    return;
  }
  int code = 0;
  const Zone* zone = FindZone(zone_name);
  // The account is looked up only inside a zone that exists. An unknown zone therefore yields
  // kNoSuchZone even if the user name exists elsewhere.
  const Account* account = zone ? FindAccount(user, zone_name) : nullptr;
  if (!zone) {
    code = kNoSuchZone;
  } else if (!account) {
    code = kNoSuchAccount;
  } else if (login_token_digest(verify) != account->password_digest) {
    code = kWrongPassword;
  } else if (int forced = faults().refuse_login) {
    code = forced;
  }
  if (code != 0) {
    Record("refuse-login " + user + " " + std::to_string(code));
    Refuse(client, kPacketLogin, code);
    return;
  }
  auto session = std::make_unique<UserSession>();
  session->userid = account->userid;
  session->zoneid = zone->id;
  // The client's own key is the MD5 text of its login text with the terminating zero.
  std::string with_nul = body;
  with_nul.push_back('\0');
  session->my_key = md5_hex(with_nul.data(), with_nul.size());
  session->zs_key = RandomKey();
  session->fd = client->fd;
  client->userid = account->userid;
  UserSession* s = session.get();
  // Assigning into the map replaces any earlier session of the same user, along with its keys.
  sessions_[account->userid] = std::move(session);
  Record("login " + user + " " + std::to_string(account->userid));
  Json::Value answer(Json::objectValue);
  answer["zoneid"] = s->zoneid;
  answer["userid"] = s->userid;
  answer["encrypt"] = s->zs_key;
  // The login answer is encrypted with the client's own key, since only after reading it does the
  // client know the server key used for later messages.
  SendAnswer(client, kPacketLogin, s->zoneid, s->userid, rtc::JsonValueToString(answer),
             s->my_key);
  // Welcome runs after the answer is queued, so the user lists always follow the answer on the
  // wire.
  Welcome(client, s);
}

// Moves an existing session to this connection, keeping its keys and announced state. Relogin
// never creates a session: without one, it is refused with kReloginFailed.
void DevServer::HandleRelogin(Client* client, uint16_t sender, const std::string& body) {
  const std::string who = std::to_string(sender);
  if (TakeClose(Faults::CloseAt::kOnLogin)) {
    Record("relogin-dropped " + who);
    CloseClient(client, faults().reset);
    return;
  }
  if (faults().silent) {
    Record("relogin-ignored " + who);
    return;
  }
  auto it = sessions_.find(sender);
  Json::Value relogin;
  std::string verify;
  bool ok = it != sessions_.end() && !faults().refuse_relogin &&
            rtc::ParseJson(body, &relogin) &&
            rtc::GetStringFromJsonObject(relogin, "verify", &verify);
  if (ok) {
    // The token must carry the digest of the account the session was opened for.
    ok = false;
    // Every account with this userid is compared and the last one decides, whatever zone the
    // session was opened in.
    for (const auto& a : config_.accounts) {
      if (a.userid == sender) ok = login_token_digest(verify) == a.password_digest;
    }
  }
  if (!ok) {
    Record("refuse-relogin " + who);
    Refuse(client, kPacketRelogin, kReloginFailed);
    return;
  }
  UserSession* s = it->second.get();
  // Any other connection still signed in as this user is detached, so its packets now fail the
  // sender check in HandleFrame.
  for (auto& [fd, other] : clients_) {
    if (other.get() != client && other->userid == sender) other->userid = 0;
  }
  s->fd = client->fd;
  client->userid = sender;
  Record("relogin " + who);
  Json::Value answer(Json::objectValue);
  answer["zoneid"] = s->zoneid;
  answer["userid"] = s->userid;
  answer["encrypt"] = s->zs_key;
  SendAnswer(client, kPacketRelogin, s->zoneid, s->userid, rtc::JsonValueToString(answer),
             s->my_key);
  Welcome(client, s);
}

void DevServer::Refuse(Client* client, int type, int code) {
  // A refusal has no body and is not encrypted; the result code travels in the packet header.
  CVxpacket packet(static_cast<uint16_t>(type), 0, 0, 0, false, static_cast<uint16_t>(code));
  Queue(client, packet.get_buffer(), static_cast<size_t>(packet.get_packet_len()));
}

void DevServer::SendAnswer(Client* client, int type, uint32_t zone, uint16_t receiver,
                           const std::string& body, const std::string& key) {
  CVxpacket packet(static_cast<uint16_t>(type), zone, 0, receiver, true, 0);
  // The body is sent with its terminating zero, so the receiver gets a zero-terminated text. If
  // set_data fails, nothing is queued.
  if (!packet.set_data(body.c_str(), static_cast<int>(body.size()) + 1, key.c_str())) return;
  const uint8_t* bytes = packet.get_buffer();
  const size_t n = static_cast<size_t>(packet.get_packet_len());
  const bool login_answer = type == kPacketLogin || type == kPacketRelogin;
  // The close faults apply only to login and relogin answers. In the mid-answer case, only the
  // first half of the packet is queued: a 101-byte packet yields 50 bytes, and then the connection
  // closes.
  if (login_answer && TakeClose(Faults::CloseAt::kMidAnswer)) {
    Queue(client, bytes, n / 2);
    client->close_after_flush = true;
    client->reset_on_close = faults().reset;
  } else {
    Queue(client, bytes, n);
    if (login_answer && TakeClose(Faults::CloseAt::kAfterAnswer)) {
      client->close_after_flush = true;
      client->reset_on_close = faults().reset;
    }
  }
}

// After an accepted login or relogin: the zone's users, the option message, and this user's
// presence to everybody else in the zone.
void DevServer::Welcome(Client* client, UserSession* session) {
  // This check relies on SendAnswer having set the flag for the login answer just before.
  if (client->close_after_flush) return;  // the answer is the last thing this connection gets
  Json::Value lists(Json::objectValue);
  lists["authorized"] = Json::Value(Json::arrayValue);
  lists["unauthorized"] = Json::Value(Json::arrayValue);
  // Lists every account of the session's zone, including the user itself, split by the authorized
  // flag. Accounts without a live session appear as offline.
  for (const auto& a : config_.accounts) {
    const Zone* zone = FindZone(a.zone);
    if (!zone || zone->id != session->zoneid) continue;
    lists[a.authorized ? "authorized" : "unauthorized"].append(UserJson(a));
  }
  SendAnswer(client, kPacketUserLists, session->zoneid, 0, rtc::JsonValueToString(lists),
             session->zs_key);
  // The option message is sent only when a nonzero sign interval is configured.
  if (config_.sign_interval != 0) {
    Json::Value option(Json::objectValue);
    option["type"] = "option";
    option["signinterval"] = config_.sign_interval;
    SendAnswer(client, kPacketOption, session->zoneid, 0, rtc::JsonValueToString(option),
               session->zs_key);
  }
  PushPresence(session->userid, true);
}

Json::Value DevServer::UserJson(const Account& account) const {
  Json::Value user(Json::objectValue);
  const Zone* zone = FindZone(account.zone);
  user["user"] = account.user;
  user["location"] = account.location;
  user["role"] = account.role;
  user["userid"] = account.userid;
  // An account whose zone is not configured reports zone 0.
  user["zoneid"] = zone ? zone->id : 0u;
  auto it = sessions_.find(account.userid);
  const UserSession* s = it == sessions_.end() ? nullptr : it->second.get();
  // A session with no connection (fd -1) counts as offline, just like a user who never logged in.
  if (!s || s->fd < 0) {
    user["status"] = "offline";
    return user;
  }
  user["status"] = s->status;
  user["netmethod"] = s->netmethod;
  user["coworkerid"] = s->coworkerid;
  user["strength"] = s->strength;
  user["energy"] = s->energy;
  user["firmware"] = s->firmware;
  user["software"] = s->software;
  // Charging and wired are included only when the user's last presence set them.
  if (!s->charging.empty()) user["charging"] = s->charging;
  if (!s->wired.empty()) user["wired"] = s->wired;
  return user;
}

// Sends a user's current entry to every other session in the same zone that has a live connection.
// Each copy is encrypted with its recipient's own server key. Nothing is sent if the user has no
// account or no session.
void DevServer::PushPresence(uint16_t userid, bool online) {
  const Account* account = AccountById(userid);
  auto it = sessions_.find(userid);
  if (!account || it == sessions_.end()) return;
  const uint32_t zone = it->second->zoneid;
  Json::Value presence = UserJson(*account);
  // Online or not, the entry is built from the stored state; only the status is overridden.
  if (!online) presence["status"] = "offline";
  presence["type"] = "presence";
  const std::string body = rtc::JsonValueToString(presence);
  for (auto& [id, other] : sessions_) {
    if (id == userid || other->zoneid != zone) continue;
    if (Client* c = ClientOf(id)) SendAnswer(c, kPacketPresence, zone, 0, body, other->zs_key);
  }
}

void DevServer::HandlePresence(UserSession* session, const std::string& body) {
  Json::Value json;
  if (!rtc::ParseJson(body, &json)) return;
  rtc::GetStringFromJsonObject(json, "status", &session->status);
  rtc::GetStringFromJsonObject(json, "netmethod", &session->netmethod);
  rtc::GetIntFromJsonObject(json, "coworkerid", &session->coworkerid);
  rtc::GetIntFromJsonObject(json, "strength", &session->strength);
  rtc::GetIntFromJsonObject(json, "energy", &session->energy);
  // Charging and wired are cleared first, so a presence that omits them also removes them from the
  // user's entry.
  session->charging.clear();
  session->wired.clear();
  rtc::GetStringFromJsonObject(json, "charging", &session->charging);
  rtc::GetStringFromJsonObject(json, "wired", &session->wired);
  // While a robot's rendezvous is held, its presence is stored and only marked as pending.
  // HandleRendezvous pushes it once the held request is replayed.
  if (auto held = held_presence_.find(session->userid); held != held_presence_.end()) {
    held->second = true;
    Record("presence-held " + std::to_string(session->userid));
    return;
  }
  PushPresence(session->userid, true);
}

// Opens or joins a call between two users of one zone. The request's "pilot" must be the asker's
// own id, whichever role the asker has. A new call needs a knock the robot accepted, and it gets a
// fresh key; the other end then joins under the same key. Both ends receive the key.
void DevServer::HandleRendezvous(Client* client, UserSession* session, const std::string& body) {
  Json::Value json;
  unsigned pilot = 0, robot = 0;
  if (!rtc::ParseJson(body, &json) || !rtc::GetUIntFromJsonObject(json, "pilot", &pilot) ||
      !rtc::GetUIntFromJsonObject(json, "robot", &robot) || pilot != session->userid ||
      robot == 0 || robot > 0xFFFF) {
    Record("rendezvous-refused " + std::to_string(session->userid));
    Refuse(client, kPacketRendezvous, kBadRequestData);
    return;
  }
  auto other = sessions_.find(static_cast<uint16_t>(robot));
  if (other == sessions_.end() || other->second->fd < 0 ||
      other->second->zoneid != session->zoneid) {
    Record("rendezvous-offline " + std::to_string(pilot) + " " + std::to_string(robot));
    Refuse(client, kPacketRendezvous, kRobotOffline);
    return;
  }
  // The pair is ordered, so requests from either end reach the same entry: 5 and 9 both give (5,
  // 9).
  const auto pair = PairOf(static_cast<uint16_t>(pilot), static_cast<uint16_t>(robot));
  const Account* asker = AccountById(session->userid);
  const bool asker_is_robot = asker && asker->role == "robot";
  // (operator, robot) of this call, whichever end asks.
  const auto call = asker_is_robot ? std::make_pair(static_cast<uint16_t>(robot), session->userid)
                                   : std::make_pair(session->userid, static_cast<uint16_t>(robot));
  // The subscript inserts an empty entry if none exists. The refusal path erases it again when it
  // has no key.
  PairSession& meeting = pair_keys_[pair];
  // The other end of a call already opened asks: it joins, with the same key.
  const bool joins = !meeting.key.empty() &&
                     (asker_is_robot ? meeting.operator_in && !meeting.robot_in
                                     : meeting.robot_in && !meeting.operator_in);
  if (!joins) {
    // A new call: only after the robot accepted this operator's knock.
    const bool knocked = asker_is_robot ? accepted_.count(call) > 0 : accepted_.erase(call) > 0;
    if (!knocked) {
      if (meeting.key.empty()) pair_keys_.erase(pair);
      Record("rendezvous-unknocked " + std::to_string(pilot) + " " + std::to_string(robot));
      Refuse(client, kPacketRendezvous, kNoPermission);
      return;
    }
    // Unless the robot-first fault is set, a robot's first request gets no answer yet. It is
    // stored together with a hold on its presence and replayed once the operator asks.
    if (asker_is_robot && !faults().robot_first) {
      held_robot_requests_[pair] = body;
      held_presence_.emplace(session->userid, false);
      Record("rendezvous-held " + std::to_string(pilot) + " " + std::to_string(robot));
      return;
    }
    // Every call has a key of its own.
    meeting = PairSession();
    meeting.key = RandomKey();
  }
  (asker_is_robot ? meeting.robot_in : meeting.operator_in) = true;
  const std::string key = meeting.key;
  Record("rendezvous " + std::to_string(pilot) + " " + std::to_string(robot));
  Json::Value answer(Json::objectValue);
  answer["type"] = "rendezvous";
  answer["pilot"] = pilot;
  answer["robot"] = robot;
  answer["encrypt"] = key;
  const Account* account = AccountById(session->userid);
  answer["pilot_name"] = account ? account->user : "";
  if (!config_.ice.stun.empty()) answer["stun"] = config_.ice.stun;
  if (!config_.ice.turn.empty()) {
    answer["turn"] = config_.ice.turn;
    answer["turnuser"] = config_.ice.turnuser;
    answer["turnpassword"] = config_.ice.turnpassword;
  }
  // The asker's copy is encrypted with its own key, so it can read the call key before any relayed
  // packet arrives.
  SendAnswer(client, kPacketRendezvous, session->zoneid, session->userid,
             rtc::JsonValueToString(answer), session->my_key);
  // The other end learns the key too, ahead of anything relayed to it; a link that did not ask
  // for this session drops it. Its copy names the operator as "pilot" and the robot as "robot",
  // whichever of the two asked: a robot reads its caller from "pilot".
  UserSession* peer = other->second.get();
  if (Client* peer_client = ClientOf(peer->userid)) {
    const Account* peer_account = AccountById(peer->userid);
    const bool peer_is_robot = peer_account && peer_account->role == "robot";
    answer["pilot"] = peer_is_robot ? session->userid : peer->userid;
    answer["robot"] = peer_is_robot ? peer->userid : session->userid;
    SendAnswer(peer_client, kPacketRendezvous, peer->zoneid, peer->userid,
               rtc::JsonValueToString(answer), peer->my_key);
  }
  // The robot that asked first is answered now, behind the operator's answer.
  if (!asker_is_robot) {
    auto held = held_robot_requests_.find(pair);
    if (held != held_robot_requests_.end()) {
      const std::string robot_body = std::move(held->second);
      held_robot_requests_.erase(held);
      Client* robot_client = ClientOf(static_cast<uint16_t>(robot));
      if (robot_client && peer) HandleRendezvous(robot_client, peer, robot_body);
      auto presence = held_presence_.find(static_cast<uint16_t>(robot));
      if (presence != held_presence_.end()) {
        const bool pending = presence->second;
        held_presence_.erase(presence);
        if (pending) PushPresence(static_cast<uint16_t>(robot), true);
      }
    }
  }
}

// Forwards a pilot frame unchanged, header included, when the two users have a call key and the
// receiver has a live connection. A refused relay is only recorded; the sender gets no answer.
void DevServer::HandleRelay(Client* client, UserSession* session, uint16_t receiver,
                            const uint8_t* frame, int len) {
  (void)client;
  Client* target = ClientOf(receiver);
  auto meeting = receiver == 0 ? pair_keys_.end() : pair_keys_.find(PairOf(session->userid, receiver));
  if (meeting == pair_keys_.end() || meeting->second.key.empty() || !target) {
    Record("relay-refused " + std::to_string(session->userid) + " " + std::to_string(receiver));
    return;
  }
  Record("relay " + std::to_string(session->userid) + " " + std::to_string(receiver));
  // The body stays under the session key, which only the two ends hold.
  Queue(target, frame, static_cast<size_t>(len));
}

// Passes an operator's knock to a connected user of the same zone and remembers it as pending.
// Otherwise it answers kRobotOffline. The knock message is encrypted with the robot's own key.
void DevServer::HandleKnock(Client* client, UserSession* session, uint16_t robot) {
  Record("knock " + std::to_string(session->userid) + " " + std::to_string(robot));
  auto it = sessions_.find(robot);
  Client* target = ClientOf(robot);
  if (it == sessions_.end() || !target || it->second->zoneid != session->zoneid) {
    Refuse(client, kPacketKnockResult, kRobotOffline);
    return;
  }
  knocks_.insert({session->userid, robot});
  Json::Value knock(Json::objectValue);
  knock["type"] = "knock";
  knock["pilot"] = session->userid;
  const Account* account = AccountById(session->userid);
  knock["pilot_name"] = account ? account->user : "";
  SendAnswer(target, kPacketKnock, it->second->zoneid, robot, rtc::JsonValueToString(knock),
             it->second->my_key);
}

// Takes the robot's answer to a pending knock. The operator comes from the body's "pilot" if that
// is valid, otherwise from the packet's receiver. For example, robot 9 sending
// {"pilot":5,"accept":1} removes knock (5, 9), records acceptance (5, 9), and tells user 5
// {"type":"knock","accept":1,"robot":9}.
void DevServer::HandleKnockAnswer(UserSession* session, uint16_t receiver,
                                  const std::string& body) {
  Json::Value json;
  unsigned pilot = 0;
  int accept = 0;
  const bool parsed = rtc::ParseJson(body, &json);
  // The operator is named in the body's "pilot" or, without one, is the packet's addressee.
  if (!parsed || !rtc::GetUIntFromJsonObject(json, "pilot", &pilot) || pilot == 0 ||
      pilot > 0xFFFF) {
    pilot = receiver;
  }
  // This check also catches a receiver of 0 when the body named no valid operator.
  if (!parsed || pilot == 0) {
    Record("knock-answer-refused " + std::to_string(session->userid));
    return;
  }
  // Only the robot that was knocked at answers, once.
  if (knocks_.erase({static_cast<uint16_t>(pilot), session->userid}) == 0) {
    Record("knock-answer-refused " + std::to_string(session->userid));
    return;
  }
  rtc::GetIntFromJsonObject(json, "accept", &accept);
  if (accept != 0) accepted_.insert({static_cast<uint16_t>(pilot), session->userid});
  Record("knock-answer " + std::to_string(session->userid) + " " + std::to_string(pilot) + " " +
         std::to_string(accept));
  auto it = sessions_.find(static_cast<uint16_t>(pilot));
  Client* target = ClientOf(static_cast<uint16_t>(pilot));
  // The acceptance is kept even when the operator is not connected to hear it.
  if (it == sessions_.end() || !target) return;
  Json::Value answer(Json::objectValue);
  answer["type"] = "knock";
  answer["accept"] = accept;
  answer["robot"] = session->userid;
  // Sent by the server itself, so that the operator reads it before any session key exists.
  SendAnswer(target, kPacketKnockResult, it->second->zoneid, it->second->userid,
             rtc::JsonValueToString(answer), it->second->my_key);
}

// Offers the configured update only when that update is an object with a "version" string, the
// request names a "current_version", and the offered version parses as greater. Otherwise the
// answer is an unencrypted packet with no body.
void DevServer::HandleUpdateCheck(Client* client, UserSession* session, const std::string& body) {
  Json::Value check;
  std::string current, offered;
  const bool offer =
      config_.update.isObject() && rtc::ParseJson(body, &check) &&
      rtc::GetStringFromJsonObject(check, "current_version", &current) &&
      rtc::GetStringFromJsonObject(config_.update, "version", &offered) &&
      AppVersion::Parse(offered) > AppVersion::Parse(current);
  if (!offer) {
    // No update: an answer without a body.
    CVxpacket none(kPacketUpdate, session->zoneid, 0, session->userid, false, 0);
    Queue(client, none.get_buffer(), static_cast<size_t>(none.get_packet_len()));
    return;
  }
  // The offer is the configured update object as it stands, with "type" added.
  Json::Value answer = config_.update;
  answer["type"] = "update";
  SendAnswer(client, kPacketUpdate, session->zoneid, session->userid,
             rtc::JsonValueToString(answer), session->my_key);
}

// Returns no client when the user has no session, the session is detached, or its descriptor is no
// longer among the open connections.
DevServer::Client* DevServer::ClientOf(uint16_t userid) {
  auto it = sessions_.find(userid);
  if (it == sessions_.end() || it->second->fd < 0) return nullptr;
  auto c = clients_.find(it->second->fd);
  return c == clients_.end() ? nullptr : c->second.get();
}

// The first account with this userid wins.
const Account* DevServer::AccountById(uint16_t userid) const {
  for (const auto& a : config_.accounts) {
    if (a.userid == userid) return &a;
  }
  return nullptr;
}

// The name and zone must both match, so one user name can exist as separate accounts in different
// zones.
const Account* DevServer::FindAccount(const std::string& user, const std::string& zone) const {
  for (const auto& a : config_.accounts) {
    if (a.user == user && a.zone == zone) return &a;
  }
  return nullptr;
}

const Zone* DevServer::FindZone(const std::string& name) const {
  for (const auto& z : config_.zones) {
    if (z.name == name) return &z;
  }
  return nullptr;
}

}  // namespace devserver
