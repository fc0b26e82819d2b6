// An address for a socket: a host name or an IP address (v4 or v6), and a port.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace rtc {
inline namespace lite {

class IPAddress {
 public:
  IPAddress() = default;
  explicit IPAddress(const in_addr& v4);
  explicit IPAddress(const in6_addr& v6);
  explicit IPAddress(uint32_t v4_host_order);

  int family() const { return family_; }  // AF_UNSPEC when empty
  bool IsNil() const { return family_ == AF_UNSPEC; }
  bool IsLoopback() const;
  in_addr ipv4_address() const { return v4_; }
  in6_addr ipv6_address() const { return v6_; }
  std::string ToString() const;
  bool operator==(const IPAddress& o) const;
  bool operator!=(const IPAddress& o) const { return !(*this == o); }

  // Parses a numeric address; false when `text` is none.
  static bool FromString(const std::string& text, IPAddress* out);

 private:
  int family_ = AF_UNSPEC;
  in_addr v4_{};
  in6_addr v6_{};
};

class SocketAddress {
 public:
  SocketAddress() = default;
  // `host` may be a numeric address or a name that must be resolved before connecting.
  SocketAddress(const std::string& host, int port);
  SocketAddress(const IPAddress& ip, int port);

  void SetIP(const std::string& host);  // numeric: sets the address; otherwise the host name
  void SetIP(const IPAddress& ip);
  void SetResolvedIP(const IPAddress& ip);  // keeps the host name
  void SetPort(int port);

  const std::string& hostname() const { return hostname_; }
  const IPAddress& ipaddr() const { return ip_; }
  int family() const { return ip_.family(); }
  uint16_t port() const { return port_; }
  bool IsNil() const { return hostname_.empty() && ip_.IsNil(); }
  // True when the address still needs a name lookup.
  bool IsUnresolvedIP() const { return ip_.IsNil() && !hostname_.empty(); }

  // "host:port" (the numeric address when there is one; IPv6 in brackets).
  std::string ToString() const;

  // To and from the system's socket address; ToSockAddrStorage returns its length, 0 when unresolved.
  socklen_t ToSockAddrStorage(sockaddr_storage* out) const;
  static bool FromSockAddr(const sockaddr* sa, socklen_t len, SocketAddress* out);

  bool operator==(const SocketAddress& o) const;
  bool operator!=(const SocketAddress& o) const { return !(*this == o); }

 private:
  std::string hostname_;
  IPAddress ip_;
  uint16_t port_ = 0;
};

}  // namespace lite
}  // namespace rtc
