/*
 * Turns the robot's notify reports into scene changes. OnRobotNotify splits them by kind. A drive
 * report sets the drive state, the drive buttons and the status line, and a stop also releases the
 * drive lock. Device reports handle the charger, the hand camera and the explore camera. State and
 * locks go through DriveControl, shared scene changes through DriveScene, report-only changes
 * through ReportScene, and the explore calibration through ExploreGeometry. The hand camera's
 * state lives in the drive control as 0 (gone), 1 (joined) or 2 (holding the main place), and the
 * handlers read it back.
 */
#include "src/session/robotreports.h"

#include "rtc/base/logging.h"
#include "src/common/statuscodes.h"
#include "src/common/utilities.h"

namespace {

// Both tables are indexed directly. kDirectionTexts uses the action, so its entries follow the
// drive actions from DRIVE_STOP to DRIVE_BACKWARD. kGearTexts uses value1, and its entry 0 adds
// nothing.
const char* const kDirectionTexts[] = {"停止", "左转", "右转", "前进", "后退"};
const char* const kGearTexts[] = {"",          " 速度一档", " 速度二档",
                                  " 速度三档", " 速度四档", " 速度五档"};
constexpr char kObstacleText[] = "遇到障碍，停止移动";
constexpr int kChargerStatusCode = 152;

}  // namespace

RobotReports::RobotReports(DriveControl* drive, ExplorePointer* pointer, DriveScene* scene,
                           ReportScene* report_scene, ExploreGeometry* geometry)
    : drive_(drive),
      pointer_(pointer),
      scene_(scene),
      report_scene_(report_scene),
      geometry_(geometry) {}

// An action out of range gives an empty text. A stop never carries a gear. For any other action,
// value1 2 appends kGearTexts[2], while value1 0, or anything outside 0 to 5, leaves the direction
// text alone.
std::string RobotReports::MovementText(int action, int value1) {
  if (action < DRIVE_STOP || action > DRIVE_BACKWARD) return std::string();
  std::string text = kDirectionTexts[action];
  if (action != DRIVE_STOP && value1 >= 0 && value1 <= 5) text += kGearTexts[value1];
  return text;
}

void RobotReports::OnRobotNotify(const RobotCommand& report) {
  if (report.kind == DEVICE_VEHICLE)
    OnDriveReport(report);
  else
    OnDeviceReport(report);
}

void RobotReports::OnDriveReport(const RobotCommand& report) {
  LOG(LS_INFO) << "Receive Remote Robot drive notify " << DriveLogName(report.action)
               << " with param " << report.value1;
  if (report.action > DRIVE_BACKWARD) return;
  drive_->set_robot_drive_state(report.action);
  drive_->UpdateDriveButtons(report.action);
  std::string text;
  if (report.action == DRIVE_STOP) {
    // A stop with a non-zero value1 marks an obstacle: the warning text replaces the stop text and
    // the obstacle sound plays.
    if (report.value1 != 0) {
      text = kObstacleText;
      report_scene_->PlayObstacleSound();
    } else {
      text = MovementText(DRIVE_STOP, 0);
    }
    // A stop reported by the robot ends every drive lock.
    if (scene_->HasDrivePanel()) {
      // The lock is released only where a drive panel exists; without a panel the lock flag stays
      // as it was.
      if (!scene_->IsDrivePanelEnabled()) scene_->SetDrivePanelEnabled(true);
      drive_->set_drive_lock(false);
    }
  } else {
    text = MovementText(report.action, report.value1);
  }
  scene_->SetStatusText(text);
  // A plain stop clears itself; every other report stays until the next one.
  if (report.action == DRIVE_STOP && report.value1 == 0)
    report_scene_->StartStatusClear();
  else
    report_scene_->StopStatusClear();
}

void RobotReports::OnDeviceReport(const RobotCommand& report) {
  LOG(LS_INFO) << "Receive Remote Robot media notify about " << DeviceLogName(report.kind) << " on "
               << ActionLogName(report.action);
  // Kinds past DEVICE_BATTARY and actions past MEDIA_ACTIVE are dropped before the switch, so the
  // handlers below only see values inside those ranges.
  if (report.kind > DEVICE_BATTARY || report.action > MEDIA_ACTIVE) return;
  switch (report.kind) {
    case DEVICE_WIRECHARGER:
      if (report.action == MEDIA_JOIN) {
        // The robot cannot be driven while it stands on its charger.
        std::u16string text;
        StatusText(kChargerStatusCode, &text);
        scene_->SetStatusText(Utf16ToUtf8(text));
        if (scene_->HasDrivePanel()) {
          if (scene_->IsDrivePanelEnabled()) scene_->SetDrivePanelEnabled(false);
          drive_->set_drive_lock(true);
        }
      } else if (report.action == MEDIA_SEPARATE) {
        // Leaving the charger hands the panel back through EnableDrivePanel instead of clearing
        // the lock here.
        drive_->EnableDrivePanel(true, false);
      }
      break;
    case DEVICE_HANDCAPS:
      if (drive_->in_session()) OnHandCamera(report.action);
      break;
    case DEVICE_EXPLORECAPS:
      OnExploreCamera(report.action);
      break;
    default:
      break;
  }
}

