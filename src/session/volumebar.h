// The operator's own microphone and speaker on the side bar: the microphone's mute button and
// the volume bar that the speaker button opens, with its mute and volume steps. The bar closes
// two seconds after its last use. Runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "src/session/drivecontrol.h"

// The PC's speaker (device 0) and microphone (device 1).
class PcAudio {
 public:
  static constexpr int kSpeaker = 0;
  static constexpr int kMicrophone = 1;

  virtual ~PcAudio() = default;
  // Percent 0 to 100.
  virtual int GetVolume(int device) = 0;
  virtual bool GetMute(int device) = 0;
  virtual void SetMute(int device, bool mute) = 0;
  virtual void SetVolume(int device, int percent) = 0;
  // The device's volume `steps` tenths from the level it has when the step reaches it (one changed
  // elsewhere on the desktop is stepped from), within 0 to 100 percent.
  virtual void StepVolume(int device, int steps) = 0;
  // Has the PC's state read again; the bar takes it when its owner calls TakePc.
  virtual void ReadAgain() {}
};

class VolumeBar {
 public:
  static constexpr int64_t kCloseAfterMs = 2000;
  // The period of the timer that watches for the bar's closing.
  static constexpr int kTimerPeriodMs = 50;

  VolumeBar(DriveScene* scene, PcAudio* audio);

  // Reads the PC's volume and mute states and gives the buttons their images.
  void LoadFromPc();
  // The PC's state as it reads now: the speaker shown off at level 0, the step buttons that lead
  // nowhere disabled, the others enabled. At each session start and whenever the PC's state
  // changed other than by the bar's own clicks.
  void TakePc();
  // The bar's initialisation at each session start: TakePc, and the bar closed (a bar left open
  // when the last session ended is gone with that session's scene).
  void StartSession();

  // Clicks on the side bar's microphone (1301), speaker (1302), speaker mute (1306), volume down
  // (1307) and volume up (1309); false for other ids.
  bool OnElementClick(int id);

  // The closing timer's tick: closes the bar once its last use is more than two seconds old.
  void OnTimer();

  bool mic_on() const { return mic_on_; }
  bool speaker_on() const { return speaker_on_; }
  bool shown() const { return shown_; }
  bool ready() const { return ready_; }
  int level() const { return level_; }

 private:
  void ReadPc();
  void ToggleBar();
  void ToggleMic();
  void ToggleSpeakerMute();
  void VolumeDown();
  void VolumeUp();
  void UpdateSpeakerImages();
  void UpdateMicImages();
  void TouchLastUse();

  DriveScene* scene_;
  PcAudio* audio_;
  bool mic_on_ = true;
  bool speaker_on_ = true;
  bool shown_ = false;
  bool ready_ = false;
  int level_ = 5;  // tenths of the speaker's volume
  std::mutex last_use_mutex_;
  int64_t last_use_ms_ = 0;
};
