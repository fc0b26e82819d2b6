#include "tools/simrobot/reports.h"

#include "rtc/base/json.h"

namespace simrobot {
namespace {

std::string Write(const Json::Value& v) { return Json::StyledWriter().write(v); }

Json::Value Numbers(std::initializer_list<double> values) {
  Json::Value array(Json::arrayValue);
  for (double v : values) array.append(v);
  return array;
}

}  // namespace

std::string NotifyReport(const std::string& device, const std::string& action, int parameter) {
  Json::Value n(Json::objectValue);
  n["type"] = "notify";
  n["device"] = device;
  n["action"] = action;
  n["parameter"] = parameter;
  return Write(n);
}

std::string ExploreJoinReport() {
  // Floor coordinates in millimetres: x to the right, y toward the robot, which stands at the
  // origin. The camera's axes are the floor's x and y with its optical axis pointing down, so
  // the plane matrix mirrors z; the camera centre is (0, -1000, 1000) on the floor's axes.
  Json::Value calibration(Json::objectValue);
  calibration["version"] = 2;  // the explore camera's number
  calibration["maxdistance"] = 300;
  Json::Value resolution(Json::arrayValue);
  resolution.append(320);
  resolution.append(240);
  calibration["resolution"] = resolution;
  calibration["corrector_plate"] = Numbers({0, 0, 1, 0});  // the robot at the origin
  calibration["intrinsic"] = Numbers({200, 200, 160, 120});
  calibration["distortion"] = Numbers({0, 0, 0, 0});
  calibration["matrix"] = Numbers({1, 0, 0, 0, 1, 0, 0, 0, -1});
  calibration["translation"] = Numbers({0, 1000, 1000});
  Json::Value n(Json::objectValue);
  n["type"] = "notify";
  n["device"] = "explorecaps";
  n["action"] = "join";
  n["parameter"] = 0;
  n["distconvert"] = calibration;
  return Write(n);
}

std::string TraceReport(const std::string& action, int value) {
  Json::Value trace(Json::objectValue);
  trace["type"] = "trace";
  trace["action"] = action;
  trace[action == "stop" ? "obstruction" : "speed"] = value;
  return Write(trace);
}

}  // namespace simrobot
