// The PC's volume, mute and sounds handled off the window's thread: a sound server that does not
// answer holds no caller, what the server is asked arrives in the order asked, and reads give what
// a server that answers would.
#include "src/ui_assets/sound_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/ui_assets/audioctrl.h"
#include "src/ui_assets/soundplayer.h"
#include "support/hang_guard.h"

namespace {

// A sound server that can stop answering in three ways: held (every call waits until it is
// opened again), silent (every call gives up at once, as one that waited out its bound), and gone
// (the server ended: the connection breaks for good, and nothing connects until a new server
// starts). It keeps each device's level (percent) and mute, and every change and sound it took in
// the order they arrived.
class Server {
 public:
  using State = platform::AudioServerState;

  void Close() { Become(Mode::kHeld); }
  void Open() { Become(Mode::kAnswering); }
  void Silence() { Become(Mode::kSilent); }
  // The server ends; whoever watches the connection is told at once.
  void GoAway() {
    Become(Mode::kGone);
    std::lock_guard<std::mutex> lock(lost_mutex_);
    if (lost_) lost_();
  }
  // A new server, with its own defaults: both devices at full level, nothing muted.
  void StartAgain() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++generation_;
      level[0] = level[1] = 100;
      muted[0] = muted[1] = false;
    }
    Become(Mode::kAnswering);
  }

  // Waits while held. False when the call did not reach the server: silent, gone, or made on a
  // connection to one that ended (`generation` is the server's the connection was made to).
  bool Answer(std::unique_lock<std::mutex>* lock, int generation) {
    *lock = std::unique_lock<std::mutex>(mutex_);
    ++held_;
    wake_.notify_all();
    wake_.wait(*lock, [this] { return mode_ != Mode::kHeld; });
    --held_;
    ++tries_;
    last_ = mode_ == Mode::kSilent ? State::kSilent
            : mode_ == Mode::kGone || generation != generation_ ? State::kGone
                                                                : State::kAnswering;
    wake_.notify_all();
    return last_ == State::kAnswering;
  }
  // Waits (bounded) until a call is held by the closed server.
  bool WaitHeld() {
    return WaitFor([this] { return held_ > 0; });
  }
  // Waits (bounded) until `done`, read under the server's lock, holds.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(testing_support::HangGuardMs(5000)),
                          done);
  }
  // Waits (bounded) until the server took `count` calls.
  bool WaitCalls(size_t count) {
    return WaitFor([this, count] { return calls_.size() >= count; });
  }
  // Waits (bounded) until `count` more calls came (taken or not) than had come before.
  bool WaitTries(int count) {
    int until = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      until = tries_ + count;
    }
    return WaitFor([this, until] { return tries_ >= until; });
  }
  void Log(std::string call) { calls_.push_back(std::move(call)); }  // with Answer's lock

  // Read once the sound control has flushed.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // As another program on the desktop would.
  void SetElsewhere(int device, int percent, bool muted) {
    std::lock_guard<std::mutex> lock(mutex_);
    level[device] = percent;
    this->muted[device] = muted;
  }

  // The connection's side.
  State last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  // The generation of the server a new connection reaches; -1 when none runs.
  int Connect() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_ == Mode::kGone ? -1 : generation_;
  }
  void SetLost(std::function<void()> lost) {
    std::lock_guard<std::mutex> lock(lost_mutex_);
    lost_ = std::move(lost);
  }

  int level[2] = {0, 0};  // speaker, microphone; under the lock
  bool muted[2] = {false, false};
  int tries_ = 0;  // calls that came, taken or not

 private:
  enum class Mode { kAnswering, kHeld, kSilent, kGone };
  void Become(Mode mode) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      mode_ = mode;
    }
    wake_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  Mode mode_ = Mode::kAnswering;
  State last_ = State::kAnswering;
  int generation_ = 0;
  int held_ = 0;
  std::vector<std::string> calls_;
  std::mutex lost_mutex_;  // held while the loss is told
  std::function<void()> lost_;
};

