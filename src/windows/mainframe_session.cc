/*
 * Adapts the main window to the interfaces its session components call: scene queries and edits,
 * the report scene's stream and timer work, robot commands, explore geometry and PC audio. Each
 * method looks up an element on the frame or forwards to it. A lookup by element id that finds
 * nothing makes the call do nothing or return false. Calls meant for the controller go through the
 * frame's observer and are dropped while none is registered. The constructor wires the owned
 * components to this object and to each other, so they reach the window only through it.
 */
#include "src/windows/mainframe_session.h"

#include "rtc/base/messagequeue.h"
#include "src/render/button_element.h"
#include "src/render/image_element.h"
#include "src/render/render_element.h"
#include "src/session/video_stream_element.h"
#include "src/windows/mainframe.h"

namespace {

// The controller's message that switches the robot's voice locating; its data is the new flag.
constexpr int THREAD_MESSAGE_VOICE_LOCATE = 4072;

}  // namespace

// Members are built in declaration order, so drive_ exists before pointer_ and reports_ are given
// its address, and pointer_ exists before reports_.
SessionControls::SessionControls(MainFrame* frame)
    : frame_(frame),
      drive_(this, nullptr),
      volume_(this, this),
      pointer_(&drive_, this),
      reports_(&drive_, &pointer_, this, this, this) {
  // The bar is handed to drive_ only here, after volume_ has been constructed.
  drive_.SetVolumeBar(&volume_);
}

// DriveScene.

bool SessionControls::HasDrivePanel() const {
  return HasElement(ELEM_DRIVE_PANEL);
}

bool SessionControls::IsDrivePanelEnabled() const {
  RenderElement* panel = frame_->SceneElement(ELEM_DRIVE_PANEL);
  return panel && panel->IsEnabled();
}

void SessionControls::SetDrivePanelEnabled(bool enabled) {
  RenderElement* panel = frame_->SceneElement(ELEM_DRIVE_PANEL);
  // Without a drive panel the buttons are left as they are.
  if (!panel) return;
  if (enabled) {
    panel->Enable();
  } else {
    panel->Disable();
  }
  // The buttons follow their panel.
  for (uint16_t id : {ELEM_DRIVE_AHEAD, ELEM_DRIVE_LEFT, ELEM_DRIVE_RIGHT, ELEM_DRIVE_STOP}) {
    // Each button is looked up on its own, so a missing one is skipped and the rest still follow
    // the panel.
    SetElementEnabled(id, enabled);
  }
}

void SessionControls::EnableStopButton() {
  SetElementEnabled(ELEM_DRIVE_STOP, true);
}

bool SessionControls::IsButtonChecked(int id) const {
  // The cast gives null for an element that exists but is not a button, and such an element then
  // reads as unchecked.
  auto* button = dynamic_cast<ButtonElement*>(frame_->SceneElement(static_cast<uint16_t>(id)));
  return button && button->IsChecked();
}

void SessionControls::SetButtonChecked(int id, bool checked) {
  auto* button = dynamic_cast<ButtonElement*>(frame_->SceneElement(static_cast<uint16_t>(id)));
  // Returning when the state already matches means Check or Uncheck run only on a real change.
  if (!button || button->IsChecked() == checked) return;
  if (checked) {
    button->Check();
  } else {
    button->Uncheck();
  }
}

void SessionControls::SetStatusText(const std::string& text) {
  frame_->SetStatusText(text);
}

bool SessionControls::HasElement(int id) const {
  return frame_->SceneElement(static_cast<uint16_t>(id)) != nullptr;
}

void SessionControls::SetElementEnabled(int id, bool enabled) {
  RenderElement* element = frame_->SceneElement(static_cast<uint16_t>(id));
  if (!element) return;
  if (enabled) {
    element->Enable();
  } else {
    element->Disable();
  }
}

void SessionControls::SetButtonImages(int id, const std::string& image, int normal, int hover,
                                      int pressed, int disabled) {
  frame_->SetButtonImages(static_cast<uint16_t>(id), image.c_str(), static_cast<unsigned>(normal),
                          static_cast<unsigned>(hover), static_cast<unsigned>(pressed),
                          static_cast<unsigned>(disabled));
}

