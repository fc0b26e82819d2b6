// The update offer from question to installer: asks the operator about a newer version, hides
// the main window behind the download window while the installer arrives, checks its digest and
// reports the result to the controller, and starts the installer once the server has the report
// (or shows the error for five seconds and returns to the robot list).
//
// Runs on the user-interface thread: the main window makes it once its toolkit window exists and
// routes the offer, the server's echo and the error timer to it. Time is rtc::TimeMillis.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/window.h"
#include "rtc/base/sequence_checker.h"
#include "src/conductor/mainframe_interfaces.h"
#include "src/serverlink/serverlink_records.h"
#include "src/windows/upgradewnd.h"

class UpdateFlow final : public UpdateResultReceiver {
 public:
  static constexpr int kUpdateErrorMs = 5000;
  static constexpr uint32_t kErrorTimer = 3103;

  // The main window's screens the flow switches to.
  struct Screens {
    std::function<void()> hide_for_download;
    std::function<void()> show_robot_list;
    // The login screen, then the main window's close.
    std::function<void()> close_program;
  };
  // What reaches the operator and the PC; each empty one is the real one.
  struct Hooks {
    // The operator's choice on an offer: 0 accepted, anything else refused.
    std::function<int(const std::string& description)> ask;
    // Starts the installer in `folder`; false when it could not be started.
    std::function<bool(const std::string& folder)> launch;
    // The pause before the installer starts, so that the server has the report.
    std::function<void()> wait_before_launch;
  };

  // Makes the download window. `controller` may be null.
  UpdateFlow(ui::WindowHandle window, MainFrameObserver* controller, std::string program_folder,
             UpgradeWnd::Downloader downloader, Screens screens, Hooks hooks);
  ~UpdateFlow();

  // A copy of the controller's offer.
  void OnUpdateAvailable(const UpdateContext& offer);
  // The download window's result: 0 when the installer arrived whole, else the download error.
  void OnUpdateResult(int result) override;
  // The server's echo of the report: 0 starts the verified installer.
  void OnUpdateLaunch(int value);
  void OnErrorTimer();

  UpgradeWnd* window() const { return upgrade_.get(); }
  const UpdateContext& offer() const { return update_offer_; }

 private:
  int AskUpdate(const std::string& description);
  bool LaunchInstaller(const std::string& folder);

  rtc::SequenceChecker ui_thread_;
  ui::WindowHandle window_;
  MainFrameObserver* controller_;
  std::string program_folder_;
  Screens screens_;
  Hooks hooks_;
  std::unique_ptr<UpgradeWnd> upgrade_;
  UpdateContext update_offer_;
  bool update_offer_shown_ = false;
  int64_t update_error_tick_ = 0;
};
