// Runs of tones in a recording: the sound cut into 10 ms blocks, each block given to the tone
// that takes more than half of its power (or to none), and blocks of the same tone in a row
// joined into a run. A sequence of tones played at its own pace gives runs of the tones' length;
// one played at twice its pace, or with pieces of it dropped, gives shorter runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/media/tone.h"

namespace tonecheck {

constexpr size_t kRunBlock = 480;     // 10 ms at 48 kHz
constexpr double kRunSilentRms = 100;  // below this a block is silence (or concealment's hush)

struct ToneRun {
  size_t tone = 0;      // index into the tones asked about
  int64_t start_ms = 0;  // from the recording's start
  int64_t length_ms = 0;
  // Another tone's run ends at most one block before it and another's begins at most one block
  // after it: the run is neither cut by the recording's ends nor by silence.
  bool complete = false;
};

// -1 for a block no tone leads.
inline int LeadingTone(const int16_t* pcm, size_t n, const std::vector<double>& tones) {
  if (media_test::Rms(pcm, n) < kRunSilentRms) return -1;
  for (size_t t = 0; t < tones.size(); ++t) {
    if (media_test::ToneShare(pcm, n, tones[t]) > 0.5) return static_cast<int>(t);
  }
  return -1;
}

inline std::vector<ToneRun> FindToneRuns(const std::vector<int16_t>& pcm, const std::vector<double>& tones) {
  std::vector<int> lead;
  for (size_t at = 0; at + kRunBlock <= pcm.size(); at += kRunBlock) {
    lead.push_back(LeadingTone(pcm.data() + at, kRunBlock, tones));
  }
  struct Span {
    int tone;
    size_t first, last;  // blocks
  };
  std::vector<Span> spans;
  for (size_t b = 0; b < lead.size(); ++b) {
    if (lead[b] < 0) continue;
    // A block between two tones' halves may belong to neither: one such block does not end a run.
    if (!spans.empty() && spans.back().tone == lead[b] && b - spans.back().last <= 2) {
      spans.back().last = b;
    } else {
      spans.push_back({lead[b], b, b});
    }
  }
  std::vector<ToneRun> runs;
  for (size_t i = 0; i < spans.size(); ++i) {
    const Span& s = spans[i];
    ToneRun r;
    r.tone = static_cast<size_t>(s.tone);
    r.start_ms = static_cast<int64_t>(s.first) * 10;
    r.length_ms = static_cast<int64_t>(s.last - s.first + 1) * 10;
    r.complete = i > 0 && i + 1 < spans.size() && s.first - spans[i - 1].last <= 2 &&
                 spans[i + 1].first - s.last <= 2;
    runs.push_back(r);
  }
  return runs;
}

}  // namespace tonecheck
