/*
 * Checks ParseIceServerUri against a table of stun, turn and turns URIs. Default ports are 3478,
 * or 5349 for turns. A transport query sets tcp, and IPv6 hosts in brackets come back without the
 * brackets. Every refused URI must leave a non-empty error. A second table checks
 * ServersAreLoopbackOnly: it holds for lists made only of 127/8, ::1 or localhost hosts, and fails
 * for an empty list, any other host or an unparsable URI.
 */
#include <gtest/gtest.h>

#include "rtc/pc/ice/icetransport.h"

namespace rtc {
namespace {

TEST(IceServerUri, Table) {
  using S = IceServerUri::Scheme;
  // On rows with ok false, scheme, host, port and tcp are placeholders that are never compared.
  struct Case {
    const char* uri;
    bool ok;
    S scheme;
    const char* host;
    int port;
    bool tcp;
  };
  // Refused rows cover an empty or out-of-range port (0, 65536), a non-numeric port, a transport
  // query on stun, udp on turns, sctp, user info and an unclosed bracket.
  const std::vector<Case> cases = {
      {"stun:stun.example.org", true, S::kStun, "stun.example.org", 3478, false},
      {"stun:192.0.2.1:19302", true, S::kStun, "192.0.2.1", 19302, false},
      {"turn:turn.example.org", true, S::kTurn, "turn.example.org", 3478, false},
      {"turn:turn.example.org:3479?transport=udp", true, S::kTurn, "turn.example.org", 3479, false},
      {"turn:192.0.2.1?transport=tcp", true, S::kTurn, "192.0.2.1", 3478, true},
      {"turns:turn.example.org", true, S::kTurns, "turn.example.org", 5349, true},
      {"turn:[2001:db8::1]:3478", true, S::kTurn, "2001:db8::1", 3478, false},
      {"stun:[2001:db8::1]", true, S::kStun, "2001:db8::1", 3478, false},
      {"http://example.org", false, S::kStun, "", 0, false},
      {"stun", false, S::kStun, "", 0, false},
      {"stun:", false, S::kStun, "", 0, false},
      {"stun:host:", false, S::kStun, "", 0, false},
      {"stun:host:0", false, S::kStun, "", 0, false},
      {"stun:host:65536", false, S::kStun, "", 0, false},
      {"stun:host:12ab", false, S::kStun, "", 0, false},
      {"stun:host?transport=udp", false, S::kStun, "", 0, false},
      {"turn:host?transport=sctp", false, S::kStun, "", 0, false},
      {"turns:host?transport=udp", false, S::kStun, "", 0, false},
      {"turn:user@host", false, S::kStun, "", 0, false},
      {"turn:[2001:db8::1", false, S::kStun, "", 0, false},
  };
  for (const Case& c : cases) {
    IceServerUri u;
    std::string error;
    ASSERT_EQ(ParseIceServerUri(c.uri, &u, &error), c.ok) << c.uri;
    // A failed parse is checked only for having set an error.
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(u.scheme, c.scheme) << c.uri;
    EXPECT_EQ(u.host, c.host) << c.uri;
    EXPECT_EQ(u.port, c.port) << c.uri;
    EXPECT_EQ(u.tcp, c.tcp) << c.uri;
  }
}

// Both ends of a development session live on this machine: only there does the transport
// gather on loopback, and a single real server anywhere keeps the ordinary gathering.
TEST(IceServerUri, LoopbackOnlyServerListsTable) {
  struct Case {
    std::vector<const char*> uris;
    bool loopback_only;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"stun:127.0.0.1:3478"}, true},
      {{"stun:127.8.9.10"}, true},
      {{"stun:localhost"}, true},
      {{"turn:[::1]:3478?transport=udp"}, true},
      {{"stun:127.0.0.1", "turn:127.0.0.1:3479"}, true},
      {{"stun:127.0.0.1", "turn:192.0.2.1"}, false},
      {{"stun:128.0.0.1"}, false},
      {{"stun:stun.example.org"}, false},
      {{"stun:[2001:db8::1]"}, false},
      {{"not a uri"}, false},
  };
  for (const Case& c : cases) {
    std::vector<IceServer> servers;
    // Username and password are left empty, since only the URIs decide the result.
    for (const char* u : c.uris) servers.push_back({u, "", ""});
    EXPECT_EQ(ServersAreLoopbackOnly(servers), c.loopback_only)
        << (c.uris.empty() ? "(none)" : c.uris.front());
  }
}

}  // namespace
}  // namespace rtc
