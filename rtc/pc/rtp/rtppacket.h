// RTP headers (RFC 3550): parsing with every length checked, and building.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtc {
inline namespace lite {
namespace rtp {

inline constexpr size_t kFixedHeaderSize = 12;

struct RtpHeader {
  bool marker = false;
  uint8_t payload_type = 0;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint32_t> csrcs;
  bool has_extension = false;
  uint16_t extension_profile = 0;
  std::vector<uint8_t> extension;  // a multiple of 4 bytes
};

struct RtpPacketView {
  RtpHeader header;
  size_t header_size = 0;   // fixed header, CSRCs and extension
  size_t payload_size = 0;  // without padding
  size_t padding_size = 0;
  const uint8_t* payload = nullptr;
};

// False for anything that is not a well-formed RTP version 2 packet (too short, CSRCs, extension
// or padding running past the end).
bool ParseRtp(const uint8_t* data, size_t len, RtpPacketView* out);
std::vector<uint8_t> BuildRtp(const RtpHeader& header, const uint8_t* payload, size_t len);

// RTP and RTCP share the one port: a second byte of 192 to 223 marks RTCP (RFC 5761).
bool IsRtcp(const uint8_t* data, size_t len);

// Big-endian helpers shared by the RTP and RTCP units.
inline uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Read24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }
inline uint32_t Read32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void Append16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back(static_cast<uint8_t>(x >> 8));
  v->push_back(static_cast<uint8_t>(x));
}
inline void Append24(std::vector<uint8_t>* v, uint32_t x) {
  v->push_back(static_cast<uint8_t>(x >> 16));
  Append16(v, static_cast<uint16_t>(x));
}
inline void Append32(std::vector<uint8_t>* v, uint32_t x) {
  Append16(v, static_cast<uint16_t>(x >> 16));
  Append16(v, static_cast<uint16_t>(x));
}

}  // namespace rtp
}  // namespace lite
}  // namespace rtc
