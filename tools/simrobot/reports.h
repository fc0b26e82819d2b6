// The robot's reports on its data channel, written by the robot itself: its device notices
// ("notify"), its movement traces ("trace") and the calibration of its explore camera, which it
// sends with the camera's "join" notice so that the operator can drive by clicking the floor.
#pragma once

#include <string>

namespace simrobot {

// A device notice: {"action", "device", "parameter", "type": "notify"}.
std::string NotifyReport(const std::string& device, const std::string& action, int parameter = 0);

// The explore camera's "join" notice with its calibration ("distconvert"): a 320x240 camera 1 m
// above the floor looking straight down at the floor 1 m ahead of the robot. A click at the
// picture's centre is then a drive straight ahead; a click left of it turns left.
std::string ExploreJoinReport();

// A movement trace: a stop carries `value` as its obstruction (non-zero: an obstacle stopped the
// robot), any other action as its speed.
std::string TraceReport(const std::string& action, int value);

}  // namespace simrobot
