// Where the direction of a talker goes, from the robot's microphone array up to whoever created
// the peer-connection factory.
#pragma once

namespace webrtc {
inline namespace lite {

// Told the direction of a talker (degrees) by the robot's audio extensions, on the localisation
// worker's thread; the factory keeps the pointer without owning it.
class SoundAngleObserver {
 public:
  virtual int OnSoundAngle(int angle) = 0;
  virtual ~SoundAngleObserver() = default;
};

}  // namespace lite
}  // namespace webrtc
