// The tone checker's runs, which the display tests judge a voice's pace by.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/tone.h"
#include "tools/tonecheck/runs.h"

namespace {

const std::vector<double> kTones = {600, 900, 1200};

// The robot's voice: 600, 900, 1200 Hz in turn, `tone_ms` each, for `ms`; every `keep`-th of each
// `of` 10 ms blocks is dropped (none when `of` is 0), as a buffer that sheds audio would.
std::vector<int16_t> Voice(int ms, int tone_ms, int of = 0, int keep = 0) {
  std::vector<int16_t> out;
  double phase = 0;
  for (int64_t n = 0; n < ms * 48; ++n) {
    const double hz = kTones[static_cast<size_t>(n / (tone_ms * 48)) % kTones.size()];
    phase += 2 * M_PI * hz / 48000.0;
    const int64_t block = n / 480;
    if (of > 0 && block % of >= keep) continue;
    out.push_back(static_cast<int16_t>(8000 * std::sin(phase)));
  }
  return out;
}

TEST(ToneRuns, LengthsOfWholeRunsAndPartialOnesAtTheEdgesAndAtSilence) {
  struct Case {
    const char* name;
    std::vector<int16_t> pcm;
    int64_t min_ms, max_ms;  // of every complete run
    size_t min_complete;
  };
  std::vector<int16_t> gap = Voice(2000, 400);
  std::fill(gap.begin() + 48 * 1000, gap.begin() + 48 * 1100, int16_t{0});  // 100 ms of silence
  const Case cases[] = {
      {"own pace", Voice(3000, 400), 390, 410, 5},
      // Every second block dropped: the tones pass at twice their pace.
      {"double pace", Voice(6000, 400, 2, 1), 190, 210, 10},
      // One block in ten dropped: a tenth faster.
      {"a tenth faster", Voice(4000, 400, 10, 9), 350, 370, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t complete = 0;
    const auto runs = tonecheck::FindToneRuns(c.pcm, kTones);
    for (const auto& r : runs) {
      if (!r.complete) continue;
      ++complete;
      EXPECT_GE(r.length_ms, c.min_ms) << "at " << r.start_ms;
      EXPECT_LE(r.length_ms, c.max_ms) << "at " << r.start_ms;
    }
    EXPECT_GE(complete, c.min_complete);
    // The first and last runs are cut by the recording's ends.
    ASSERT_FALSE(runs.empty());
    EXPECT_FALSE(runs.front().complete);
    EXPECT_FALSE(runs.back().complete);
  }
  // A run broken by silence is two partial runs, not two short complete ones.
  const auto runs = tonecheck::FindToneRuns(gap, kTones);
  for (const auto& r : runs) {
    if (r.start_ms <= 1100 && r.start_ms + r.length_ms > 800) {
      EXPECT_FALSE(r.complete) << "the run at " << r.start_ms << " is cut by silence";
    }
  }
}

}  // namespace