const char* kNames[] = {"speaker", "mic"};

class Volume : public platform::AudioEndpointVolume {
 public:
  Volume(Server* server, int device, int generation)
      : server_(server), device_(device), generation_(generation) {}
  bool GetMute(bool* muted) override {
    std::unique_lock<std::mutex> lock;
    if (!server_->Answer(&lock, generation_)) return false;
    *muted = server_->muted[device_];
    return true;
  }
  bool SetMute(bool muted) override {
    std::unique_lock<std::mutex> lock;
    if (!server_->Answer(&lock, generation_)) return false;
    server_->muted[device_] = muted;
    server_->Log(std::string(kNames[device_]) + (muted ? " mute" : " unmute"));
    return true;
  }
  bool GetMasterVolumeLevelScalar(float* level) override {
    std::unique_lock<std::mutex> lock;
    if (!server_->Answer(&lock, generation_)) return false;
    *level = static_cast<float>(server_->level[device_]) / 100.0f;
    return true;
  }
  bool SetMasterVolumeLevelScalar(float level) override {
    std::unique_lock<std::mutex> lock;
    if (!server_->Answer(&lock, generation_)) return false;
    server_->level[device_] = static_cast<int>(level * 100.0f + 0.5f);
    server_->Log(std::string(kNames[device_]) + " " + std::to_string(server_->level[device_]));
    return true;
  }

 private:
  Server* server_;
  int device_;
  int generation_;
};

class Device : public platform::AudioDevice {
 public:
  Device(Server* server, int device, int generation)
      : server_(server), device_(device), generation_(generation) {}
  std::unique_ptr<platform::AudioEndpointVolume> ActivateEndpointVolume() override {
    return std::make_unique<Volume>(server_, device_, generation_);
  }
  bool ActivateTopology() override { return true; }
  bool FindPathControls(platform::AudioPathControls*) override { return true; }

 private:
  Server* server_;
  int device_;
  int generation_;
};

// Used by the sound thread only, once made.
class System : public platform::AudioSystem {
 public:
  explicit System(Server* server) : server_(server) {}
  bool IsAvailable() override { return true; }
  std::unique_ptr<platform::AudioDevice> GetDefaultDevice(platform::AudioFlow flow) override {
    return std::make_unique<Device>(server_, flow == platform::AudioFlow::kRender ? 0 : 1,
                                    generation_);
  }
  platform::AudioServerState LastState() override { return server_->last(); }
  void SetConnectionLost(std::function<void()> lost) override { server_->SetLost(std::move(lost)); }
  bool Reconnect() override {
    const int generation = server_->Connect();
    if (generation < 0) return false;
    generation_ = generation;
    return true;
  }

 private:
  Server* server_;
  int generation_ = 0;
};

// Sounds on the same server: opening a sound's output is what waits on it.
class Sounds : public platform::SoundDevices {
 public:
  explicit Sounds(Server* server) : server_(server) {}
  uint32_t OpenWaveform(uint32_t* device) override {
    *device = 1;
    return 0;
  }
  uint32_t OpenFile(const std::string& path, uint32_t* device) override {
    *device = 2;
    path_ = path;
    return 0;
  }
  uint32_t Play(uint32_t, Completion) override {
    std::unique_lock<std::mutex> lock;
    if (server_->Answer(&lock, 0)) server_->Log("play " + path_);
    return 0;
  }
  uint32_t Close(uint32_t device) override {
    std::unique_lock<std::mutex> lock;
    if (device == 2 && server_->Answer(&lock, 0)) server_->Log("stop");
    return 0;
  }
  std::string ErrorText(uint32_t) override { return std::string(); }

 private:
  Server* server_;
  std::string path_;
};

