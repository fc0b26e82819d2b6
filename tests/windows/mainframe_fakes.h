// Fakes of the main window's surroundings: a silent sound card and a controller that records
// every call the window makes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/headless.h"
#include "rtc/base/timeutils.h"
#include "src/windows/mainframe.h"

#include "rtc/base/messagequeue.h"
#include "src/conductor/mainframe_interfaces.h"
#include "src/conductor/robotcommand.h"
#include "src/serverlink/serverlink_records.h"
#include "src/ui_assets/soundplayer.h"

namespace mainframe_test {

// No sound card: every device opens and does nothing.
class SilentDevices : public platform::SoundDevices {
 public:
  uint32_t OpenWaveform(uint32_t* device) override {
    *device = 1;
    return 0;
  }
  uint32_t OpenFile(const std::string&, uint32_t* device) override {
    *device = 2;
    return 0;
  }
  uint32_t Play(uint32_t, Completion) override { return 0; }
  uint32_t Close(uint32_t) override { return 0; }
  std::string ErrorText(uint32_t) override { return std::string(); }
};

inline std::unique_ptr<SoundPlayer> Silent() {
  return std::make_unique<SoundPlayer>(std::make_unique<SilentDevices>(), "");
}

// What would reach the PC's speaker: every volume set and every sound played ("stop" for a stop).
struct SoundLog {
  std::vector<int> volumes;
  std::vector<std::string> sounds;
};
class RecordingSound : public OperatorSound {
 public:
  explicit RecordingSound(SoundLog* log) : log_(log) {}
  void SetSpeakerVolume(int percent) override { log_->volumes.push_back(percent); }
  void Play(const char* name) override { log_->sounds.push_back(name); }
  void Stop() override { log_->sounds.push_back("stop"); }

 private:
  SoundLog* log_;
};

// The controller as the window sees it: records every call.
class FakeController : public MainFrameObserver {
 public:
  void Init(const CameraIds&, const void*, const std::vector<ZoneEntry>*) override { ++inits; }
  void Close() override { ++closes; }
  void SignIn(const std::string& server, int port, const std::string& zone, const std::string& user,
              const std::string& digest) override {
    signins.push_back({server, std::to_string(port), zone, user, digest});
  }
  void DisconnectFromServer() override { ++signouts; }
  bool CallRobot(int robot_id) override {
    called.push_back(robot_id);
    return call_result;
  }
  void DisconnectPilot(bool notify) override { hangups.push_back(notify); }
  void SendRobotCommand(const RobotCommand& c) override {
    commands.push_back({c.kind, c.action, c.value1, c.value2});
  }
  void SwitchCamera() override { ++switches; }
  void RefreshVideoDevices() override { ++refreshes; }
  int GetUserList(std::map<int, UserInfo>* out) override {
    *out = users;
    return static_cast<int>(users.size());
  }
  int GetOwnUserId() override { return own_id; }
  bool IsConnected() override { return false; }
  void OnFunctionKey(int) override {}
  void SetUpdateDecision(bool) override {}
  void ReportUpdateResult(const UpdateRequest&, const SoftwareUpdateRecord& record) override {
    reports.push_back(record);
  }
  void PostControllerMessage(int id, int delay_ms, rtc::MessageData* data,
                             bool drop_pending) override {
    auto* knock = static_cast<rtc::TypedMessageData<int>*>(data);
    posted.push_back({id, delay_ms, knock ? knock->data() : -1, drop_pending ? 1 : 0});
    delete data;
  }
  DistanceParams* GetDistanceParams() override { return nullptr; }

  int inits = 0, closes = 0, signouts = 0, refreshes = 0, switches = 0;
  std::vector<std::vector<int>> commands;
  bool call_result = true;
  std::vector<std::vector<std::string>> signins;
  std::vector<int> called;
  std::vector<bool> hangups;
  std::vector<SoftwareUpdateRecord> reports;
  std::vector<std::vector<int>> posted;
  std::map<int, UserInfo> users;
  int own_id = 0;
};

// The skins the main window is tested with.
inline std::string SkinFolder() {
  namespace fs = std::filesystem;
  const fs::path repo = fs::path(ORVALEN_SOURCE_DIR);
  return (repo / "tests" / "fixtures" / "mainframe").string() + "/";
}

// A main window on the headless toolkit, in a folder of its own, with a fake controller, a
// recording speaker and a fake clock.
class FrameHarness : public ::testing::Test {
 protected:
  // Options for a window on a screen of that size; makes the dispatcher and the folder.
  MainFrameOptions Prepare(ui::Size screen) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "mainframe.XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
    dispatcher_ = std::make_unique<ui::Dispatcher>(std::make_unique<ui::HeadlessBackend>(screen));
    driver_ = std::make_unique<ui::HeadlessDriver>(dispatcher_.get());
    MainFrameOptions options;
    options.ui_skin_folder = SkinFolder();
    options.render_skin_folder = dir_;
    options.program_folder = dir_;
    options.audio = std::make_unique<AudioCtrl>(nullptr);
    options.sound = Silent();
    options.operator_sound = std::make_unique<RecordingSound>(&sound_);
    // No modal box in a test: the texts are kept.
    options.error_box = [this](const std::string& text) { error_boxes_.push_back(text); };
    return options;
  }

  void TearDown() override {
    if (frame_) {
      if (frame_->GetHWND()) ui::DestroyWindow(frame_->GetHWND());
      driver_->Pump();
    }
    frame_.reset();
    driver_.reset();
    dispatcher_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void Message(int id, intptr_t data = 0) {
    frame_->PostUiMessage(id, data);
    driver_->Pump();
  }
  void Advance(int64_t ms) {
    // Timers fire every 50 ms: step so that each period is seen.
    for (int64_t done = 0; done < ms; done += 50) {
      clock_.AdvanceTimeMillis(std::min<int64_t>(50, ms - done));
      driver_->Pump();
    }
  }

  rtc::ScopedFakeClock clock_;
  std::string dir_;
  std::unique_ptr<ui::Dispatcher> dispatcher_;
  std::unique_ptr<ui::HeadlessDriver> driver_;
  FakeController controller_;
  SoundLog sound_;
  std::vector<std::string> error_boxes_;
  std::unique_ptr<MainFrame> frame_;
};

}  // namespace mainframe_test
