#include "rtc/pc/video/packetbuffer.h"

#include <utility>

namespace rtc {
inline namespace lite {
namespace video {

PacketBuffer::InsertResult PacketBuffer::Insert(VideoPacket packet) {
  InsertResult r;
  const int64_t seq = unwrapper_.Unwrap(packet.seq);
  if (have_floor_ && seq < floor_ - kRestartGap) {
    // Otherwise every packet from now on would read as stale and the picture would freeze.
    Clear();
    floor_ = seq - 1;
    r.cleared = true;
  } else if ((have_floor_ && seq <= floor_) || packets_.count(seq)) {
    r.duplicate = true;
    return r;
  }
  if (!packets_.empty() && (packets_.size() >= capacity_ ||
                            seq - packets_.begin()->first >= static_cast<int64_t>(capacity_))) {
    // More outstanding than we keep: whatever was missing will not be repaired in time.
    Clear();
    have_floor_ = true;
    floor_ = seq - 1;
    r.cleared = true;
  }
  packets_[seq].packet = std::move(packet);
  int64_t first = 0, last = 0;
  if (!FindFrame(seq, &first, &last)) return r;
  AssembledFrame f;
  const VideoPacket& head = packets_[first].packet;
  f.timestamp = head.timestamp;
  f.first_seq = first;
  f.last_seq = last;
  f.keyframe = head.keyframe;
  f.picture_id = head.picture_id;
  f.picture_id_15bit = head.picture_id_15bit;
  f.width = head.width;
  f.height = head.height;
  size_t total = 0;
  for (int64_t s = first; s <= last; ++s) total += packets_[s].packet.data.size();
  f.data.reserve(total);
  for (int64_t s = first; s <= last; ++s) {
    Slot& slot = packets_[s];
    f.data.insert(f.data.end(), slot.packet.data.begin(), slot.packet.data.end());
    slot.packet.data = {};
    slot.emitted = true;
  }
  r.frames.push_back(std::move(f));
  return r;
}

bool PacketBuffer::FindFrame(int64_t seq, int64_t* first, int64_t* last) const {
  auto at = packets_.find(seq);
  const uint32_t ts = at->second.packet.timestamp;
  // Back to the frame's start packet, then on to its marker, with no gap and one timestamp.
  int64_t s = seq;
  for (;;) {
    auto it = packets_.find(s);
    if (it == packets_.end() || it->second.emitted || it->second.packet.timestamp != ts) return false;
    if (it->second.packet.frame_start) break;
    --s;
  }
  *first = s;
  for (s = seq;; ++s) {
    auto it = packets_.find(s);
    if (it == packets_.end() || it->second.emitted || it->second.packet.timestamp != ts) return false;
    if (it->second.packet.marker) break;
    if (s > seq && it->second.packet.frame_start) return false;  // the next frame began: no marker
  }
  *last = s;
  return true;
}

void PacketBuffer::ClearUpTo(int64_t seq) {
  packets_.erase(packets_.begin(), packets_.upper_bound(seq));
  if (!have_floor_ || seq > floor_) {
    have_floor_ = true;
    floor_ = seq;
  }
}

void PacketBuffer::Clear() { packets_.clear(); }

FrameSequencer::Result FrameSequencer::Insert(AssembledFrame frame) {
  Result r;
  if (have_last_ && frame.first_seq <= last_.last_seq) return r;  // older than what went out
  const int64_t key = frame.first_seq;
  if (frame.keyframe) {
    // Nothing older is needed any more.
    held_.erase(held_.begin(), held_.lower_bound(key));
  }
  held_.emplace(key, std::move(frame));
  Drain(&r);
  if (held_.size() > kMaxHeldFrames) {
    // The frame everything waits for is not coming: drop the inter frames, keep a keyframe.
    for (auto it = held_.begin(); it != held_.end();) {
      it = it->second.keyframe ? std::next(it) : held_.erase(it);
    }
    WaitForKeyframe();
    r.keyframe_needed = true;
  }
  return r;
}

void FrameSequencer::WaitForKeyframe() { have_reference_ = false; }

bool FrameSequencer::Continues(const AssembledFrame& f) const {
  if (!have_last_) return false;
  if (f.picture_id >= 0 && last_.picture_id >= 0) {
    const int mask = f.picture_id_15bit ? 0x7FFF : 0x7F;
    return f.picture_id == ((last_.picture_id + 1) & mask);
  }
  return f.first_seq == last_.last_seq + 1;
}

void FrameSequencer::Drain(Result* r) {
  while (!held_.empty()) {
    auto it = held_.begin();
    if (!have_reference_) {
      // Only a keyframe starts a chain; the inter frames before the first one are useless.
      auto key = held_.begin();
      while (key != held_.end() && !key->second.keyframe) ++key;
      if (key == held_.end()) return;
      held_.erase(held_.begin(), key);
      it = key;
    } else if (!it->second.keyframe && !Continues(it->second)) {
      return;
    }
    AssembledFrame f = std::move(it->second);
    held_.erase(it);
    have_reference_ = true;
    have_last_ = true;
    last_ = f;
    last_.data = {};
    r->decodable.push_back(std::move(f));
  }
}

}  // namespace video
}  // namespace lite
}  // namespace rtc
