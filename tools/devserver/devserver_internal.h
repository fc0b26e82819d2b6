// Pieces the development server's units share: the packet types and result codes it speaks, a few
// helpers, and what it keeps per connection and per signed-in user. Private to tools/devserver.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "src/common/vxpacket.h"
#include "tools/devserver/devserver.h"

namespace devserver {
namespace internal {

inline constexpr int kPacketLogin = 100;
inline constexpr int kPacketRelogin = 101;
inline constexpr int kPacketLogoff = 102;
inline constexpr int kPacketPresence = 107;
inline constexpr int kPacketUserLists = 108;
inline constexpr int kPacketPing = 110;
inline constexpr int kPacketRendezvous = 120;
inline constexpr int kPacketPilot = 121;
inline constexpr int kPacketUpdate = 122;
inline constexpr int kPacketRecordSession = 124;
inline constexpr int kPacketOption = 125;
inline constexpr int kPacketUpdateResult = 126;
inline constexpr int kPacketKnock = 127;
inline constexpr int kPacketKnockResult = 128;
inline constexpr int kRobotOffline = 145;
inline constexpr int kNoPermission = 148;
inline constexpr int kReloginFailed = 26;
inline constexpr int kBadRequestData = 19;
inline constexpr int kNoSuchAccount = 22;
inline constexpr int kWrongPassword = 23;
inline constexpr int kNoSuchZone = 25;

inline std::string RandomKey() {
  static std::mt19937_64 gen{std::random_device{}()};
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  static const char kHex[] = "0123456789abcdef";
  std::string key(32, '0');
  for (char& c : key) c = kHex[gen() & 15];
  return key;
}

inline int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::pair<uint16_t, uint16_t> PairOf(uint16_t a, uint16_t b) {
  return {std::min(a, b), std::max(a, b)};
}

inline std::string BodyText(CVxpacket* packet) {
  int len = 0;
  const uint8_t* data = packet->get_data(&len);
  if (!data || len <= 0) return std::string();
  const void* nul = std::memchr(data, 0, static_cast<size_t>(len));
  size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data)
                 : static_cast<size_t>(len);
  return std::string(reinterpret_cast<const char*>(data), n);
}

}  // namespace internal

struct DevServer::Client {
  int fd = -1;
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  uint16_t userid = 0;  // the signed-in user of this connection
  bool close_after_flush = false;
  bool reset_on_close = false;
  // Its output passed the limit (it does not read): nothing more is queued, and the loop drops
  // the connection once the handler that queued has returned.
  bool overflowed = false;
};

// What the server keeps of a signed-in user across connections.
struct DevServer::UserSession {
  uint16_t userid = 0;
  uint32_t zoneid = 0;
  std::string my_key;  // the client's own key: MD5 of its first-login text
  std::string zs_key;  // the server key handed out in the login answer
  int fd = -1;         // the connection it is on now, -1 when none
  // The state the user last announced (presence).
  std::string status = "idle";
  std::string netmethod = "wifi";
  int coworkerid = 0;
  int strength = 0;
  int energy = 100;
  std::string charging;
  std::string wired;
  std::string firmware = "0.0.0.0";
  std::string software = "0.0.0.0";
};

}  // namespace devserver
