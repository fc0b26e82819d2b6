// The robot's reports in the session scene: its movements on the status line (direction and
// gear, the obstacle warning with its sound), the drive lock, the hand camera taking over the main
// picture, the explore panel and grid, and the charger. Runs on the user-interface thread.
#pragma once

#include <string>

#include "src/conductor/robotcommand.h"
#include "src/session/drivecontrol.h"
#include "src/session/explorepointer.h"

// The scene changes that the reports make beyond those of the drive controls.
class ReportScene {
 public:
  virtual ~ReportScene() = default;
  // The status line's one-shot clear 500 ms later, and its cancelling.
  virtual void StartStatusClear() = 0;
  virtual void StopStatusClear() = 0;
  // Stops whatever the sound player plays and plays the obstacle sound.
  virtual void PlayObstacleSound() = 0;

  // Moves a video element off screen.
  virtual void SetVideoOffscreen(int id) = 0;
  // Gives the main video (the hand camera's while the hand state is 2, else the robot's main
  // camera's) the place the layout gives it, the hand camera's picture off screen otherwise.
  virtual void PlaceMainVideo() = 0;
  // Creates the hand toggle in the side bar, below the voice-locate button's slot.
  virtual void AddHandToggle() = 0;
  virtual void DestroyElement(int id) = 0;
  // The local and explore videos, without changing the panels' shown flags.
  virtual void ShowLocalStream() = 0;
  virtual void HideLocalStream() = 0;
  virtual void ShowExploreStream() = 0;
  virtual void HideExploreStream() = 0;
  // Sets the explore panel's shown flag and shows it.
  virtual void ShowExplorePanel() = 0;
  // Adds the explore grid image (disabled, so it never takes a click) to the explore panel.
  virtual void AddExploreGrid() = 0;
};

class RobotReports {
 public:
  RobotReports(DriveControl* drive, ExplorePointer* pointer, DriveScene* scene,
               ReportScene* report_scene, ExploreGeometry* geometry);

  // A report of the robot, in a session.
  void OnRobotNotify(const RobotCommand& report);

  // The status line's text for a movement report: direction, then gear when value1 is 0 to 5.
  static std::string MovementText(int action, int value1);

 private:
  void OnDriveReport(const RobotCommand& report);
  void OnDeviceReport(const RobotCommand& report);
  void OnHandCamera(int action);
  void SetHandToggleImages(bool close_images);
  void OnExploreCamera(int action);

  DriveControl* drive_;
  ExplorePointer* pointer_;
  DriveScene* scene_;
  ReportScene* report_scene_;
  ExploreGeometry* geometry_;
};
