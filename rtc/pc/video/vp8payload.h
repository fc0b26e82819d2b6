// The VP8 RTP payload (RFC 7741): the payload descriptor read from a received packet, and a
// frame cut into packets with the descriptor the robot expects (X and I set, a 15-bit picture id,
// S on the first packet of the frame, partition 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtc {
inline namespace lite {
namespace video {

// Biggest RTP packet we send before SRTP adds its tag: the dialect's "about 1200 bytes".
inline constexpr size_t kMaxRtpPacketSize = 1200;
inline constexpr size_t kRtpHeaderSize = 12;
inline constexpr size_t kVp8DescriptorSize = 4;  // X, I with M: a 15-bit picture id
inline constexpr size_t kMaxVp8DataPerPacket = kMaxRtpPacketSize - kRtpHeaderSize - kVp8DescriptorSize;

struct Vp8Descriptor {
  bool non_reference = false;
  bool start_of_partition = false;
  int partition_id = 0;
  int picture_id = -1;  // -1: none; 7 or 15 bits
  bool picture_id_15bit = false;
  int tl0_pic_idx = -1;
  int temporal_id = -1;
  bool layer_sync = false;
  int key_idx = -1;
};

struct Vp8Payload {
  Vp8Descriptor descriptor;
  const uint8_t* data = nullptr;  // the VP8 bytes after the descriptor, inside the packet
  size_t size = 0;
  bool frame_start = false;  // S set and partition 0: this packet carries the frame's header
  bool keyframe = false;     // only known on the frame's first packet
  int width = 0, height = 0;  // keyframes only
};

// Reads the descriptor of one payload. False when it runs past the end or leaves no VP8 data.
bool DepacketizeVp8(const uint8_t* payload, size_t len, Vp8Payload* out);

// One frame's packet payloads (descriptor and data), in order; the last one takes the marker.
// An empty frame gives no packet. `max_data` is the VP8 bytes one packet may carry.
std::vector<std::vector<uint8_t>> PacketizeVp8(const uint8_t* frame, size_t len,
                                               uint16_t picture_id,
                                               size_t max_data = kMaxVp8DataPerPacket);

// The next 15-bit picture id.
inline uint16_t NextPictureId(uint16_t id) { return static_cast<uint16_t>((id + 1) & 0x7FFF); }

}  // namespace video
}  // namespace lite
}  // namespace rtc
