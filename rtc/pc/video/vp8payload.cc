/*
 * Reads the RFC 7741 descriptor of a received VP8 payload, and on a frame's first packet also the
 * keyframe bit and size. It also splits a frame into nearly equal chunks, each behind a fixed
 * 4-byte descriptor.
 */
#include "rtc/pc/video/vp8payload.h"

#include <algorithm>

namespace rtc {
inline namespace lite {
namespace video {

bool DepacketizeVp8(const uint8_t* p, size_t len, Vp8Payload* out) {
  if (!p || len == 0) return false;
  Vp8Payload r;
  Vp8Descriptor& d = r.descriptor;
  size_t pos = 0;
  // Byte 0: X at 0x80, N at 0x20, S at 0x10, partition id in the low three bits.
  const uint8_t first = p[pos++];
  const bool x = first & 0x80;
  d.non_reference = first & 0x20;
  d.start_of_partition = first & 0x10;
  d.partition_id = first & 0x07;
  // Each optional field is bounds-checked; a shortfall returns false before `*out` is written.
  if (x) {
    if (pos >= len) return false;
    const uint8_t ext = p[pos++];
    const bool i = ext & 0x80, l = ext & 0x40, t = ext & 0x20, k = ext & 0x10;
    if (i) {
      if (pos >= len) return false;
      // With M set the id spans two bytes: 0x81 0x2C gives 0x012C = 300.
      if (p[pos] & 0x80) {
        if (pos + 2 > len) return false;
        d.picture_id = ((p[pos] & 0x7F) << 8) | p[pos + 1];
        d.picture_id_15bit = true;
        pos += 2;
      } else {
        d.picture_id = p[pos] & 0x7F;
        pos += 1;
      }
    }
    if (l) {
      if (pos >= len) return false;
      d.tl0_pic_idx = p[pos++];
    }
    // T and K share one byte: TID in the top two bits, Y at 0x20, KEYIDX in the low five.
    if (t || k) {
      if (pos >= len) return false;
      if (t) {
        d.temporal_id = p[pos] >> 6;
        d.layer_sync = p[pos] & 0x20;
      }
      if (k) d.key_idx = p[pos] & 0x1F;
      ++pos;
    }
  }
  if (pos >= len) return false;  // a descriptor without data
  r.data = p + pos;
  r.size = len - pos;
  r.frame_start = d.start_of_partition && d.partition_id == 0;
  if (r.frame_start) {
    // The frame tag: P (bit 0) clear means a keyframe, whose start code and size follow.
    r.keyframe = (r.data[0] & 0x01) == 0;
    if (r.keyframe) {
      if (r.size < 10 || r.data[3] != 0x9D || r.data[4] != 0x01 || r.data[5] != 0x2A) {
        r.keyframe = false;  // too short to be a keyframe's header: not one we can start from
      } else {
        // 14-bit little-endian sizes; the top two bits are masked off. Bytes 0x80 0x02 give 640.
        r.width = (r.data[6] | (r.data[7] << 8)) & 0x3FFF;
        r.height = (r.data[8] | (r.data[9] << 8)) & 0x3FFF;
      }
    }
  }
  *out = r;
  return true;
}

std::vector<std::vector<uint8_t>> PacketizeVp8(const uint8_t* frame, size_t len,
                                               uint16_t picture_id, size_t max_data) {
  std::vector<std::vector<uint8_t>> packets;
  if (!frame || len == 0 || max_data == 0) return packets;
  // Equal shares rather than full packets and a short tail: no packet is needlessly small.
  const size_t count = (len + max_data - 1) / max_data;
  const size_t base = len / count, extra = len % count;
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t n = base + (i < extra ? 1 : 0);
    std::vector<uint8_t> pkt;
    pkt.reserve(kVp8DescriptorSize + n);
    pkt.push_back(static_cast<uint8_t>(0x80 | (i == 0 ? 0x10 : 0)));
    pkt.push_back(0x80);
    // M set, then the 15-bit id high byte first: 300 gives 0x81 0x2C.
    pkt.push_back(static_cast<uint8_t>(0x80 | ((picture_id >> 8) & 0x7F)));
    pkt.push_back(static_cast<uint8_t>(picture_id));
    pkt.insert(pkt.end(), frame + pos, frame + pos + n);
    pos += n;
    packets.push_back(std::move(pkt));
  }
  return packets;
}

}  // namespace video
}  // namespace lite
}  // namespace rtc
