// Text helpers shared by the server link's units: the tables of the login and presence words,
// bounded formatting, JSON escaping, and the bounded reading of what a server or a peer sends.
// Private to src/serverlink.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "rtc/base/json.h"
#include "rtc/base/logging.h"
#include "rtc/base/socket.h"
#include "rtc/base/timeutils.h"
#include "src/serverlink/serverconnection.h"

namespace serverlink_text {

inline constexpr const char* kRoleTexts[] = {"unknown", "pilot", "robot"};
inline constexpr const char* kStatusTexts[] = {"offline", "idle", "work"};
inline constexpr const char* kNetTexts[] = {"cable", "wifi", "3g", "4g", "other"};

template <size_t N>
const char* TextOf(const char* const (&table)[N], int index) {
  return index >= 0 && static_cast<size_t>(index) < N ? table[index] : table[0];
}

// A text placed inside a JSON string of a body template: quotes, backslashes and control
// characters are escaped so that no name can add members or break the body.
inline std::string JsonEscape(const std::string& text) {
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
inline bool FormatBounded(std::string* out, size_t limit, const char* format, Args... args) {
  int n = std::snprintf(nullptr, 0, format, args...);
  if (n < 0 || static_cast<size_t>(n) > limit) return false;
  out->assign(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out->data(), out->size(), format, args...);
  out->resize(static_cast<size_t>(n));
  return true;
}

// Integers given by the server or a peer: numbers or decimal texts, refused when they do not fit.
inline bool GetBounded(const Json::Value& json, const char* key, unsigned max, unsigned* out) {
  unsigned v = 0;
  if (!rtc::GetUIntFromJsonObject(json, key, &v) || v > max) return false;
  *out = v;
  return true;
}

inline unsigned BoundedOrZero(const Json::Value& json, const char* key, unsigned max) {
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

inline std::string StringOrEmpty(const Json::Value& json, const char* key) {
  std::string s;
  rtc::GetStringFromJsonObject(json, key, &s);
  return s;
}

inline int64_t NowMs() { return rtc::TimeMillis(); }

// A user's text from the server, cut to kMaxUserText bytes at a character boundary.
inline std::string BoundedUserText(const Json::Value& json, const char* key) {
  std::string s = StringOrEmpty(json, key);
  if (s.size() <= kMaxUserText) return s;
  size_t n = kMaxUserText;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  LOG(LS_WARNING) << "member \"" << key << "\" of " << s.size() << " bytes cut to " << n;
  s.resize(n);
  return s;
}

inline int SocketErrorToStatus(rtc::SocketError error) {
  const int code = StatusOfSocketError(error.value());
  if (code == STATUS_NET_CONNECT_FAILED) {
    LOG(LS_WARNING) << "*** socket to zs known error type NETWORK_REFUSED";
  } else {
    LOG(LS_WARNING) << "*** socket to zs error " << error.value() << " (" << error.message()
                    << ")";
  }
  return code;
}

inline bool WouldBlock(rtc::SocketError error) {
  return error.value() == EWOULDBLOCK || error.value() == EAGAIN || error.value() == EINTR;
}

// Packet types that only the server itself sends (sender 0).
inline bool ServerOnlyType(int type) { return type != PACKET_PILOT && type != PACKET_KNOCK; }


}  // namespace serverlink_text
