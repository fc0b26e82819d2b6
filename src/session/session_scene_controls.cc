// The session scene's controls: the scene changes that the drive controls and the robot's reports
// ask for, the session's keys, element events and messages, and the links to the controller and
// the PC's audio.
#include "src/session/session_scene.h"

#include <utility>

#include "rtc/base/logging.h"
#include "rtc/base/messagequeue.h"
#include "src/render/button_element.h"
#include "src/render/image_element.h"
#include "src/render/render_element.h"
#include "src/render/text_element.h"
#include "src/session/video_stream_element.h"

namespace {

// The controller's message that switches the robot's voice locating; its data is the new flag.
constexpr int THREAD_MESSAGE_VOICE_LOCATE = 4072;

}  // namespace

// DriveScene.

bool SessionScene::HasDrivePanel() const {
  // False whenever the drive panel is not in the scene right now, for example before Build or
  // after the element has been destroyed.
  return HasElement(ELEM_DRIVE_PANEL);
}

bool SessionScene::IsDrivePanelEnabled() const {
  // A missing panel counts as disabled.
  RenderElement* panel = SceneElement(ELEM_DRIVE_PANEL);
  return panel && panel->IsEnabled();
}

void SessionScene::SetDrivePanelEnabled(bool enabled) {
  RenderElement* panel = SceneElement(ELEM_DRIVE_PANEL);
  if (!panel) return;
  if (enabled) {
    panel->Enable();
  } else {
    panel->Disable();
  }
  // The buttons follow their panel.
  for (uint16_t id : {ELEM_DRIVE_AHEAD, ELEM_DRIVE_LEFT, ELEM_DRIVE_RIGHT, ELEM_DRIVE_STOP}) {
    SetElementEnabled(id, enabled);
  }
}

void SessionScene::EnableStopButton() {
  // Only the stop button is enabled. The panel and the other drive buttons keep whatever state
  // they had.
  SetElementEnabled(ELEM_DRIVE_STOP, true);
}

bool SessionScene::IsButtonChecked(int id) const {
  // The dynamic_cast yields null for a missing element or one that is not a ButtonElement, and
  // either case reads as unchecked.
  auto* button = dynamic_cast<ButtonElement*>(SceneElement(static_cast<uint16_t>(id)));
  return button && button->IsChecked();
}

void SessionScene::SetButtonChecked(int id, bool checked) {
  auto* button = dynamic_cast<ButtonElement*>(SceneElement(static_cast<uint16_t>(id)));
  // Non-buttons are ignored. Check or Uncheck is called only when the state actually changes.
  if (!button || button->IsChecked() == checked) return;
  if (checked) {
    button->Check();
  } else {
    button->Uncheck();
  }
}

bool SessionScene::HasElement(int id) const {
  return SceneElement(static_cast<uint16_t>(id)) != nullptr;
}

void SessionScene::SetElementEnabled(int id, bool enabled) {
  RenderElement* element = SceneElement(static_cast<uint16_t>(id));
  if (!element) return;
  if (enabled) {
    element->Enable();
  } else {
    element->Disable();
  }
}

void SessionScene::PostClose() {
  // Posted, not sent, so the close is handled after this call and its caller have returned.
  ui::PostMessage(handle_, ui::WM_CLOSE);
}

bool SessionScene::IsFullScreen() const {
  return render_->full_screen();
}

void SessionScene::ShowLocalPanel() {
  local_panel_shown_ = true;
  ShowLocalStream();
}

void SessionScene::PostMinimise() {
  // Sent, unlike the close, so the window is minimised before this returns.
  ui::SendMessage(handle_, ui::WM_SYSCOMMAND, ui::SC_MINIMIZE);
}

void SessionScene::HangUp() {
  window_->HangUp();
}

bool SessionScene::LocalVideoHasTrack() const {
  VideoStreamElement* local = VideoElement(ELEM_LOCAL_STREAM);
  // False both when the local video element is absent and when it has no track attached.
  return local && local->track();
}

void SessionScene::StartVolumeBarTimer() {
  SetTimer(kVolumeBarTimer, VolumeBar::kTimerPeriodMs);
}

void SessionScene::StopVolumeBarTimer() {
  KillTimer(kVolumeBarTimer);
}

// ReportScene.

void SessionScene::StartStatusClear() {
  // kClearStatusTimer runs every 500 ms on the main window until StopStatusClear kills it.
  SetTimer(kClearStatusTimer, 500);
}