class SoundControlTest : public ::testing::Test {
 protected:
  SoundControlTest()
      : audio_(std::make_unique<System>(&server_)),
        player_(std::make_unique<Sounds>(&server_), "/skins"),
        control_(std::make_unique<SoundControl>(&audio_, &player_, kRetryMs)) {
    control_->SetObserver([this](uint64_t read) {
      {
        std::lock_guard<std::mutex> lock(told_mutex_);
        told_.push_back(read);
      }
      told_wake_.notify_all();
    });
    control_->Flush();
  }
  // What the observer was told: the number of the last read that had run, each time.
  std::vector<uint64_t> Told() {
    std::lock_guard<std::mutex> lock(told_mutex_);
    return told_;
  }
  // Waits (bounded) until the observer was told more than `count` times.
  bool WaitTold(size_t count) {
    std::unique_lock<std::mutex> lock(told_mutex_);
    return told_wake_.wait_for(lock, std::chrono::milliseconds(testing_support::HangGuardMs(5000)),
                               [this, count] { return told_.size() > count; });
  }
  // The calls the server took after the audio control's start, once `count` of them arrived.
  std::vector<std::string> CallsOnce(size_t count) {
    EXPECT_TRUE(server_.WaitCalls(kStartCalls + count));
    return Calls();
  }
  // The calls the server took after the audio control's start.
  std::vector<std::string> Calls() {
    control_->Flush();
    std::vector<std::string> calls = server_.calls();
    calls.erase(calls.begin(), calls.begin() + kStartCalls);
    return calls;
  }
  // Runs `what` on another thread: true when it returned (bounded) while the server is closed.
  static bool ReturnsAtOnce(const std::function<void()>& what) {
    auto done = std::async(std::launch::async, what);
    return done.wait_for(std::chrono::milliseconds(testing_support::HangGuardMs(5000))) ==
           std::future_status::ready;
  }

  // Both volumes and both mutes, set when the audio control starts.
  static constexpr size_t kStartCalls = 4;
  // The sound control tries a change the server did not take again after this; the fake server
  // gives up at once where a real one takes its whole bound.
  static constexpr int kRetryMs = 1;
  Server server_;
  AudioCtrl audio_;
  SoundPlayer player_;
  std::unique_ptr<SoundControl> control_;
  std::mutex told_mutex_;
  std::vector<uint64_t> told_;
  std::condition_variable told_wake_;
};

TEST_F(SoundControlTest, ASilentServerHoldsNoCallerAndLaterGetsEverythingInOrder) {
  server_.Close();
  control_->SetVolume(SoundControl::kSpeaker, 10);  // held by the server from here on
  ASSERT_TRUE(server_.WaitHeld());
  // A call's road as the window takes it: the ring, the answer, the session's volume bar.
  EXPECT_TRUE(ReturnsAtOnce([this] {
    control_->SetVolume(SoundControl::kSpeaker, 20);
    control_->Play("/ringbell.mp3", 0);
    control_->SetVolume(SoundControl::kSpeaker, 75);
    control_->Stop();
    EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 75);
    EXPECT_EQ(control_->GetMute(SoundControl::kSpeaker), 0);
    control_->SetMute(SoundControl::kMicrophone, 1);
    control_->SetVolume(SoundControl::kSpeaker, 70);
  }));
  server_.Open();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"speaker 10", "speaker 20",
                                               "play /skins/ringbell.mp3", "speaker 75", "stop",
                                               "mic mute", "speaker 70"}));
  EXPECT_EQ(control_->GetMute(SoundControl::kMicrophone), 1);
  EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 70);
}

// A ring raises the volume every 50 ms: against a silent server only the newest waits.
TEST_F(SoundControlTest, VolumesWaitingTheirTurnGiveWayToTheNewest) {
  server_.Close();
  control_->SetVolume(SoundControl::kSpeaker, 20);
  ASSERT_TRUE(server_.WaitHeld());
  for (int percent = 21; percent <= 60; ++percent) control_->SetVolume(SoundControl::kSpeaker, percent);
  control_->SetVolume(SoundControl::kMicrophone, 33);
  control_->SetVolume(SoundControl::kMicrophone, 44);
  // Something else between two volumes keeps both: the order is what was asked.
  control_->SetVolume(SoundControl::kSpeaker, 61);
  control_->SetMute(SoundControl::kSpeaker, 1);
  control_->SetVolume(SoundControl::kSpeaker, 62);
  EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 62);
  EXPECT_EQ(control_->GetVolume(SoundControl::kMicrophone), 44);
  server_.Open();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"speaker 20", "speaker 60", "mic 44", "speaker 61",
                                               "speaker mute", "speaker 62"}));
}

