// Routes packets arriving on the one bundled port: RTCP apart (RFC 5761), then RTP by SSRC (the
// peer's a=ssrc lines) and payload type (its section's codecs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rtc {
inline namespace lite {
namespace rtp {

enum class MediaKind { kAudio, kVideo, kData };

class RtpDemuxer {
 public:
  enum class Result { kRtp, kRtcp, kMalformed, kUnknownSsrc, kUnknownPayloadType };
  struct Route {
    Result result = Result::kMalformed;
    MediaKind kind = MediaKind::kAudio;
    std::string mid;
    uint32_t ssrc = 0;
    uint8_t payload_type = 0;
  };

  // Replaces what an SSRC routes to. Payload types are those of the SSRC's section.
  void AddStream(uint32_t ssrc, MediaKind kind, const std::string& mid,
                 const std::set<int>& payload_types);
  void RemoveStream(uint32_t ssrc);
  void Clear();

  // Replaces every route at once, so that a new description never leaves a moment without them.
  struct Entry {
    uint32_t ssrc;
    MediaKind kind;
    std::string mid;
    std::set<int> payload_types;
  };
  void Replace(const std::vector<Entry>& entries);

  // Classifies one packet; the packet is not changed. Thread-safe.
  Route Classify(const uint8_t* data, size_t len) const;

 private:
  struct Stream {
    MediaKind kind;
    std::string mid;
    std::set<int> payload_types;
  };
  mutable std::mutex mutex_;
  std::map<uint32_t, Stream> streams_;
};

}  // namespace rtp
}  // namespace lite
}  // namespace rtc
