// Which received sequence numbers to ask the sender for again (generic NACK). Gaps are listed
// as packets arrive; Process(now) returns those due: never asked, or asked at least one round
// trip ago (100 ms until one is known). A number asked kMaxRetries times without arriving is given
// up and the stream needs a keyframe; so does a list that grows past kMaxListSize. Holds no lock
// and reads no clock: the stream passes `now_ms`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "rtc/pc/video/seqnum.h"

namespace rtc {
inline namespace lite {
namespace video {

class NackTracker {
 public:
  static constexpr int kMaxRetries = 10;
  static constexpr size_t kMaxListSize = 1000;
  static constexpr int64_t kMaxAge = 10000;  // sequence numbers older than this are forgotten
  static constexpr int64_t kDefaultRttMs = 100;

  // A packet arrived (first time or retransmitted); `keyframe_start` when it begins a keyframe.
  void OnPacket(uint16_t seq, bool keyframe_start);
  // Numbers to ask for now; counts the asks.
  std::vector<uint16_t> Process(int64_t now_ms);
  // When Process next has something to do (ask again, or give a number up): a number never
  // asked for is due at once (the smallest time there is); nullopt while the list is empty.
  std::optional<int64_t> NextDueMs() const;
  // True once since the last call when repair gave up on something: ask for a keyframe.
  bool TakeKeyframeRequest();
  // Forget everything up to and including `seq` (unwrapped): a keyframe made them moot.
  void ClearUpTo(int64_t seq);
  void SetRtt(int64_t rtt_ms) { rtt_ms_ = rtt_ms > 0 ? rtt_ms : kDefaultRttMs; }

  size_t size() const { return list_.size(); }
  int64_t Unwrap(uint16_t seq) { return unwrapper_.Unwrap(seq); }

 private:
  struct Entry {
    int64_t sent_at_ms = -1;
    int retries = 0;
  };
  void TrimOverflow();

  SeqUnwrapper unwrapper_;
  bool have_newest_ = false;
  int64_t newest_ = 0;
  std::map<int64_t, Entry> list_;
  std::vector<int64_t> keyframes_;  // unwrapped starts of recent keyframes
  int64_t rtt_ms_ = kDefaultRttMs;
  bool keyframe_request_ = false;
};

}  // namespace video
}  // namespace lite
}  // namespace rtc
