// What the server link knows of the zone's users and of the operator, and the interface through
// which it reports to its observer (the session controller).
#pragma once

#include <cstdint>
#include <string>

#include "rtc/base/messagequeue.h"
#include "src/common/appversion.h"

// One STUN or TURN entry; empty texts mean no entry.
struct IceServerEntry {
  std::string uri;
  std::string username;
  std::string password;

  bool empty() const { return uri.empty(); }
  friend bool operator==(const IceServerEntry&, const IceServerEntry&) = default;
};

struct UserInfo {
  enum Flags : uint8_t { FLAG_CHARGING = 0x01, FLAG_WIRED = 0x10 };
  enum Role : uint8_t { ROLE_UNKNOWN = 0, ROLE_PILOT = 1, ROLE_ROBOT = 2 };
  enum Status : uint8_t { STATUS_OFFLINE = 0, STATUS_IDLE = 1, STATUS_WORK = 2 };
  enum NetMethod : uint8_t { NET_CABLE = 0, NET_WIFI = 1, NET_3G = 2, NET_4G = 3, NET_OTHER = 4 };

  std::string user;
  std::string location;
  uint32_t zoneid = 0;
  uint16_t userid = 0;
  uint16_t coworkerid = 0;
  uint8_t role = 0;
  uint8_t status = 0;
  uint8_t flags = 0;
  uint8_t netmethod = 0;
  uint8_t strength = 0;
  uint8_t energy = 100;
  uint8_t authorized = 0;
  AppVersion firmware;
  AppVersion software;
  IceServerEntry stun;
  IceServerEntry turn;

  UserInfo() { Reset(); }

  // Identity, state and entries go; energy is full again; the two versions stay.
  void Reset() {
    user.clear();
    location.clear();
    stun = IceServerEntry();
    turn = IceServerEntry();
    zoneid = 0;
    userid = 0;
    coworkerid = 0;
    role = 0;
    status = 0;
    flags = 0;
    netmethod = 0;
    strength = 0;
    authorized = 0;
    energy = 100;
  }
  // The robot in session and its entries go.
  void ClearSession() {
    coworkerid = 0;
    stun = IceServerEntry();
    turn = IceServerEntry();
  }
  // The ids given by a sign-in go, with the session.
  void ClearOwn() {
    zoneid = 0;
    userid = 0;
    ClearSession();
  }
};

// The rendezvous answer: the session's robot, its key and its ICE entries.
struct RendezvousInfo {
  uint16_t pilot = 0;
  uint16_t robot = 0;
  IceServerEntry stun;
  IceServerEntry turn;
  std::string encrypt;
  std::string type;
  std::string pilot_name;
};

// Every call comes on the server link's thread, except the zone-server lookup and the first status
// report, which ServerConnection::Start makes on its own caller's thread.
class ServerConnectionObserver {
 public:
  virtual void OnStatus(int code, int level) = 0;
  virtual void OnPilotMessage(int sender, const std::string& text) = 0;
  virtual void OnRendezvous(int robot, const IceServerEntry& stun, const IceServerEntry& turn) = 0;
  // A controller message (4001 to 4999); the observer owns msg.pdata.
  virtual void OnThreadMessage(rtc::Message msg) = 0;
  // A user id, or -1 after a whole user list.
  virtual void on_peer_change(int userid) = 0;
  virtual void on_signedin(uint32_t zoneid, int userid) = 0;
  virtual void on_signedout() = 0;
  virtual void on_deviceworking(bool ok) = 0;
  virtual void OnLocalMessage(int type, const std::string& text) = 0;
  virtual void on_zs_message(int type, const std::string& body) = 0;
  // The zone's server; the out values are left alone when the zone is unknown.
  virtual bool LookupZoneServer(const std::string& zone, std::string* zs_host,
                                uint16_t* zs_port) = 0;
  virtual void OnReserved(int) {}
  virtual void OnUpdateRequest(const UpdateRequest& request) = 0;

  virtual ~ServerConnectionObserver() = default;
};
