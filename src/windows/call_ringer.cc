#include "src/windows/call_ringer.h"

#include "rtc/base/messagequeue.h"
#include "rtc/base/timeutils.h"

namespace {

constexpr int kAnimPeriodMs = 50;
// Message data of the knock request: the robot's user id.
using KnockData = rtc::TypedMessageData<int>;
constexpr int THREAD_MESSAGE_KNOCK = 4071;

}  // namespace

CallRinger::CallRinger(ui::WindowHandle window, ui::PaintManager* paint, RobotListView* list,
                       OperatorSound* sound, MainFrameObserver* controller)
    : window_(window),
      list_(list),
      sound_(sound),
      controller_(controller),
      wait_bkg_(paint->FindControl("waitBkg")),
      knock_bk_(paint->FindControl("knockBk")),
      knock_tip_(paint->FindControl("knockTip")) {}

void CallRinger::Show(ui::Control* control, bool show) {
  if (control) control->SetVisible(show);
}

void CallRinger::StartCall(int robot_id) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  list_->StartWaiting();
  volume_level_ = 2;
  sound_->SetSpeakerVolume(20);
  sound_->Play("/skins/ringbell.mp3");
  ui::SetTimer(window_, kRingTimer, kAnimPeriodMs);
  ring_start_tick_ = rtc::TimeMillis();
  ring_started_ = true;
  called_robot_id_ = robot_id;
  if (controller_) {
    controller_->PostControllerMessage(THREAD_MESSAGE_KNOCK, 0, new KnockData(robot_id), true);
  }
}

void CallRinger::ShowKnockTip(const char* text) {
  Show(wait_bkg_, true);
  Show(knock_bk_, true);
  Show(knock_tip_, true);
  if (knock_tip_) knock_tip_->SetText(text);
  knock_tip_tick_ = rtc::TimeMillis();
  ui::SetTimer(window_, kKnockTipTimer, kAnimPeriodMs);
}

void CallRinger::OnKnockTipTimer() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (rtc::TimeMillis() - knock_tip_tick_ <= kKnockTipMs) return;
  ui::KillTimer(window_, kKnockTipTimer);
  Show(wait_bkg_, false);
  Show(knock_bk_, false);
  Show(knock_tip_, false);
}

void CallRinger::OnRingTimer() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  const int64_t elapsed = rtc::TimeMillis() - ring_start_tick_;
  if (elapsed < kRingLimitMs) {
    volume_level_ = static_cast<int>(elapsed / 5000) + 2;
    sound_->SetSpeakerVolume(volume_level_ * 10);
    return;
  }
  ui::KillTimer(window_, kRingTimer);
  ring_started_ = false;
  list_->StopWaiting();
  volume_level_ = 7;
  sound_->SetSpeakerVolume(75);
  sound_->Stop();
  ShowKnockTip("连接失败，对方应答超时!");
}

void CallRinger::OnKnockAnswer(int accept) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  // Only an answer to the ring that runs now counts: one after the ring ended (by time-out or by
  // an earlier answer) is late and must not call the robot.
  if (!ring_started_ || rtc::TimeMillis() - ring_start_tick_ > kRingLimitMs) return;
  ring_started_ = false;
  ui::KillTimer(window_, kRingTimer);
  volume_level_ = 7;
  sound_->SetSpeakerVolume(75);
  sound_->Stop();
  if (accept == 1 && called_robot_id_ != 0 && controller_ &&
      controller_->CallRobot(called_robot_id_)) {
    list_->SetEnabled(false);
    return;
  }
  // Refused, or accepted but the call does not go out (the controller has said why): nothing is
  // left to wait for.
  list_->StopWaiting();
  if (accept != 1) ShowKnockTip("连接失败，对方拒绝通话!");
}