void SessionScene::StopStatusClear() {
  KillTimer(kClearStatusTimer);
}

void SessionScene::PlayObstacleSound() {
  // Any sound already playing is stopped first, so the obstacle sound starts from its beginning.
  sound_->Stop();
  sound_->Play("/skins/du.mp3");
}

void SessionScene::SetVideoOffscreen(int id) {
  // The element is moved to kOffscreenRect rather than destroyed, so it stays in the scene and can
  // be placed again.
  Place(static_cast<uint16_t>(id), kOffscreenRect);
}

void SessionScene::AddHandToggle() {
  RenderElement* bar = SceneElement(ELEM_SIDE_BAR);
  // The side bar is the toggle's parent. When a toggle already exists this returns, so repeated
  // calls add at most one.
  if (!bar || SceneElement(ELEM_HAND_TOGGLE)) return;
  const int s = curscrscale_;
  auto* button = new ButtonElement(ELEM_HAND_TOGGLE);
  // Positions are in units multiplied by curscrscale_. At scale 2 with voice locating available,
  // the button sits at y 580 and is 96 by 96; without voice locating it sits at y 484. The spot is
  // fixed when the button is created.
  button->Create(bar, 2 * s, (voice_locate_available_ ? 290 : 242) * s, 48 * s, 48 * s,
                 true);
  SetButtonImages(ELEM_HAND_TOGGLE, "IMAGE_SIDE_HANDSTREAM", 1, 2, 3, 4);
}

void SessionScene::DestroyElement(int id) {
  RenderElement* element = SceneElement(static_cast<uint16_t>(id));
  // The root belongs to the render window and is never destroyed here. Any other element is
  // destroyed and freed, so pointers to it held elsewhere become invalid.
  if (!element || element == root()) return;
  element->Destroy();
  delete element;
}

void SessionScene::ShowExplorePanel() {
  explore_panel_shown_ = true;
  ShowExploreStream();
}

void SessionScene::AddExploreGrid() {
  RenderElement* panel = SceneElement(ELEM_EXPLORE_PANEL);
  // A grid that is there already is kept: a second one would cover the first.
  if (!panel || SceneElement(ELEM_EXPLORE_GRID)) return;
  auto* grid = new ImageElement(ELEM_EXPLORE_GRID);
  // The grid is 320 by 240 at (1,1) inside the explore panel and is not multiplied by
  // curscrscale_.
  grid->Create(panel, 1, 1, 320, 240, true);
  grid->SetImage(SceneImage("IMAGE_EXPLORESTREAM_GRID", 0), 20, 0, 0, 0, 0);
  grid->Disable();
}

// The session screen.

void SessionScene::Show() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  // Start runs only when no engine exists, so a repeated Show keeps the scene already built.
  if (!render_->has_engine()) Start();
  ReLayoutStreamWindow();
  SetStatusText(std::string());
  // What the PC has now, not what was last read (the desktop may have changed it while the robot
  // was called): read without waiting here, taken when it comes back.
  pc_read_ = audio_->ReadNow();
  awaiting_pc_read_ = true;
}

void SessionScene::OnPcSound(uint64_t read) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  // Outside a session or without an engine, the report is ignored entirely.
  if (!InSession() || !render_->has_engine()) return;
  // The bar takes the PC's state on every report, even one that does not finish the start.
  volume_.TakePc();
  // Only the first matching report after Show applies the mute and volume. If Show got read 7, a
  // report for read 6 only refreshes the bar, while read 7 or 8 ends the wait.
  if (!awaiting_pc_read_ || read < pc_read_) return;
  awaiting_pc_read_ = false;
  // The session keeps the microphone's mute as the PC has it, and the speaker at the bar's level.
  audio_->SetMute(PcAudio::kMicrophone, volume_.mic_on() ? 0 : 1);
  // The bar's level is multiplied by ten to give the speaker's percent; a level of 6 gives 60.
  sound_->SetSpeakerVolume(volume_.level() * 10);
}

void SessionScene::SetStatusText(const std::string& text) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  // Outside a session only the stored line is cleared, and the element is not touched.
  if (!InSession()) {
    status_line_.clear();
    return;
  }
  status_line_ = text;
  // The text is stored even when there is no text element to show it.
  if (auto* element = dynamic_cast<TextElement*>(SceneElement(ELEM_STATUS_TEXT))) {
    element->SetText(status_line_);
  }
}

