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

// A sound server that can stop answering: while closed, every call into it waits until it is
// opened again. It keeps each device's level (percent) and mute, and every change and sound in the
// order they arrived.
class Server {
 public:
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    wake_.notify_all();
  }
  // Waits while closed; counts the callers that do, so that a test knows one is held.
  std::unique_lock<std::mutex> Answer() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++held_;
    wake_.notify_all();
    wake_.wait(lock, [this] { return open_; });
    --held_;
    return lock;
  }
  // Waits (bounded) until a call is held by the closed server.
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(testing_support::HangGuardMs(5000)),
                          [this] { return held_ > 0; });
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

  int level[2] = {0, 0};  // speaker, microphone; under the lock
  bool muted[2] = {false, false};

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool open_ = true;
  int held_ = 0;
  std::vector<std::string> calls_;
};

const char* kNames[] = {"speaker", "mic"};

class Volume : public platform::AudioEndpointVolume {
 public:
  Volume(Server* server, int device) : server_(server), device_(device) {}
  bool GetMute(bool* muted) override {
    auto lock = server_->Answer();
    *muted = server_->muted[device_];
    return true;
  }
  bool SetMute(bool muted) override {
    auto lock = server_->Answer();
    server_->muted[device_] = muted;
    server_->Log(std::string(kNames[device_]) + (muted ? " mute" : " unmute"));
    return true;
  }
  bool GetMasterVolumeLevelScalar(float* level) override {
    auto lock = server_->Answer();
    *level = static_cast<float>(server_->level[device_]) / 100.0f;
    return true;
  }
  bool SetMasterVolumeLevelScalar(float level) override {
    auto lock = server_->Answer();
    server_->level[device_] = static_cast<int>(level * 100.0f + 0.5f);
    server_->Log(std::string(kNames[device_]) + " " + std::to_string(server_->level[device_]));
    return true;
  }

 private:
  Server* server_;
  int device_;
};

class Device : public platform::AudioDevice {
 public:
  Device(Server* server, int device) : server_(server), device_(device) {}
  std::unique_ptr<platform::AudioEndpointVolume> ActivateEndpointVolume() override {
    return std::make_unique<Volume>(server_, device_);
  }
  bool ActivateTopology() override { return true; }
  bool FindPathControls(platform::AudioPathControls*) override { return true; }

 private:
  Server* server_;
  int device_;
};

class System : public platform::AudioSystem {
 public:
  explicit System(Server* server) : server_(server) {}
  bool IsAvailable() override { return true; }
  std::unique_ptr<platform::AudioDevice> GetDefaultDevice(platform::AudioFlow flow) override {
    return std::make_unique<Device>(server_, flow == platform::AudioFlow::kRender ? 0 : 1);
  }

 private:
  Server* server_;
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
    auto lock = server_->Answer();
    server_->Log("play " + path_);
    return 0;
  }
  uint32_t Close(uint32_t device) override {
    if (device == 2) {
      auto lock = server_->Answer();
      server_->Log("stop");
    }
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
        control_(std::make_unique<SoundControl>(&audio_, &player_)) {
    control_->Flush();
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
  static constexpr int kStartCalls = 4;
  Server server_;
  AudioCtrl audio_;
  SoundPlayer player_;
  std::unique_ptr<SoundControl> control_;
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
  control_->Flush();
  // A change made elsewhere is seen by the read after the next one (each read asks again).
  server_.SetElsewhere(1, 40, true);
  EXPECT_EQ(control_->GetMute(SoundControl::kMicrophone), 0);
  control_->Flush();
  EXPECT_EQ(control_->GetMute(SoundControl::kMicrophone), 1);
  EXPECT_EQ(control_->GetVolume(SoundControl::kMicrophone), 40);
  // A sound's start asks too: the session's first reads come after the ring's.
  server_.SetElsewhere(0, 55, true);
  control_->Play("/ringbell.mp3", 0);
  control_->Flush();
  EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 55);
  EXPECT_EQ(control_->GetMute(SoundControl::kSpeaker), 1);

  // A read under way when a change is asked does not undo the change.
  server_.Close();
  control_->GetVolume(SoundControl::kSpeaker);  // its read waits on the server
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
  EXPECT_EQ(control_->GetVolume(SoundControl::kSpeaker), 100);
  EXPECT_EQ(control_->GetVolume(SoundControl::kMicrophone), 100);
  EXPECT_EQ(control_->GetVolume(SoundControl::kBoth), 0);
  EXPECT_EQ(Calls().back(), "speaker 100");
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
