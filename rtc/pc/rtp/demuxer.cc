/*
 * Keeps the peer's SSRCs, each with its media kind, section mid and allowed payload types, in one
 * map under a mutex. The mutators change that map, and Classify reads a packet's header and looks
 * its SSRC up there.
 */
#include "rtc/pc/rtp/demuxer.h"

#include "rtc/pc/rtp/rtppacket.h"

namespace rtc {
inline namespace lite {
namespace rtp {

void RtpDemuxer::AddStream(uint32_t ssrc, MediaKind kind, const std::string& mid,
                           const std::set<int>& payload_types) {
  std::lock_guard<std::mutex> lock(mutex_);
  streams_[ssrc] = Stream{kind, mid, payload_types};
}

void RtpDemuxer::RemoveStream(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  streams_.erase(ssrc);
}

void RtpDemuxer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  streams_.clear();
}

void RtpDemuxer::Replace(const std::vector<Entry>& entries) {
  // The new map is built before the lock is taken, so Classify waits only for the swap; the old
  // routes are freed after the lock is released.
  std::map<uint32_t, Stream> fresh;
  for (const Entry& e : entries) fresh[e.ssrc] = Stream{e.kind, e.mid, e.payload_types};
  std::lock_guard<std::mutex> lock(mutex_);
  streams_.swap(fresh);
}

RtpDemuxer::Route RtpDemuxer::Classify(const uint8_t* data, size_t len) const {
  Route r;
  // Anything too short or not RTP version 2 keeps the default kMalformed.
  if (!data || len < 2 || data[0] >> 6 != 2) return r;
  if (IsRtcp(data, len)) {
    // RTCP needs eight bytes to reach the sender SSRC at offset 4.
    r.result = len >= 8 ? Result::kRtcp : Result::kMalformed;
    if (len >= 8) r.ssrc = Read32(data + 4);
    return r;
  }
  if (len < kFixedHeaderSize) return r;
  r.ssrc = Read32(data + 8);
  // The low seven bits of the second byte, with the marker bit masked off.
  r.payload_type = data[1] & 0x7F;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = streams_.find(r.ssrc);
  if (it == streams_.end()) {
    r.result = Result::kUnknownSsrc;
    return r;
  }
  r.kind = it->second.kind;
  r.mid = it->second.mid;
  // A known SSRC carrying a payload type outside its section's set is reported apart from a
  // routable packet.
  r.result = it->second.payload_types.count(r.payload_type) ? Result::kRtp
                                                              : Result::kUnknownPayloadType;
  return r;
}

}  // namespace rtp
}  // namespace lite
}  // namespace rtc
