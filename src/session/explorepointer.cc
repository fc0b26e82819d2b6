#include "src/session/explorepointer.h"

#include "rtc/base/logging.h"

ExplorePointer::ExplorePointer(DriveControl* drive, ExploreGeometry* geometry)
    : drive_(drive), geometry_(geometry) {}

void ExplorePointer::OnElementMouseMove(int id) {
  // A set flag stays set: once the pointer has left the video during a lock, the cursor returns
  // only after the lock ends.
  if (id == ELEM_EXPLORE_STREAM && !drive_->drive_lock() && grid_valid_)
    drive_cursor_on_ = true;
}

void ExplorePointer::OnElementMouseLeave(int id) {
  if (id == ELEM_EXPLORE_STREAM) drive_cursor_on_ = false;
}

void ExplorePointer::EndSession() {
  grid_valid_ = false;
  drive_cursor_on_ = false;
}

bool ExplorePointer::OnExploreClick(bool has_point, int32_t x, int32_t y) {
  if (!has_point || drive_->drive_lock() || !grid_valid_) return false;
  // The point and the shown size are 16-bit values on the way to the geometry.
  const int16_t px = static_cast<int16_t>(x);
  const int16_t py = static_cast<int16_t>(y);
  const int16_t w = static_cast<int16_t>(kShownWidth * scale_);
  const int16_t h = static_cast<int16_t>(kShownHeight * scale_);
  if (px < 0 || px > w || py < 0 || py > h) return false;
  int16_t angle = 0;
  int16_t distance = 0;
  if (!geometry_->ClickToMove(px, py, w, h, &angle, &distance)) return false;
  int type;
  int value;
  if (angle >= 1 && angle <= 90) {
    type = DRIVE_MOVELEFT;
    value = angle;
  } else if (angle >= -90 && angle <= 0) {
    type = DRIVE_MOVERIGHT;
    value = -angle;
  } else if (angle >= 270 && angle <= 360) {
    type = DRIVE_MOVERIGHT;
    value = 360 - angle;
  } else {
    return false;
  }
  if (distance < 3 && value >= -2 && value <= 2) {
    LOG(LS_INFO) << "Move distance too small,and disacrd";
    return false;
  }
  // The distance travels unsigned: a point nearer than the calibration's reference would ask
  // for a drive of tens of metres.
  if (distance < 0) {
    LOG(LS_WARNING) << "Move distance " << distance << " below zero, discarded";
    return false;
  }
  const bool sent = drive_->SendDriveCommand(type, value, distance);
  // The robot is on its way: only a stop may follow until it reports that it stopped. The
  // command gate lets a move by angle through whenever a controller is there and no lock is
  // set, so the panel is locked whatever it answered.
  drive_->EnableDrivePanel(false, true);
  return sent;
}
