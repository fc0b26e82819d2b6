#include "rtc/media/audio_jitter_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace webrtc {
inline namespace lite {

namespace {
constexpr int kJitterWindowPackets = 50;  // one second of arrivals
constexpr int kDelayWindowTicks = 100;    // one second of playout
constexpr int64_t kRestartDistance = 5 * kVoiceSampleRate;  // a sender restart, not jitter
constexpr int kSamplesPerMs = kVoiceSampleRate / 1000;
constexpr size_t kDecodedKept = 16;  // timestamps of the last packets played, to know their copies
}  // namespace

AudioJitterBuffer::AudioJitterBuffer(AudioDecoderInterface* decoder)
    : decoder_(decoder), scratch_(kOpusMaxFrameSamples) {}

int64_t AudioJitterBuffer::Unwrap(uint32_t timestamp) {
  if (!have_timestamp_) {
    have_timestamp_ = true;
    last_unwrapped_ = timestamp;
    return last_unwrapped_;
  }
  int32_t diff = static_cast<int32_t>(timestamp - static_cast<uint32_t>(last_unwrapped_));
  int64_t unwrapped = last_unwrapped_ + diff;
  if (diff > 0) last_unwrapped_ = unwrapped;
  return unwrapped;
}

void AudioJitterBuffer::Reset() {
  packets_.clear();
  out_.clear();
  playing_ = false;
  have_last_seq_ = false;
  expanded_ = 0;
  delays_.clear();
  decoded_.clear();
  window_ticks_ = 0;
  drop_blocks_ = 0;
}

void AudioJitterBuffer::UpdateJitter(int64_t ts, int64_t now_ms) {
  delays_.push_back(now_ms * kSamplesPerMs - ts);
  if (static_cast<int>(delays_.size()) > kJitterWindowPackets) delays_.pop_front();
  auto [lo, hi] = std::minmax_element(delays_.begin(), delays_.end());
  int64_t spread = *hi - *lo;
  // One frame of margin over the spread of arrival delays seen in the last second.
  target_samples_ = static_cast<int>(std::min<int64_t>(frame_samples_ + spread, kMaxTargetSamples));
}

void AudioJitterBuffer::Insert(uint16_t seq, uint32_t timestamp, const uint8_t* payload, size_t len,
                               int64_t now_ms) {
  int duration = decoder_->PacketSamples(payload, len);
  if (duration <= 0) {
    ++stats_.discarded_packets;
    return;
  }
  if (have_timestamp_ &&
      std::abs(static_cast<int64_t>(static_cast<int32_t>(timestamp - static_cast<uint32_t>(last_unwrapped_)))) >
          kRestartDistance) {
    // The sender started over with new timestamps: what is queued belongs to the old stream.
    ++stats_.restarts;
    Reset();
    have_timestamp_ = false;
  }
  int64_t ts = Unwrap(timestamp);
  if (playing_ && ts < next_ts_ &&
      std::find(decoded_.begin(), decoded_.end(), ts) != decoded_.end()) {
    // Played already: a copy that came the long way round, not a sign of a short delay.
    ++stats_.duplicate_packets;
    return;
  }
  if (playing_ && ts < next_ts_) {
    // Too late to play: its place was concealed. The delay is short of what this link needs,
    // so the next block adds 10 ms.
    ++stats_.late_packets;
    if (level_samples() < kMaxTargetSamples) grow_delay_ = true;
    return;
  }
  if (packets_.count(ts)) {
    ++stats_.duplicate_packets;
    return;
  }
  UpdateJitter(ts, now_ms);
  packets_.emplace(ts, Packet{seq, duration, std::vector<uint8_t>(payload, payload + len)});
  while (static_cast<int>(packets_.size()) > kMaxPackets) {
    // Far more than any target: the oldest go, and the play point moves past them.
    auto oldest = packets_.begin();
    if (playing_) next_ts_ = std::max(next_ts_, oldest->first + oldest->second.duration);
    packets_.erase(oldest);
    ++stats_.discarded_packets;
  }
}

int AudioJitterBuffer::level_samples() const {
  int level = static_cast<int>(out_.size());
  if (!packets_.empty()) {
    const auto& last = *packets_.rbegin();
    int64_t from = playing_ ? next_ts_ : packets_.begin()->first;
    level += static_cast<int>(std::max<int64_t>(0, last.first + last.second.duration - from));
  }
  return level;
}

void AudioJitterBuffer::Append(const int16_t* pcm, int n) {
  if (n > 0) out_.insert(out_.end(), pcm, pcm + n);
}

void AudioJitterBuffer::AppendConcealment(int samples) {
  // Concealment comes in whole 10 ms steps at most, each a multiple of 2.5 ms as Opus asks.
  while (samples > 0) {
    int n = std::min(samples, kBlockSamples);
    n -= n % 120;
    if (n == 0) n = 120;
    int got = decoder_->Conceal(n, scratch_.data());
    if (got <= 0) {
      std::fill_n(scratch_.begin(), n, int16_t{0});
      got = n;
    }
    Append(scratch_.data(), got);
    samples -= got;
  }
}

bool AudioJitterBuffer::Produce(Block* kind) {
  if (packets_.empty()) {
    if (!playing_) return false;
    if (expanded_ >= kMaxExpandSamples) {
      // The stream has stopped (muted, or gone): play silence until it starts again.
      playing_ = false;
      expanded_ = 0;
      return false;
    }
    AppendConcealment(kBlockSamples);
    expanded_ += kBlockSamples;
    ++stats_.expand_blocks;
    *kind = Block::kExpand;
    return true;
  }
  auto first = packets_.begin();
  if (!playing_) {
    playing_ = true;
    next_ts_ = first->first;
    expanded_ = 0;
    have_last_seq_ = false;
  }
  int64_t gap = first->first - next_ts_;
  if (gap > 0 && expanded_ > 0) {
    // Concealment played while nothing was there already stands for part of the gap.
    int64_t covered = std::min<int64_t>(gap, expanded_);
    next_ts_ += covered;
    gap -= covered;
    expanded_ = 0;
  }
  if (gap > kMaxConcealSamples) {
    ++stats_.restarts;
    next_ts_ = first->first;
    have_last_seq_ = false;
    gap = 0;
  }
  const Packet& packet = first->second;
  if (gap <= 0) {
    int n = decoder_->Decode(packet.payload.data(), packet.payload.size(), scratch_.data());
    if (n <= 0) {
      ++stats_.discarded_packets;
      AppendConcealment(packet.duration);
      ++stats_.concealed_frames;
      *kind = Block::kConceal;
    } else {
      Append(scratch_.data(), n);
      ++stats_.normal_frames;
      *kind = Block::kNormal;
    }
    frame_samples_ = packet.duration;
    next_ts_ = first->first + packet.duration;
    have_last_seq_ = true;
    last_seq_ = packet.seq;
    decoded_.push_back(first->first);
    if (decoded_.size() > kDecodedKept) decoded_.pop_front();
    expanded_ = 0;
    packets_.erase(first);
    return true;
  }
  // A gap before the next packet. With no sequence number missing it is the sender's
  // discontinuous transmission, not a loss: nothing to recover.
  bool lost = !have_last_seq_ || static_cast<uint16_t>(packet.seq - last_seq_) > 1;
  int missing = static_cast<int>(gap);
  if (lost && missing <= packet.duration && missing % 120 == 0) {
    int n = decoder_->DecodeFec(packet.payload.data(), packet.payload.size(), missing, scratch_.data());
    if (n > 0) {
      Append(scratch_.data(), n);
      next_ts_ += n;
      ++stats_.fec_frames;
      *kind = Block::kFec;
      return true;
    }
  }
  int n = std::min(missing, frame_samples_);
  AppendConcealment(n);
  next_ts_ += n;
  if (lost) ++stats_.concealed_frames;
  *kind = Block::kConceal;
  return true;
}

void AudioJitterBuffer::SkipToNewest() {
  // A long backlog queued up before the device took a first block (a playout stream whose sound
  // server held back its requests for a second or two while it started, a device opened late) is
  // delay nobody needs: played and then shed, it would cost many seconds of hurried voice. Playout
  // then starts where a stream that began just now would, the target's worth behind the newest
  // audio. A short one (packets that came in a bunch as the media started, a device a little late)
  // is what the remote side said: it plays, and its excess goes at the shedding's pace.
  const int start = target_samples_ + kBlockSamples;
  if (!packets_.empty()) {
    const auto& last = *packets_.rbegin();
    const int64_t queued = last.first + last.second.duration - packets_.begin()->first;
    if (queued < start + kMaxStartBacklogSamples) return;
  }
  while (packets_.size() > 1) {
    const auto second = std::next(packets_.begin());
    const auto& last = *packets_.rbegin();
    if (last.first + last.second.duration - second->first < start) break;
    packets_.erase(packets_.begin());
    ++stats_.skipped_frames;
  }
}

bool AudioJitterBuffer::HasExcess() {
  // The lowest level of each second is the margin the buffer kept over the arrival jitter. Some
  // margin is needed for the 10 ms tick; more than a frame beyond it, all second long, is delay
  // that nothing uses (a playout device that stalled for 150 ms left 150 ms more queued). Each
  // second says afresh how much of it is left to shed.
  int level = level_samples();
  if (window_ticks_ == 0 || level < window_min_) window_min_ = level;
  if (++window_ticks_ >= kDelayWindowTicks) {
    window_ticks_ = 0;
    const int excess = window_min_ - (kBlockSamples + kOpusFrameSamples);
    drop_blocks_ = excess > 0 ? (excess + kBlockSamples - 1) / kBlockSamples : 0;
  }
  return drop_blocks_ > 0;
}

bool AudioJitterBuffer::QueuedQuiet(int n) const {
  int64_t energy = 0;
  for (int i = 0; i < n; ++i) energy += int64_t{out_[static_cast<size_t>(i)]} * out_[static_cast<size_t>(i)];
  return energy < int64_t{kQuietRms} * kQuietRms * n;
}

void AudioJitterBuffer::SpliceOutBlock(int16_t* out) {
  // The first block's end fades into the second block's end, and playout goes on after the
  // second: 10 ms go without the step a plain cut leaves in the waveform (a click).
  constexpr int kKeep = kBlockSamples - kSpliceFadeSamples;
  std::copy_n(out_.begin(), kKeep, out);
  for (int i = 0; i < kSpliceFadeSamples; ++i) {
    const int from = out_[static_cast<size_t>(kKeep + i)];
    const int to = out_[static_cast<size_t>(kKeep + i + kBlockSamples)];
    const int w = i + 1;
    out[kKeep + i] = static_cast<int16_t>((from * (kSpliceFadeSamples + 1 - w) + to * w) /
                                          (kSpliceFadeSamples + 1));
  }
  out_.erase(out_.begin(), out_.begin() + 2 * kBlockSamples);
}

AudioJitterBuffer::Block AudioJitterBuffer::GetAudio(int16_t* out) {
  Block kind = Block::kNormal;
  if (!playing_) {
    if (level_samples() < target_samples_ + kBlockSamples) {
      // Waiting for enough audio to start (or start again) at the target delay.
      std::fill_n(out, kBlockSamples, int16_t{0});
      return Block::kSilence;
    }
    SkipToNewest();
  }
  const bool shed = playing_ && HasExcess();
  if (playing_ && grow_delay_ && !shed) {
    // 10 ms of concealment in front of what is queued; the play point stays.
    grow_delay_ = false;
    std::deque<int16_t> queued;
    queued.swap(out_);
    AppendConcealment(kBlockSamples);
    out_.insert(out_.end(), queued.begin(), queued.end());
    ++stats_.expand_blocks;
    kind = Block::kExpand;
    window_ticks_ = 0;
    drop_blocks_ = 0;
  }
  int want = shed ? 2 * kBlockSamples : kBlockSamples;
  while (static_cast<int>(out_.size()) < want && Produce(&kind)) {
  }
  if (static_cast<int>(out_.size()) < kBlockSamples) {
    std::fill_n(out, kBlockSamples, int16_t{0});
    out_.clear();
    window_ticks_ = 0;
    drop_blocks_ = 0;
    return Block::kSilence;
  }
  if (ticks_since_drop_ < kShedSpacingTicks) ++ticks_since_drop_;
  // A block of near silence goes whenever there is excess; one of voice only now and then.
  if (shed && static_cast<int>(out_.size()) >= 2 * kBlockSamples &&
      (ticks_since_drop_ >= kShedSpacingTicks || QueuedQuiet(2 * kBlockSamples))) {
    SpliceOutBlock(out);
    --drop_blocks_;
    ticks_since_drop_ = 0;
    ++stats_.accelerate_blocks;
    return Block::kAccelerate;
  }
  std::copy_n(out_.begin(), kBlockSamples, out);
  out_.erase(out_.begin(), out_.begin() + kBlockSamples);
  return kind;
}

}  // namespace lite
}  // namespace webrtc