void SessionControls::ReLayout() {
  frame_->ReLayoutStreamWindow();
}

void SessionControls::PostClose() {
  // The close request reaches the window as a WM_CLOSE message instead of a direct call on the
  // frame.
  ui::PostMessage(frame_->GetHWND(), ui::WM_CLOSE);
}

void SessionControls::ToggleStats() {
  frame_->ToggleStats();
}

bool SessionControls::IsFullScreen() const {
  return frame_->full_screen();
}

void SessionControls::SetFullScreen(bool on) {
  frame_->SetFullScreen(on);
}

bool SessionControls::IsExplorePanelShown() const {
  return frame_->explore_panel_shown_;
}

void SessionControls::StartExploreHide() {
  frame_->StartExploreHide();
}

bool SessionControls::IsLocalPanelShown() const {
  return frame_->local_panel_shown_;
}

void SessionControls::ShowLocalPanel() {
  // The shown flag is set before the stream is shown, so code run by ShowLocalStream already sees
  // the panel as shown.
  frame_->local_panel_shown_ = true;
  frame_->ShowLocalStream();
}

void SessionControls::StartLocalHide() {
  frame_->StartLocalHide();
}

void SessionControls::PostMinimise() {
  // Minimising is requested from the window with a WM_SYSCOMMAND message carrying SC_MINIMIZE, not
  // through a frame method.
  ui::SendMessage(frame_->GetHWND(), ui::WM_SYSCOMMAND, ui::SC_MINIMIZE);
}

void SessionControls::HangUp() {
  frame_->HangUp();
}

void SessionControls::SwapStreams() {
  frame_->SwapStreams();
}

bool SessionControls::LocalVideoHasTrack() const {
  VideoStreamElement* local = frame_->VideoElement(ELEM_LOCAL_STREAM);
  return local && local->track();
}

int SessionControls::CameraCount() const {
  return frame_->camera_count_;
}

void SessionControls::ShowVolumeBar(bool show) {
  frame_->ShowVolumeBar(show);
}

void SessionControls::StartVolumeBarTimer() {
  // The period comes from VolumeBar, so changing its kTimerPeriodMs changes this timer too.
  frame_->SetTimer(TIMER_VOLUME_BAR, VolumeBar::kTimerPeriodMs);
}

void SessionControls::StopVolumeBarTimer() {
  frame_->KillTimer(TIMER_VOLUME_BAR);
}

// ReportScene.

void SessionControls::StartStatusClear() {
  // The status line is cleared on the frame's TIMER_CLEAR_STATUS timer, set to 500 ms, until
  // StopStatusClear kills it.
  frame_->SetTimer(TIMER_CLEAR_STATUS, 500);
}

void SessionControls::StopStatusClear() {
  frame_->KillTimer(TIMER_CLEAR_STATUS);
}

void SessionControls::PlayObstacleSound() {
  // The current sound is stopped first, so each obstacle report starts the clip afresh.
  frame_->StopSound();
  frame_->PlaySound("/skins/du.mp3");
}

void SessionControls::SetVideoOffscreen(int id) {
  // The element is moved to kOffscreenRect, not destroyed, so it can be placed again later.
  frame_->Place(static_cast<uint16_t>(id), kOffscreenRect);
}

void SessionControls::PlaceMainVideo() {
  frame_->PlaceMainVideo();
}

void SessionControls::AddHandToggle() {
  RenderElement* bar = frame_->SceneElement(ELEM_SIDE_BAR);
  // Nothing is added without a side bar, and a second call finds the existing toggle and returns,
  // so there is at most one.
  if (!bar || frame_->SceneElement(ELEM_HAND_TOGGLE)) return;
  // Positions are multiplied by the screen scale. With s = 2 the button sits at x 4 and y 580 when
  // voice locating is available (484 otherwise), and it is 96 by 96.
  const int s = frame_->curscrscale_;
  auto* button = new ButtonElement(ELEM_HAND_TOGGLE);
  button->Create(bar, 2 * s, (frame_->voice_locate_available_ ? 290 : 242) * s, 48 * s, 48 * s,
                 true);
  frame_->SetButtonImages(ELEM_HAND_TOGGLE, "IMAGE_SIDE_HANDSTREAM", 1, 2, 3, 4);
}

