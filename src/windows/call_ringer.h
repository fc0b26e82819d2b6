// The ringing while a robot is knocked at: the call button starts it (the waiting animation, the
// ring sound at a volume that rises every five seconds, the knock to the controller), the robot's
// answer or thirty seconds end it, and a refusal or the time-out shows a tip for three seconds.
//
// Runs on the user-interface thread: the main window makes it once its toolkit window exists and
// routes the knock answers and the ringer's two timers to it. Time is rtc::TimeMillis.
#pragma once

#include <cstdint>

#include "platform/ui/paintmanager.h"
#include "platform/ui/window.h"
#include "rtc/base/sequence_checker.h"
#include "src/conductor/mainframe_interfaces.h"
#include "src/ui_assets/operator_sound.h"
#include "src/windows/robot_list_view.h"

class CallRinger {
 public:
  static constexpr int kRingLimitMs = 30000;
  static constexpr int kKnockTipMs = 3000;
  static constexpr uint32_t kRingTimer = 3101;
  static constexpr uint32_t kKnockTipTimer = 3102;

  // `window` and `paint` are the main window's; `controller` may be null.
  CallRinger(ui::WindowHandle window, ui::PaintManager* paint, RobotListView* list,
             OperatorSound* sound, MainFrameObserver* controller);

  // Starts ringing and knocks at the robot.
  void StartCall(int robot_id);
  // The robot's answer to the knock: 1 accepts.
  void OnKnockAnswer(int accept);
  void OnRingTimer();
  void OnKnockTipTimer();

  // The ring's volume step (2 to 7).
  int volume_level() const { return volume_level_; }

 private:
  void ShowKnockTip(const char* text);
  void Show(ui::Control* control, bool show);

  rtc::SequenceChecker ui_thread_;
  ui::WindowHandle window_;
  RobotListView* list_;
  OperatorSound* sound_;
  MainFrameObserver* controller_;
  ui::Control* wait_bkg_;
  ui::Control* knock_bk_;
  ui::Control* knock_tip_;
  int volume_level_ = 5;
  int64_t ring_start_tick_ = 0;
  bool ring_started_ = false;
  int64_t knock_tip_tick_ = 0;
  int called_robot_id_ = 0;
};
