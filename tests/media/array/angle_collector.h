// The session controller's seat at the top of the sound angle chain: it keeps every angle
// reported and lets a test wait for the first.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "rtc/media/array/soundangleobserver.h"
#include "tests/support/arrivals.h"

namespace array_test {

struct AngleCollector : webrtc::SoundAngleObserver {
  int OnSoundAngle(int angle) override {
    std::lock_guard<std::mutex> lock(mutex);
    angles.push_back(angle);
    arrivals.Arrived();
    return 0;
  }
  bool Heard() {
    std::lock_guard<std::mutex> lock(mutex);
    return !angles.empty();
  }
  // True once `count` angles came, false when they did not within `limit`.
  bool WaitFor(size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return arrivals.WaitUntil([&] { return angles.size() >= count; }, limit);
  }
  // The first angle, or -1 when none came within `limit`.
  int WaitForFirst(std::chrono::seconds limit) { return WaitFor(1, limit) ? Angles()[0] : -1; }
  std::vector<int> Angles() {
    std::lock_guard<std::mutex> lock(mutex);
    return angles;
  }

  std::mutex mutex;
  testing_support::Arrivals arrivals{mutex};
  std::vector<int> angles;
};

}  // namespace array_test