TEST_F(SoundControlTest, ReadsFollowTheServerExceptWhereAChangeIsNewer) {
  EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 75);  // the start's level
  // A change made elsewhere is what a read asked after it gives, once that read has run; the
  // observer is told which read it was.
  server_.SetElsewhere(1, 40, true);
  const uint64_t read = control_->ReadNow();
  control_->Flush();
  EXPECT_EQ(control_->GetMute(SoundControl::kMicrophone), 1);
  EXPECT_EQ(control_->GetVolume(SoundControl::kMicrophone), 40);
  ASSERT_FALSE(Told().empty());
  EXPECT_EQ(Told().back(), read);

  // A step starts from the level the server has, not from the one last read: the desktop turned
  // the speaker down to 30 %, the bar still read 75 % (level 7).
  server_.SetElsewhere(0, 30, false);
  server_.Close();
  control_->StepVolume(SoundControl::kSpeaker, -1);
  ASSERT_TRUE(server_.WaitHeld());
  EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 60);  // until it reached the server
  server_.Open();
  control_->Flush();
  EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 20);
  control_->StepVolume(SoundControl::kSpeaker, 1);
  control_->Flush();
  control_->StepVolume(SoundControl::kSpeaker, 9);  // never above full
  EXPECT_EQ(CallsOnce(3), (std::vector<std::string>{"speaker 20", "speaker 30", "speaker 100"}));
  EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 100);

  // A read under way when a change is asked does not undo the change.
  server_.Close();
  control_->ReadNow();  // its read waits on the server
  ASSERT_TRUE(server_.WaitHeld());
  control_->SetVolume(SoundControl::kSpeaker, 90);
  control_->SetMute(SoundControl::kSpeaker, 0);
  server_.Open();
  control_->Flush();
  EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 90);
  EXPECT_EQ(control_->GetMute(SoundControl::kSpeaker), 0);
  // Both selectors at once; out-of-range ones do nothing and read 0.
  control_->SetVolume(SoundControl::kBoth, 150);
  control_->SetMute(7, 1);
  control_->SetVolume(-1, 5);
  control_->StepVolume(SoundControl::kBoth, 1);
  EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 100);
  EXPECT_EQ(control_->GetVolume(SoundControl::kMicrophone), 100);
  EXPECT_EQ(control_->GetVolume(SoundControl::kBoth), 0);
  EXPECT_EQ(Calls().back(), "speaker 100");
}

// A server that stops answering for longer than a call waits for it: the changes asked meanwhile
// are not dropped when their call gives up, they reach it once it answers, in the order asked,
// the newest volume of a device in place of the ones before.
TEST_F(SoundControlTest, ChangesAskedOfASilentServerReachItOnceItAnswers) {
  server_.SetElsewhere(0, 70, false);
  control_->ReadNow();
  control_->Flush();
  server_.Silence();
  // The volume bar stepped down twice from 7, the microphone muted, the speaker's level set.
  control_->StepVolume(SoundControl::kSpeaker, -1);
  ASSERT_TRUE(server_.WaitTries(3));  // the first step gave up, more than once
  control_->StepVolume(SoundControl::kSpeaker, -1);
  control_->SetMute(SoundControl::kMicrophone, 1);
  control_->SetVolume(SoundControl::kMicrophone, 30);
  control_->SetMute(SoundControl::kSpeaker, 1);
  control_->SetVolume(SoundControl::kMicrophone, 20);
  ASSERT_TRUE(server_.WaitTries(3));
  // Read as asked meanwhile.
  EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 50);
  EXPECT_EQ(control_->GetMute(SoundControl::kMicrophone), 1);
  EXPECT_EQ(control_->GetVolume(SoundControl::kMicrophone), 20);
  EXPECT_TRUE(server_.calls().size() == kStartCalls);
  server_.Open();
  EXPECT_EQ(CallsOnce(5), (std::vector<std::string>{"speaker 50", "mic mute", "mic 30",
                                                    "speaker mute", "mic 20"}));
  control_->Flush();
  EXPECT_EQ(server_.level[0], 50);
  EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 50);
}