void RobotReports::SetHandToggleImages(bool close_images) {
  scene_->SetButtonImages(ELEM_HAND_TOGGLE,
                          close_images ? "IMAGE_SIDE_HANDSTREAMCLOSE" : "IMAGE_SIDE_HANDSTREAM", 1,
                          2, 3, 4);
}

void RobotReports::OnHandCamera(int action) {
  switch (action) {
    case MEDIA_OPEN:
      // The hand camera's video takes the main place, placed as the layout places a main video:
      // the picture it was made with covers the whole scene.
      drive_->set_hand_state(2);
      // The robot's main video goes off screen first. PlaceMainVideo then reads hand state 2 and
      // gives the hand camera the main place.
      report_scene_->SetVideoOffscreen(ELEM_REMOTE_STREAM);
      report_scene_->PlaceMainVideo();
      SetHandToggleImages(true);
      report_scene_->HideLocalStream();
      report_scene_->HideExploreStream();
      scene_->SetElementEnabled(ELEM_LOCAL_TOGGLE, false);
      scene_->SetElementEnabled(ELEM_EXPLORE_TOGGLE, false);
      if (scene_->HasDrivePanel()) {
        if (scene_->IsDrivePanelEnabled()) scene_->SetDrivePanelEnabled(false);
        drive_->set_drive_lock(true);
      }
      break;
    case MEDIA_CLOSE:
      drive_->set_hand_state(1);
      report_scene_->SetVideoOffscreen(ELEM_HAND_STREAM);
      SetHandToggleImages(false);
      // Back where every layout puts it, below the caption and left-aligned when it is 4:3.
      report_scene_->PlaceMainVideo();
      if (scene_->IsLocalPanelShown()) report_scene_->ShowLocalStream();
      if (scene_->IsExplorePanelShown()) report_scene_->ShowExploreStream();
      scene_->SetElementEnabled(ELEM_LOCAL_TOGGLE, true);
      scene_->SetElementEnabled(ELEM_EXPLORE_TOGGLE, true);
      drive_->EnableDrivePanel(true, false);
      break;
    case MEDIA_JOIN:
      drive_->set_hand_state(1);
      // Without a side bar, the joined state is still recorded but no toggle is made. An existing
      // toggle only gets its open images back.
      if (!scene_->HasElement(ELEM_SIDE_BAR)) return;
      if (scene_->HasElement(ELEM_HAND_TOGGLE))
        SetHandToggleImages(false);
      else
        report_scene_->AddHandToggle();
      scene_->ReLayout();
      break;
    case MEDIA_SEPARATE:
      // A camera that goes while its picture has the main place is closed first, so that the
      // main video, the panels and the drive controls come back.
      if (drive_->hand_state() == 2) OnHandCamera(MEDIA_CLOSE);
      // This is set after the close, which sets the state to 1, so the camera ends marked as gone.
      drive_->set_hand_state(0);
      if (scene_->HasElement(ELEM_SIDE_BAR) &&
          scene_->HasElement(ELEM_HAND_TOGGLE))
        report_scene_->DestroyElement(ELEM_HAND_TOGGLE);
      break;
    default:
      break;
  }
}

void RobotReports::OnExploreCamera(int action) {
  switch (action) {
    case MEDIA_OPEN:
      if (!scene_->IsExplorePanelShown()) report_scene_->ShowExplorePanel();
      break;
    case MEDIA_CLOSE:
      if (scene_->IsExplorePanelShown()) scene_->StartExploreHide();
      break;
    case MEDIA_JOIN: {
      // The record belongs to the controller. A missing record turns the grid off, and with it new
      // drive cursors and click driving.
      const DistanceParams* params = geometry_->GetDistanceParams();
      if (!params) {
        pointer_->set_grid_valid(false);
        return;
      }
      // A valid record carries the explore camera's number as its version.
      if (!geometry_->LoadDistanceParams(params->version, params)) return;
      // Only a successful load turns the grid on; a failed load returns above and leaves the flag
      // as it was.
      pointer_->set_grid_valid(true);
      if (scene_->HasElement(ELEM_EXPLORE_PANEL)) {
        // The grid image is added only when the explore panel exists, and ReLayout then places it
        // over the explore video.
        report_scene_->AddExploreGrid();
        scene_->ReLayout();
      }
      break;
    }
    default:
      break;
  }
}
