// The receive queue of one remote voice stream: packets go in as they arrive (network side) and
// the playout pulls one 10 ms block per tick on the device clock. It decodes in order, recovers a
// single lost frame from the next packet's FEC data, conceals other gaps, absorbs reordering and
// duplicates, drops packets that come after their time, and keeps its delay near what the measured
// arrival jitter needs: playout starts a frame beyond the spread of arrival delays, from the
// newest audio when more than 200 ms beyond that queued up before the device took its first block
// (a shorter backlog plays, and its excess is shed), a
// buffer that runs dry plays 10 ms of concealment and keeps its place (the delay grows), and one
// that kept more than it needed for a whole second sheds the excess 10 ms at a time: a block of
// near silence whenever there is one, otherwise one block in ten at most, spliced out with a
// short cross-fade. The voice then runs a tenth faster at most, at its own pitch, which a listener
// does not notice; dropping a block every tick would play it at twice its pace. So a sender clock
// a little fast or slow is absorbed in 10 ms steps, and what piled up while the playout device
// stalled goes within a few seconds.
//
// A pure unit: no locks, no clock of its own (times are arguments). The owner serialises calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "rtc/media/opus_codec.h"

namespace webrtc {
inline namespace lite {

class AudioJitterBuffer {
 public:
  // What one pulled block was made of (the last operation that fed it).
  enum class Block { kSilence, kNormal, kFec, kConceal, kExpand, kAccelerate };

  struct Stats {
    int normal_frames = 0;
    int fec_frames = 0;
    int concealed_frames = 0;    // frames lost and concealed
    int expand_blocks = 0;       // 10 ms blocks added because nothing was there (or to slow down)
    int accelerate_blocks = 0;   // 10 ms blocks dropped to bring the delay down
    int skipped_frames = 0;      // queued before playout started, older than its delay: not played
    int late_packets = 0;
    int duplicate_packets = 0;
    int discarded_packets = 0;   // undecodable, or over the buffer's bound
    int restarts = 0;            // gaps too long to conceal: playout starts again
  };

  static constexpr int kBlockSamples = kVoiceBlockSamples;
  static constexpr int kMaxPackets = 150;               // 3 s of 20 ms packets
  static constexpr int kMaxTargetSamples = 200 * 48;     // 200 ms
  static constexpr int kMaxConcealSamples = 120 * 48;   // longer gaps restart playout
  static constexpr int kMaxExpandSamples = 100 * 48;    // silence after this much concealment
  // Queued beyond the start's delay when playout starts: more than this is skipped, less is played.
  static constexpr int kMaxStartBacklogSamples = 200 * 48;
  // Shedding excess delay: at most one block in this many ticks, unless the block is near silence.
  static constexpr int kShedSpacingTicks = 10;
  static constexpr int kQuietRms = 250;                  // near silence, about -42 dBFS
  static constexpr int kSpliceFadeSamples = 120;          // 2.5 ms

  // `decoder` is not owned and outlives the buffer.
  explicit AudioJitterBuffer(AudioDecoderInterface* decoder);

  // A packet as it arrived at `now_ms`.
  void Insert(uint16_t seq, uint32_t timestamp, const uint8_t* payload, size_t len, int64_t now_ms);
  // The next 10 ms (kBlockSamples samples) into `out`.
  Block GetAudio(int16_t* out);

  const Stats& stats() const { return stats_; }
  // Audio waiting to be played: decoded samples and packets from the play point to the newest.
  int level_samples() const;
  int target_samples() const { return target_samples_ + kBlockSamples; }
  bool playing() const { return playing_; }

 private:
  struct Packet {
    uint16_t seq;
    int duration;
    std::vector<uint8_t> payload;
  };

  int64_t Unwrap(uint32_t timestamp);
  void UpdateJitter(int64_t ts, int64_t now_ms);
  void Reset();
  // Decodes or conceals the next piece into out_; false when there is nothing to produce.
  bool Produce(Block* kind);
  void Append(const int16_t* pcm, int n);
  void AppendConcealment(int samples);
  // Playout starts: packets older than the start's delay go.
  void SkipToNewest();
  // Once a tick while playing: true while the last second showed delay that nothing used.
  bool HasExcess();
  // Whether the first `n` samples queued are near silence.
  bool QueuedQuiet(int n) const;
  // The first queued block into `out` with the block after it spliced out.
  void SpliceOutBlock(int16_t* out);

  AudioDecoderInterface* const decoder_;
  std::map<int64_t, Packet> packets_;  // by unwrapped timestamp
  std::deque<int16_t> out_;
  std::vector<int16_t> scratch_;

  bool have_timestamp_ = false;
  int64_t last_unwrapped_ = 0;
  bool playing_ = false;
  int64_t next_ts_ = 0;     // timestamp of the first sample not yet decoded
  bool have_last_seq_ = false;
  uint16_t last_seq_ = 0;   // of the last packet decoded
  int frame_samples_ = kOpusFrameSamples;
  bool grow_delay_ = false;  // a packet came too late: add 10 ms of delay
  int expanded_ = 0;        // samples concealed since the last decoded packet, for lack of one

  // Arrival jitter: relative delays (arrival minus media time, in samples) of recent packets.
  std::deque<int64_t> delays_;
  int target_samples_ = kOpusFrameSamples;  // a frame plus the spread of arrival delays
  // The lowest level seen over the current window of ticks.
  int window_ticks_ = 0;
  int window_min_ = 0;
  int drop_blocks_ = 0;  // blocks still to drop to bring the delay down
  int ticks_since_drop_ = kShedSpacingTicks;
  std::deque<int64_t> decoded_;  // timestamps of the last packets played

  Stats stats_;
};

}  // namespace lite
}  // namespace webrtc
