#include "rtc/pc/video/nacktracker.h"

#include <algorithm>
#include <limits>

namespace rtc {
inline namespace lite {
namespace video {

void NackTracker::OnPacket(uint16_t seq, bool keyframe_start) {
  const int64_t s = unwrapper_.Unwrap(seq);
  if (keyframe_start) keyframes_.push_back(s);
  if (!have_newest_) {
    have_newest_ = true;
    newest_ = s;
    return;
  }
  if (s <= newest_) {
    list_.erase(s);  // a late or retransmitted packet
    return;
  }
  // A gap wider than the list's bound overflows it whatever came before, and the trim below then
  // empties it: listing more than one past the bound would change nothing but cost a peer's jump
  // of thousands of numbers as many insertions on every packet.
  const int64_t widest = static_cast<int64_t>(kMaxListSize) + 1;
  for (int64_t gap = std::max({newest_ + 1, s - kMaxAge, s - widest}); gap < s; ++gap) {
    list_.emplace(gap, Entry{});
  }
  newest_ = s;
  list_.erase(list_.begin(), list_.lower_bound(newest_ - kMaxAge));
  keyframes_.erase(std::remove_if(keyframes_.begin(), keyframes_.end(),
                                  [this](int64_t k) { return k < newest_ - kMaxAge; }),
                   keyframes_.end());
  TrimOverflow();
}

void NackTracker::TrimOverflow() {
  while (list_.size() > kMaxListSize) {
    // Drop what lies before the newest keyframe that still leaves a list; else everything.
    auto key = std::find_if(keyframes_.rbegin(), keyframes_.rend(),
                            [this](int64_t k) { return k > list_.begin()->first; });
    if (key == keyframes_.rend()) {
      list_.clear();
      keyframe_request_ = true;
      return;
    }
    list_.erase(list_.begin(), list_.lower_bound(*key));
  }
}

std::vector<uint16_t> NackTracker::Process(int64_t now_ms) {
  std::vector<uint16_t> out;
  for (auto it = list_.begin(); it != list_.end();) {
    Entry& e = it->second;
    if (e.sent_at_ms >= 0 && now_ms - e.sent_at_ms < rtt_ms_) {
      ++it;
      continue;
    }
    if (e.retries >= kMaxRetries) {
      it = list_.erase(it);
      keyframe_request_ = true;
      continue;
    }
    ++e.retries;
    e.sent_at_ms = now_ms;
    out.push_back(static_cast<uint16_t>(it->first));
    ++it;
  }
  return out;
}

std::optional<int64_t> NackTracker::NextDueMs() const {
  std::optional<int64_t> due;
  for (const auto& [seq, e] : list_) {
    if (e.sent_at_ms < 0) return std::numeric_limits<int64_t>::min();
    if (!due || e.sent_at_ms + rtt_ms_ < *due) due = e.sent_at_ms + rtt_ms_;
  }
  return due;
}

bool NackTracker::TakeKeyframeRequest() {
  bool r = keyframe_request_;
  keyframe_request_ = false;
  return r;
}

void NackTracker::ClearUpTo(int64_t seq) {
  list_.erase(list_.begin(), list_.upper_bound(seq));
}

}  // namespace video
}  // namespace lite
}  // namespace rtc
