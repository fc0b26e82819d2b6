// The explore video as a driving surface: once the explore camera's calibration is loaded, the
// pointer over the explore video shows the drive cursor and a click on a floor point turns the
// robot by an angle and drives it a distance toward the point. Runs on the user-interface thread.
#pragma once

#include <cstdint>

#include "src/conductor/robotcommand.h"
#include "src/session/drivecontrol.h"

// The explore camera's calibration and its click geometry: the controller's record and the
// process-wide geometry (load_explore_distance_params, click_to_move), seen through the window.
class ExploreGeometry {
 public:
  virtual ~ExploreGeometry() = default;
  // The controller's record of the explore camera, or null; owned by the controller.
  virtual const DistanceParams* GetDistanceParams() = 0;
  virtual bool LoadDistanceParams(int kind, const DistanceParams* params) = 0;
  virtual bool ClickToMove(int x, int y, int shown_width, int shown_height, int16_t* angle,
                           int16_t* distance) = 0;
};

class ExplorePointer {
 public:
  // The explore picture's size at scale 1.
  static constexpr int kShownWidth = 320;
  static constexpr int kShownHeight = 240;

  ExplorePointer(DriveControl* drive, ExploreGeometry* geometry);

  // The layout's scale of the small windows (1 or 2).
  void set_scale(int scale) { scale_ = scale; }

  // Pointer moves and leaves of scene elements.
  void OnElementMouseMove(int id);
  void OnElementMouseLeave(int id);
  // A click on the explore video at its element-local point (has_point false when the click came
  // without one); true when a move was handed to the controller.
  bool OnExploreClick(bool has_point, int32_t x, int32_t y);

  // Session end: no cursor, no grid.
  void EndSession();

  // The calibration is loaded and the grid is shown.
  bool grid_valid() const { return grid_valid_; }
  void set_grid_valid(bool valid) { grid_valid_ = valid; }
  // The window shows the drive cursor while this is set.
  bool drive_cursor_on() const { return drive_cursor_on_; }

 private:
  DriveControl* drive_;
  ExploreGeometry* geometry_;
  int scale_ = 1;
  bool grid_valid_ = false;
  bool drive_cursor_on_ = false;
};