void SessionControls::DestroyElement(int id) {
  RenderElement* element = frame_->SceneElement(static_cast<uint16_t>(id));
  // The frame's root element is refused, so only elements below it can be destroyed and freed
  // here.
  if (!element || element == frame_->root()) return;
  element->Destroy();
  delete element;
}

void SessionControls::ShowLocalStream() {
  frame_->ShowLocalStream();
}

void SessionControls::HideLocalStream() {
  frame_->HideLocalStream();
}

void SessionControls::ShowExploreStream() {
  frame_->ShowExploreStream();
}

void SessionControls::HideExploreStream() {
  frame_->HideExploreStream();
}

void SessionControls::ShowExplorePanel() {
  // As in ShowLocalPanel, the flag is set before the stream is shown.
  frame_->explore_panel_shown_ = true;
  frame_->ShowExploreStream();
}

void SessionControls::AddExploreGrid() {
  RenderElement* panel = frame_->SceneElement(ELEM_EXPLORE_PANEL);
  // A grid that is there already is kept: a second one would cover the first.
  if (!panel || frame_->SceneElement(ELEM_EXPLORE_GRID)) return;
  auto* grid = new ImageElement(ELEM_EXPLORE_GRID);
  // The grid is 320 by 240 at offset (1, 1) inside the explore panel. It is not scaled and starts
  // disabled.
  grid->Create(panel, 1, 1, 320, 240, true);
  grid->SetImage(frame_->SceneImage("IMAGE_EXPLORESTREAM_GRID", 0), 20, 0, 0, 0, 0);
  grid->Disable();
}

// RobotCommandSink.

void SessionControls::SendRobotCommand(const RobotCommand& command) {
  // With no observer registered the command is dropped. OnFunctionKey and SwitchCamera do the
  // same.
  if (frame_->observer_) frame_->observer_->SendRobotCommand(command);
}

void SessionControls::OnFunctionKey(int code) {
  if (frame_->observer_) frame_->observer_->OnFunctionKey(code);
}

void SessionControls::SwitchCamera() {
  if (frame_->observer_) frame_->observer_->SwitchCamera();
}

void SessionControls::SetVoiceLocate(bool on) {
  // The frame's flag changes even with no controller, so the window's own state follows the
  // request either way.
  frame_->voice_locate_on_ = on;
  if (frame_->observer_) {
    // The controller receives the new flag as 1 or 0 in an int message under
    // THREAD_MESSAGE_VOICE_LOCATE.
    frame_->observer_->PostControllerMessage(THREAD_MESSAGE_VOICE_LOCATE, 0,
                                             new rtc::TypedMessageData<int>(on ? 1 : 0), true);
  }
}

// ExploreGeometry.

const DistanceParams* SessionControls::GetDistanceParams() {
  // Null when no controller is registered; otherwise whatever the controller returns, which may
  // also be null.
  return frame_->observer_ ? frame_->observer_->GetDistanceParams() : nullptr;
}

bool SessionControls::LoadDistanceParams(int kind, const DistanceParams* params) {
  // Loading and click-to-move are free functions, so these two calls need neither the frame nor a
  // controller.
  return load_explore_distance_params(kind, params);
}

bool SessionControls::ClickToMove(int x, int y, int shown_width, int shown_height, int16_t* angle,
                                  int16_t* distance) {
  return click_to_move(x, y, shown_width, shown_height, angle, distance);
}

// PcAudio.

int SessionControls::GetVolume(int device) {
  return frame_->audio_->GetVolume(device);
}

bool SessionControls::GetMute(int device) {
  // The audio control's mute value becomes a bool, and any nonzero value reads as muted.
  return frame_->audio_->GetMute(device) != 0;
}

void SessionControls::SetMute(int device, bool mute) {
  frame_->audio_->SetMute(device, mute ? 1 : 0);
}

void SessionControls::SetVolume(int device, int percent) {
  // The speaker goes through the frame's SetSpeakerVolume; every other device is set on the audio
  // control directly.
  if (device == kSpeaker) {
    frame_->SetSpeakerVolume(percent);
  } else {
    frame_->audio_->SetVolume(device, percent);
  }
}
