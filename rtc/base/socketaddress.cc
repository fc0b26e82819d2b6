/*
 * Holds IP addresses and host-plus-port socket addresses, and converts them to and from text and
 * the system's sockaddr structures. An IPAddress keeps a family tag beside separate v4 and v6
 * fields, and reads only the field its family names; AF_UNSPEC marks an empty address. A
 * SocketAddress pairs an optional host name with an IPAddress and a port. A numeric host fills the
 * address at once, while a name leaves it empty until SetResolvedIP supplies one.
 */
#include "rtc/base/socketaddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace rtc {
inline namespace lite {

IPAddress::IPAddress(const in_addr& v4) : family_(AF_INET), v4_(v4) {}
IPAddress::IPAddress(const in6_addr& v6) : family_(AF_INET6), v6_(v6) {}
// The argument is in host order, so 0x7F000001 becomes 127.0.0.1.
IPAddress::IPAddress(uint32_t v4_host_order) : family_(AF_INET) {
  v4_.s_addr = htonl(v4_host_order);
}

bool IPAddress::IsLoopback() const {
  if (family_ == AF_INET) return (ntohl(v4_.s_addr) >> 24) == 127;
  if (family_ == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&v6_);
  return false;
}

std::string IPAddress::ToString() const {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (family_ == AF_INET) {
    inet_ntop(AF_INET, &v4_, buf, sizeof(buf));
  } else if (family_ == AF_INET6) {
    inet_ntop(AF_INET6, &v6_, buf, sizeof(buf));
  }
  return buf;
}

bool IPAddress::operator==(const IPAddress& o) const {
  if (family_ != o.family_) return false;
  if (family_ == AF_INET) return v4_.s_addr == o.v4_.s_addr;
  if (family_ == AF_INET6) return std::memcmp(&v6_, &o.v6_, sizeof(v6_)) == 0;
  // Two empty addresses compare equal.
  return true;
}

bool IPAddress::FromString(const std::string& text, IPAddress* out) {
  in_addr v4;
  // IPv4 is tried first; when both parses fail, `out` is left unchanged.
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    *out = IPAddress(v4);
    return true;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    *out = IPAddress(v6);
    return true;
  }
  return false;
}

SocketAddress::SocketAddress(const std::string& host, int port) {
  SetIP(host);
  SetPort(port);
}

SocketAddress::SocketAddress(const IPAddress& ip, int port) {
  SetIP(ip);
  SetPort(port);
}

void SocketAddress::SetIP(const std::string& host) {
  hostname_ = host;
  IPAddress ip;
  // A numeric host keeps its text in hostname_ too; a name leaves the address empty, so
  // IsUnresolvedIP becomes true.
  ip_ = IPAddress::FromString(host, &ip) ? ip : IPAddress();
}

void SocketAddress::SetIP(const IPAddress& ip) {
  hostname_.clear();
  ip_ = ip;
}

void SocketAddress::SetResolvedIP(const IPAddress& ip) { ip_ = ip; }

// The cast keeps the low 16 bits: 70000 becomes 4464.
void SocketAddress::SetPort(int port) { port_ = static_cast<uint16_t>(port); }

std::string SocketAddress::ToString() const {
  std::string host = ip_.IsNil() ? hostname_ : ip_.ToString();
  if (ip_.family() == AF_INET6) host = "[" + host + "]";
  return host + ":" + std::to_string(port_);
}

socklen_t SocketAddress::ToSockAddrStorage(sockaddr_storage* out) const {
  // Zeroing leaves the IPv6 flow label and scope id at 0.
  std::memset(out, 0, sizeof(*out));
  if (ip_.family() == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(out);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port_);
    sin->sin_addr = ip_.ipv4_address();
    return sizeof(sockaddr_in);
  }
  if (ip_.family() == AF_INET6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(out);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port_);
    sin6->sin6_addr = ip_.ipv6_address();
    return sizeof(sockaddr_in6);
  }
  return 0;
}

bool SocketAddress::FromSockAddr(const sockaddr* sa, socklen_t len, SocketAddress* out) {
  // The length check requires the whole structure to lie inside the buffer; other families give
  // false.
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
    *out = SocketAddress(IPAddress(sin->sin_addr), ntohs(sin->sin_port));
    return true;
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
    *out = SocketAddress(IPAddress(sin6->sin6_addr), ntohs(sin6->sin6_port));
    return true;
  }
  return false;
}

bool SocketAddress::operator==(const SocketAddress& o) const {
  if (port_ != o.port_) return false;
  // Once either side has an address, names are ignored: a resolved name equals the bare address
  // with the same port.
  if (!ip_.IsNil() || !o.ip_.IsNil()) return ip_ == o.ip_;
  return hostname_ == o.hostname_;
}

}  // namespace lite
}  // namespace rtc