void SessionScene::ClearStatusTextIf(const std::string& text) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  // Clears only if the line still holds this text, so a newer message set in the meantime stays.
  if (status_line_ == text) SetStatusText(std::string());
}

void SessionScene::SetRobotName(const std::string& name) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  auto* element = dynamic_cast<TextElement*>(SceneElement(ELEM_ROBOT_NAME));
  // Without the name element the name is not stored, and robot_name() keeps its old value.
  if (!element) return;
  robot_name_ = name;
  element->SetText(robot_name_);
}

void SessionScene::OnVoiceLocate(bool on) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  voice_locate_on_ = on;
  drive_.set_voice_locate_on(voice_locate_on_);
  // Re-laid out so the scene follows the new voice-locating state.
  ReLayoutStreamWindow();
}

// The session's keys and the scene's element events.

bool SessionScene::OnKeyDown(uint32_t key) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  return drive_.OnKeyDown(key);
}

void SessionScene::OnElementClick(uint16_t id, const ElementPoint& point) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  LOG(LS_INFO) << "On Button Click " << id;
  // Clicks on the explore video go to the pointer with the current scale; every other id goes to
  // the drive controls.
  if (id == ELEM_EXPLORE_STREAM) {
    pointer_.set_scale(curscrscale_);
    pointer_.OnExploreClick(true, point.x, point.y);
    return;
  }
  drive_.OnElementClick(id);
}

void SessionScene::OnElementMouseMove(uint16_t id) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  pointer_.OnElementMouseMove(id);
}

void SessionScene::OnElementMouseLeave(uint16_t id) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  pointer_.OnElementMouseLeave(id);
}

void SessionScene::OnRobotNotify(const RobotCommand& report) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  reports_.OnRobotNotify(report);
}

// The controller.

SessionControllerLink::SessionControllerLink(MainFrameObserver* controller,
                                             std::function<void(bool)> on_voice_locate)
    : controller_(controller), on_voice_locate_(std::move(on_voice_locate)) {}

void SessionControllerLink::SendRobotCommand(const RobotCommand& command) {
  // With a null controller, commands are dropped.
  if (controller_) controller_->SendRobotCommand(command);
}

void SessionControllerLink::OnFunctionKey(int code) {
  if (controller_) controller_->OnFunctionKey(code);
}

void SessionControllerLink::SwitchCamera() {
  if (controller_) controller_->SwitchCamera();
}

void SessionControllerLink::SetVoiceLocate(bool on) {
  // The callback runs first, with or without a controller. The controller then receives the new
  // flag as 1 or 0.
  if (on_voice_locate_) on_voice_locate_(on);
  if (controller_) {
    controller_->PostControllerMessage(THREAD_MESSAGE_VOICE_LOCATE, 0,
                                       new rtc::TypedMessageData<int>(on ? 1 : 0), true);
  }
}

const DistanceParams* SessionControllerLink::GetDistanceParams() {
  return controller_ ? controller_->GetDistanceParams() : nullptr;
}

bool SessionControllerLink::LoadDistanceParams(int kind, const DistanceParams* params) {
  // Calibration and click-to-move use free functions, not the controller, so they also work when
  // the controller is null.
  return load_explore_distance_params(kind, params);
}

bool SessionControllerLink::ClickToMove(int x, int y, int shown_width, int shown_height,
                                        int16_t* angle, int16_t* distance) {
  return click_to_move(x, y, shown_width, shown_height, angle, distance);
}

// The PC's audio.

int SessionPcAudio::GetVolume(int device) {
  return audio_->GetVolume(device);
}

bool SessionPcAudio::GetMute(int device) {
  // Any nonzero mute value reads as muted.
  return audio_->GetMute(device) != 0;
}

void SessionPcAudio::SetMute(int device, bool mute) {
  audio_->SetMute(device, mute ? 1 : 0);
}

void SessionPcAudio::StepVolume(int device, int steps) { audio_->StepVolume(device, steps); }

// The read's number is discarded here, unlike in Show.
void SessionPcAudio::ReadAgain() { audio_->ReadNow(); }

void SessionPcAudio::SetVolume(int device, int percent) {
  // The speaker's volume goes through the operator's sound; any other device goes to the PC's
  // sound control.
  if (device == kSpeaker) {
    sound_->SetSpeakerVolume(percent);
  } else {
    audio_->SetVolume(device, percent);
  }
}