// The server ends and a new one starts (an update, a crash and its respawn): the control connects
// to the new one and gives it what the program last knew, then the changes asked meanwhile; until
// then the reads give what the server had, not what could not reach it.
TEST_F(SoundControlTest, AServerThatWentAwayIsConnectedAgainAndGivenTheLastState) {
  control_->SetVolume(SoundControl::kSpeaker, 60);
  control_->SetMute(SoundControl::kMicrophone, 1);
  control_->Flush();
  const size_t told = Told().size();
  server_.GoAway();
  control_->SetMute(SoundControl::kMicrophone, 0);
  control_->SetMute(SoundControl::kSpeaker, 1);
  // The reads give what the server had, and the observer hears that the changes did not take.
  EXPECT_EQ(control_->GetMute(SoundControl::kMicrophone), 1);
  EXPECT_EQ(control_->GetMute(SoundControl::kSpeaker), 0);
  EXPECT_TRUE(WaitTold(told));
  EXPECT_EQ(server_.calls().size(), kStartCalls + 2);

  server_.StartAgain();  // full volume, nothing muted
  EXPECT_EQ(CallsOnce(2 + 6),
            (std::vector<std::string>{"speaker 60", "mic mute", "speaker 60", "mic 75",
                                      "speaker unmute", "mic mute", "mic unmute", "speaker mute"}));
  control_->Flush();
  EXPECT_EQ(control_->GetMute(SoundControl::kMicrophone), 0);
  EXPECT_EQ(control_->GetMute(SoundControl::kSpeaker), 1);
  EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 60);
  // The new connection serves what comes next, and a read sees the new server.
  server_.SetElsewhere(1, 10, true);
  control_->ReadNow();
  control_->Flush();
  EXPECT_EQ(control_->GetVolume(SoundControl::kMicrophone), 10);
  EXPECT_EQ(control_->GetMute(SoundControl::kMicrophone), 1);
}

// Closing the program while the server is silent waits for the call under way, not for the ones
// behind it.
TEST_F(SoundControlTest, ClosingWaitsOnlyForTheCallUnderWay) {
  server_.Close();
  control_->SetVolume(SoundControl::kSpeaker, 20);
  ASSERT_TRUE(server_.WaitHeld());
  control_->Play("/ringbell.mp3", 0);
  control_->SetMute(SoundControl::kBoth, 1);
  SoundControl* control = control_.get();
  auto closing = std::async(std::launch::async, [this] { control_.reset(); });
  // A flush ends once the control is closing (the object lives on until the call under way ends,
  // which the closed server holds).
  EXPECT_TRUE(ReturnsAtOnce([control] { control->Flush(); }));
  server_.Open();
  closing.wait();
  EXPECT_EQ(server_.calls().back(), "speaker 20");
}

TEST(SoundControlWithoutSoundTest, ReadsZeroAndSetsNothing) {
  AudioCtrl audio(nullptr);
  SoundPlayer player(nullptr, "");
  SoundControl control(&audio, &player);
  control.SetVolume(SoundControl::kSpeaker, 40);
  control.SetMute(SoundControl::kMicrophone, 1);
  control.Flush();
  EXPECT_EQ(control.GetVolume(SoundControl::kSpeaker), 0);
  EXPECT_EQ(control.GetMute(SoundControl::kMicrophone), 0);
  EXPECT_FALSE(control.IsReady());
}

}  // namespace
