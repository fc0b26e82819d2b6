// The PC's volume, mute and sounds as the window's thread uses them, without ever waiting on the
// sound server: a server that stops answering holds each call for its whole bound, which on the
// window's thread froze the window (seconds at a time while a call was set up).
//
// Every call into the audio control and the sound player runs on a thread of its own
// ("sound_control"), one after another in the order asked. What the window reads is what the
// server was last found to have, or a change asked since that has not reached it yet, so a read
// right after a change gives the change. Reads never wait; where a read decides something the
// window asks for the devices to be read now (ReadNow) and acts on the answer.
//
// A change the server does not take because it does not answer, or because it went away, is not
// dropped: it is tried again, in its turn, until the server takes it. A volume asked for while
// another one for the same device still waits its turn takes that one's place: only the newest
// matters, and a ring that raises the volume every 50 ms against a silent server queues no more
// than one. A server that went away (it ended; the desktop starts a new one) is connected to again
// as soon as one runs, and given the volumes and mutes the program last knew; until then the reads
// give what the server had, not the changes that could not reach it.
//
// Made on any thread; then used from one thread (the window's). The audio control and the player
// are used only by the sound thread from construction on, and must outlive this object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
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
  // The pause before a change the server did not take is tried again, and between two attempts
  // to connect to a server that went away.
  static constexpr int kRetryMs = 500;

  SoundControl(AudioCtrl* audio, SoundPlayer* player, int retry_ms = kRetryMs);
  // Drops what still waits its turn and waits only for a call under way (at most the server's
  // bound), so that closing the program does not sit out a silent server call by call.
  ~SoundControl();
  SoundControl(const SoundControl&) = delete;
  SoundControl& operator=(const SoundControl&) = delete;

  // Percent 0 to 100, and 1 muted / 0 not: as last known, at once. 0 where the audio control
  // answers 0 (no sound system, or a selector other than 0 and 1).
  int GetVolume(int selector);
  int GetMute(int selector);
  // `percent` is clamped to 0..100. Selectors outside 0..2 do nothing.
  void SetVolume(int selector, int percent);
  // The device's volume `steps` tenths from the level the server has when the step reaches it (a
  // level changed elsewhere on the desktop is stepped from): (percent / 10 + steps) * 10, within
  // 0..100. Read at once as the step from what is known now. Selectors 0 and 1 only.
  void StepVolume(int selector, int steps);
  void SetMute(int selector, int mute);
  // The player's Play (notifying `window` at the sound's end) and Stop, in turn with the rest.
  void Play(const char* name, ui::WindowHandle window);
  void Stop();

  // Has both devices' volume and mute read from the server in turn with the rest; returns the
  // read's number, which the observer is given once the read has run (against a server that does
  // not answer, once it gave up). What the reads give then is current, except where a change
  // asked since is newer.
  uint64_t ReadNow();
  // `changed` (empty: nobody) is called on the sound thread with the number of the last read
  // that has run, when a ReadNow has run and whenever what the reads give changed otherwise than
  // by a change asked here: the server was found to hold something else, a change did not reach
  // it, a server came back. Once this returns, the one it replaced is no longer called.
  void SetObserver(std::function<void(uint64_t read)> changed);

  // The audio control's readiness, fixed at its construction.
  bool IsReady() const { return ready_; }

  // Waits until everything asked so far has run and the observer was told of it (a change the
  // server has not taken yet has not run).
  void Flush();

 private:
  enum class Op { kSetVolume, kStepVolume, kSetMute, kPlay, kStop, kRead };
  // Fields of what is known: volume and mute of the speaker and of the microphone.
  enum Field { kSpeakerVolumeField, kMicVolumeField, kSpeakerMuteField, kMicMuteField, kFields };
  struct Task {
    explicit Task(Op o, int s = 0, int v = 0) : op(o), selector(s), value(v) {}
    Op op;
    int selector = 0;
    int value = 0;        // percent, steps or mute flag
    unsigned fields = 0;  // bits of Field it changes
    std::string file;
    ui::WindowHandle window = 0;
    uint64_t read = 0;  // a read's number
  };
  // What a task came to: done (or refused by a server that answered), or to be tried again.
  enum class Outcome { kDone, kRetry };
  struct State {
    int value[kFields] = {};
    bool operator!=(const State& o) const;
  };

  static constexpr unsigned Bit(Field f) { return 1u << f; }
  static unsigned VolumeFields(int selector);
  static unsigned MuteFields(int selector);

  // Queues a task; a volume right behind one for the same device merges into it. Its fields read
  // as the change from now until it ran.
  void Post(Task task);
  void Run();
  Outcome Execute(Task& task);
  // After a change the server did not take: what the server's state says to do with it.
  Outcome Failed();
  // On the sound thread: connects to a server again and gives it the state last known.
  bool Reconnect();
  void OnConnectionLost();
  // Under `mutex_`: what the reads give.
  int Readable(int field) const;
  State ReadableState() const;
  // Without `mutex_`: tells the observer when what the reads give changed since it was last told
  // (or always, with `force`).
  void Notify(bool force);

  AudioCtrl* const audio_;
  SoundPlayer* const player_;
  const int retry_ms_;
  const bool controls_;  // the audio control has both devices' volumes
  const bool ready_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool running_ = false;  // a task is under way
  bool stopping_ = false;
  bool gone_ = false;     // the server went away; no connection to a new one yet
  // Under `mutex_`: what the server was last found to hold, the newest change asked of each field
  // and how many changes to it wait or run.
  int server_[kFields] = {};
  int wish_[kFields] = {};
  int pending_[kFields] = {};
  uint64_t reads_asked_ = 0;
  uint64_t reads_done_ = 0;
  State told_;  // what the observer was last told, or the window knew

  std::mutex observer_mutex_;  // held while the observer is called
  std::function<void(uint64_t)> observer_;

  std::thread thread_;
};
