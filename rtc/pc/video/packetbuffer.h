// Per-SSRC frame assembly of received VP8 packets: reorders, drops duplicates and stale packets,
// unwraps sequence numbers and returns each frame once all its packets (the start packet, every
// sequence number after it and the marker packet, one timestamp) are in. Holds no lock; the
// receive stream calls it on its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "rtc/pc/video/seqnum.h"

namespace rtc {
inline namespace lite {
namespace video {

// What the buffer keeps of one depacketised packet.
struct VideoPacket {
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  bool marker = false;
  bool frame_start = false;
  bool keyframe = false;
  int picture_id = -1;  // -1: none
  bool picture_id_15bit = true;
  int width = 0, height = 0;
  std::vector<uint8_t> data;  // VP8 bytes without the descriptor
};

struct AssembledFrame {
  std::vector<uint8_t> data;
  uint32_t timestamp = 0;
  int64_t first_seq = 0, last_seq = 0;  // unwrapped
  bool keyframe = false;
  int picture_id = -1;
  bool picture_id_15bit = true;
  int width = 0, height = 0;
};

class PacketBuffer {
 public:
  static constexpr size_t kDefaultCapacity = 2048;
  // A packet this far behind what is done is no late copy: the sender started over.
  static constexpr int64_t kRestartGap = 3000;
  explicit PacketBuffer(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  struct InsertResult {
    std::vector<AssembledFrame> frames;  // completed by this packet (at most one)
    bool duplicate = false;              // already had it, or older than what is done
    bool cleared = false;  // overflowed, or the sender started over: emptied, ask for a keyframe
  };
  InsertResult Insert(VideoPacket packet);

  // Everything up to and including unwrapped `seq` is done with (decoded or given up): dropped,
  // and later copies of it are stale.
  void ClearUpTo(int64_t seq);
  void Clear();

  int64_t Unwrap(uint16_t seq) { return unwrapper_.Unwrap(seq); }
  size_t size() const { return packets_.size(); }

 private:
  struct Slot {
    VideoPacket packet;
    bool emitted = false;  // part of a frame already returned: a copy is a duplicate
  };
  bool FindFrame(int64_t seq, int64_t* first, int64_t* last) const;

  const size_t capacity_;
  SeqUnwrapper unwrapper_;
  std::map<int64_t, Slot> packets_;
  bool have_floor_ = false;
  int64_t floor_ = 0;  // packets at or below are stale
};

// Orders complete frames for the decoder: a keyframe first, then each frame that follows the last
// one handed out (picture id + 1, or the next sequence number when there is no picture id). Frames
// that arrive ahead of a missing one wait; a keyframe skips whatever is older.
class FrameSequencer {
 public:
  static constexpr size_t kMaxHeldFrames = 60;

  struct Result {
    std::vector<AssembledFrame> decodable;  // in decoding order
    bool keyframe_needed = false;           // too many frames waiting for a missing one
  };
  Result Insert(AssembledFrame frame);
  // Decoding went wrong or repair gave up: nothing but a keyframe may follow.
  void WaitForKeyframe();
  bool waiting_for_keyframe() const { return !have_reference_; }
  // The last sequence number handed out; -1 before any.
  int64_t last_seq() const { return have_last_ ? last_.last_seq : -1; }

 private:
  bool Continues(const AssembledFrame& f) const;
  void Drain(Result* r);

  std::map<int64_t, AssembledFrame> held_;  // by first sequence number
  bool have_reference_ = false;
  bool have_last_ = false;
  AssembledFrame last_;  // its data is not kept
};

}  // namespace video
}  // namespace lite
}  // namespace rtc
