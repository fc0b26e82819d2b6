// The PC's volume, mute and sounds as the window's thread uses them, without ever waiting on the
// sound server: a server that stops answering holds each call for its whole bound, which on the
// window's thread froze the window (seconds at a time while a call was set up).
//
// Every call into the audio control and the sound player runs on a thread of its own
// ("sound_control"), one after another in the order asked. What the window reads is what was last
// read from the server or asked of it since, so a read right after a change gives the change, as
// the server would; each read also has the server asked again, so that a change made elsewhere on
// the desktop is seen by the next read. A volume asked for while another one for the same device
// still waits its turn takes that one's place: only the newest matters, and a ring that raises the
// volume every 50 ms against a silent server queues no more than one.
//
// Made on any thread; then used from one thread (the window's). The audio control and the player
// are used only by the sound thread from construction on, and must outlive this object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/ui/types.h"

class AudioCtrl;
class SoundPlayer;

class SoundControl {
 public:
  // Device selectors, as the audio control's: 0 speaker, 1 microphone, 2 both (setting only).
  static constexpr int kSpeaker = 0;
  static constexpr int kMicrophone = 1;
  static constexpr int kBoth = 2;

  SoundControl(AudioCtrl* audio, SoundPlayer* player);
  // Drops what still waits its turn and waits only for a call under way (at most the server's
  // bound), so that closing the program does not sit out a silent server call by call.
  ~SoundControl();
  SoundControl(const SoundControl&) = delete;
  SoundControl& operator=(const SoundControl&) = delete;

  // Percent 0 to 100, and 1 muted / 0 not: as last known. 0 where the audio control answers 0
  // (no sound system, or a selector other than 0 and 1).
  int GetVolume(int selector);
  int GetMute(int selector);
  // `percent` is clamped to 0..100. Selectors outside 0..2 do nothing.
  void SetVolume(int selector, int percent);
  void SetMute(int selector, int mute);
  // The player's Play (notifying `window` at the sound's end) and Stop, in turn with the rest.
  void Play(const char* name, ui::WindowHandle window);
  void Stop();

  // The audio control's readiness, fixed at its construction.
  bool IsReady() const { return ready_; }

  // Waits until everything asked so far has run.
  void Flush();

 private:
  // What the queue holds: a call, and for a volume the device it sets (a newer one for the same
  // device replaces it while it waits).
  enum class Kind { kOther, kSpeakerVolume, kMicVolume, kBothVolumes, kRefresh };
  struct Task {
    Kind kind;
    std::function<void()> run;
  };
  // Fields of what is known: volume and mute of the speaker and of the microphone.
  enum Field { kSpeakerVolumeField, kMicVolumeField, kSpeakerMuteField, kMicMuteField, kFields };

  static constexpr unsigned Bit(Field f) { return 1u << f; }

  // Queues a task. `fields` (bits of Field) are what it changes, to `value`: known at once, and
  // counted as waiting until the task has run (it calls Changed).
  void Post(Kind kind, std::function<void()> run, unsigned fields = 0, int value = 0);
  void Changed(unsigned fields);
  void Run();
  // On the sound thread: reads all four fields and keeps those that no change asked meanwhile
  // (or still waiting) makes stale.
  void Refresh();
  void AskRefresh();
  // What is known of the selected device's field (0 for no device), then a read is asked.
  int Read(int selector, Field speaker, Field microphone);

  AudioCtrl* const audio_;
  SoundPlayer* const player_;
  const bool controls_;  // the audio control has both devices' volumes
  const bool ready_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool running_ = false;  // a task is under way
  bool stopping_ = false;
  // Under `mutex_`: what is known of each field, how many changes to it wait or run, and a count
  // of changes asked, so that a read that overlapped one is not kept.
  int known_[kFields] = {};
  int pending_[kFields] = {};
  uint64_t changes_[kFields] = {};

  std::thread thread_;
};
