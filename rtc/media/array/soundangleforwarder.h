// Passes each angle on to the next observer unchanged. The media engine and the peer-connection
// factory each hold one, so that the angle climbs from the voice engine to whoever created the
// factory; the next observer is a plain pointer, never owned.
#pragma once

#include <atomic>

#include "rtc/media/array/soundangleobserver.h"

namespace webrtc {
inline namespace lite {

class SoundAngleForwarder : public SoundAngleObserver {
 public:
  explicit SoundAngleForwarder(SoundAngleObserver* next = nullptr) : next_(next) {}

  void set_next(SoundAngleObserver* next) { next_.store(next, std::memory_order_release); }
  SoundAngleObserver* next() const { return next_.load(std::memory_order_acquire); }

  int OnSoundAngle(int angle) override {
    if (SoundAngleObserver* next = this->next()) next->OnSoundAngle(angle);
    return 0;
  }

 private:
  // Set on the signalling thread, read on the localisation worker's.
  std::atomic<SoundAngleObserver*> next_;
};

}  // namespace lite
}  // namespace webrtc
