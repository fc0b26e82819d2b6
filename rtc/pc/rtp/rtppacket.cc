/*
 * Reads and writes RTP packets field by field in network byte order. ParseRtp walks the 12-byte
 * fixed header, then the CSRC list, then the optional extension, and checks each length against
 * `len` before reading it. The payload pointer it returns points into the caller's buffer.
 * BuildRtp writes the same layout in the same order, and IsRtcp tells the two protocols apart on a
 * shared port.
 */
#include "rtc/pc/rtp/rtppacket.h"

namespace rtc {
inline namespace lite {
namespace rtp {

bool ParseRtp(const uint8_t* data, size_t len, RtpPacketView* out) {
  if (!data || len < kFixedHeaderSize) return false;
  // The top two bits hold the version; anything but 2 is refused before any other field is read.
  if (data[0] >> 6 != 2) return false;
  RtpPacketView v;
  bool padding = (data[0] & 0x20) != 0;
  v.header.has_extension = (data[0] & 0x10) != 0;
  size_t csrc_count = data[0] & 0x0F;
  v.header.marker = (data[1] & 0x80) != 0;
  v.header.payload_type = data[1] & 0x7F;
  v.header.sequence_number = Read16(data + 2);
  v.header.timestamp = Read32(data + 4);
  v.header.ssrc = Read32(data + 8);
  size_t pos = kFixedHeaderSize;
  // Each CSRC takes 4 bytes, and the count is 4 bits, so at most 60 bytes follow the fixed header.
  if (len < pos + 4 * csrc_count) return false;
  for (size_t i = 0; i < csrc_count; ++i, pos += 4) v.header.csrcs.push_back(Read32(data + pos));
  if (v.header.has_extension) {
    if (len < pos + 4) return false;
    v.header.extension_profile = Read16(data + pos);
    // The extension length counts 32-bit words and excludes its own 4-byte header: a value of 2
    // means 8 data bytes starting at pos + 4.
    size_t words = Read16(data + pos + 2);
    pos += 4;
    if (len < pos + 4 * words) return false;
    v.header.extension.assign(data + pos, data + pos + 4 * words);
    pos += 4 * words;
  }
  v.header_size = pos;
  size_t rest = len - pos;
  if (padding) {
    if (rest == 0) return false;
    // The last byte gives the padding length, that byte included; for example, 4 means three
    // filler bytes plus the count byte, all taken off the payload.
    v.padding_size = data[len - 1];
    if (v.padding_size == 0 || v.padding_size > rest) return false;
  }
  v.payload_size = rest - v.padding_size;
  v.payload = data + pos;
  *out = std::move(v);
  return true;
}

std::vector<uint8_t> BuildRtp(const RtpHeader& h, const uint8_t* payload, size_t len) {
  std::vector<uint8_t> out;
  // The header holds only four bits for the count, so CSRCs past the fifteenth are dropped.
  size_t csrcs = h.csrcs.size() > 15 ? 15 : h.csrcs.size();
  // The extension is rounded up to whole words: 5 bytes give 2 words, and the resize below
  // zero-fills the 3 missing bytes.
  size_t ext_words = h.has_extension ? (h.extension.size() + 3) / 4 : 0;
  out.reserve(kFixedHeaderSize + 4 * csrcs + (h.has_extension ? 4 + 4 * ext_words : 0) + len);
  out.push_back(static_cast<uint8_t>(0x80 | (h.has_extension ? 0x10 : 0) | csrcs));
  out.push_back(static_cast<uint8_t>((h.marker ? 0x80 : 0) | (h.payload_type & 0x7F)));
  Append16(&out, h.sequence_number);
  Append32(&out, h.timestamp);
  Append32(&out, h.ssrc);
  for (size_t i = 0; i < csrcs; ++i) Append32(&out, h.csrcs[i]);
  if (h.has_extension) {
    Append16(&out, h.extension_profile);
    Append16(&out, static_cast<uint16_t>(ext_words));
    out.insert(out.end(), h.extension.begin(), h.extension.end());
    out.resize(out.size() + (4 * ext_words - h.extension.size()), 0);
  }
  if (len) out.insert(out.end(), payload, payload + len);
  return out;
}

bool IsRtcp(const uint8_t* data, size_t len) {
  // With the marker bit set, the second byte of an RTP packet is 128 + payload type, so payload
  // types 64 to 95 with the marker would also read as RTCP here.
  return data && len >= 2 && data[1] >= 192 && data[1] <= 223;
}

}  // namespace rtp
}  // namespace lite
}  // namespace rtc
