// Recording fakes of the controller, the scene and the explore geometry for the drive controls.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "src/session/drivecontrol.h"
#include "src/session/explorepointer.h"
#include "src/session/robotreports.h"

namespace windows_test {

// Records each call in arrival order in public members that tests read directly.
class FakeCommandSink : public RobotCommandSink {
 public:
  void SendRobotCommand(const RobotCommand& command) override { commands.push_back(command); }
  void OnFunctionKey(int code) override { function_keys.push_back(code); }
  void SwitchCamera() override { ++camera_switches; }
  void SetVoiceLocate(bool on) override { voice_locate.push_back(on); }

  std::vector<RobotCommand> commands;
  std::vector<int> function_keys;
  int camera_switches = 0;
  std::vector<bool> voice_locate;
};

// Fields are narrowed to 8 and 16 bits, so a value1 of 70000 is stored as 4464.
inline RobotCommand Cmd(int kind, int action, int value1 = 0, int value2 = 0) {
  RobotCommand c;
  c.kind = static_cast<uint8_t>(kind);
  c.action = static_cast<uint8_t>(action);
  c.value1 = static_cast<uint16_t>(value1);
  c.value2 = static_cast<uint16_t>(value2);
  return c;
}

// The scene as a set of flags; every change is also written to `calls` in order.
class FakeScene : public DriveScene, public ReportScene {
 public:
  // DriveScene
  bool HasDrivePanel() const override { return has_drive_panel; }
  bool IsDrivePanelEnabled() const override { return drive_panel_enabled; }
  // Disabling the panel also disables the stop button, while EnableStopButton turns only stop back
  // on; tests can tell the two states apart this way.
  void SetDrivePanelEnabled(bool enabled) override {
    drive_panel_enabled = enabled;
    stop_enabled = enabled;
    calls.push_back(enabled ? "panel on" : "panel off");
  }
  void EnableStopButton() override {
    stop_enabled = true;
    calls.push_back("stop on");
  }
  bool IsButtonChecked(int id) const override { return checked.count(id) != 0; }
  // Unchecking an id that is not checked does nothing to the set but is still recorded, for
  // example as "uncheck 3".
  void SetButtonChecked(int id, bool on) override {
    if (on)
      checked.insert(id);
    else
      checked.erase(id);
    calls.push_back((on ? "check " : "uncheck ") + std::to_string(id));
  }
  // Keeps only the latest text and does not record the change in calls; the initial "unset" shows
  // whether it was ever set.
  void SetStatusText(const std::string& text) override { status = text; }
  void PostClose() override { calls.push_back("close"); }
  void ToggleStats() override { calls.push_back("stats"); }
  bool IsFullScreen() const override { return fullscreen; }
  void SetFullScreen(bool on) override {
    fullscreen = on;
    calls.push_back(on ? "fullscreen on" : "fullscreen off");
  }
  bool IsExplorePanelShown() const override { return explore_shown; }
  void StartExploreHide() override {
    explore_shown = false;
    calls.push_back("explore hide");
  }

  // ReportScene
  void StartStatusClear() override { status_clear = true; }
  void StopStatusClear() override { status_clear = false; }
  void PlayObstacleSound() override { calls.push_back("obstacle sound"); }
  // Answers from elements, which starts with three ids; AddHandToggle adds one and DestroyElement
  // removes one.
  bool HasElement(int id) const override { return elements.count(id) != 0; }
  // Disabled ids are tracked apart from elements, so an id can be disabled without ever existing.
  void SetElementEnabled(int id, bool enabled) override {
    if (enabled)
      disabled.erase(id);
    else
      disabled.insert(id);
  }
  void SetVideoOffscreen(int id) override { calls.push_back("offscreen " + std::to_string(id)); }
  void PlaceMainVideo() override { calls.push_back("main video placed"); }
  void SetButtonImages(int id, const std::string& image, int normal, int hover, int pressed,
                       int disabled) override {
    // The four state numbers are joined with no separator, so image "btn" with 1, 2, 3 and 4 is
    // stored as "btn 1234".
    images[id] = image + " " + std::to_string(normal) + std::to_string(hover) +
                 std::to_string(pressed) + std::to_string(disabled);
    calls.push_back("images " + std::to_string(id) + " " + images[id]);
  }
  void AddHandToggle() override {
    elements.insert(ELEM_HAND_TOGGLE);
    calls.push_back("add hand toggle");
  }
  void DestroyElement(int id) override {
    elements.erase(id);
    calls.push_back("destroy " + std::to_string(id));
  }
  bool IsLocalPanelShown() const override { return local_shown; }
  void ShowLocalPanel() override {
    local_shown = true;
    calls.push_back("show local panel");
  }
  void StartLocalHide() override {
    local_shown = false;
    calls.push_back("local hide");
  }
  void PostMinimise() override { calls.push_back("minimise"); }
  void HangUp() override { calls.push_back("hang up"); }
  void SwapStreams() override { calls.push_back("swap"); }
  bool LocalVideoHasTrack() const override { return local_has_track; }
  int CameraCount() const override { return camera_count; }
  void ShowVolumeBar(bool show) override {
    volume_bar_shown = show;
    calls.push_back(show ? "volume bar on" : "volume bar off");
  }
  void StartVolumeBarTimer() override { volume_timer = true; }
  void StopVolumeBarTimer() override { volume_timer = false; }
  void ShowLocalStream() override { calls.push_back("show local"); }
  void HideLocalStream() override { calls.push_back("hide local"); }
  void ShowExploreStream() override { calls.push_back("show explore"); }
  void HideExploreStream() override { calls.push_back("hide explore"); }
  void ShowExplorePanel() override {
    explore_shown = true;
    calls.push_back("show explore panel");
  }
  void AddExploreGrid() override { calls.push_back("add grid"); }
  void ReLayout() override { calls.push_back("layout"); }

  // Exact string match anywhere in the history; order and repeats are not checked.
  bool Called(const std::string& call) const {
    for (const auto& c : calls)
      if (c == call) return true;
    return false;
  }

  bool has_drive_panel = true;
  bool drive_panel_enabled = true;
  bool stop_enabled = true;
  std::set<int> checked;
  std::set<int> disabled;
  std::set<int> elements = {ELEM_DRIVE_PANEL, ELEM_SIDE_BAR,
                            ELEM_EXPLORE_PANEL};
  std::string status = "unset";
  bool status_clear = false;
  bool fullscreen = false;
  bool explore_shown = false;
  bool local_shown = false;
  bool local_has_track = true;
  int camera_count = 1;
  bool volume_bar_shown = false;
  bool volume_timer = false;
  std::map<int, std::string> images;
  std::vector<std::string> calls;
};

class FakeGeometry : public ExploreGeometry {
 public:
  // Setting have_params to false makes this return null, for tests of the path where distance
  // parameters are missing.
  const DistanceParams* GetDistanceParams() override { return have_params ? &params : nullptr; }
  // Records the kind, ignores the parameters passed in and reports load_ok.
  bool LoadDistanceParams(int kind, const DistanceParams*) override {
    loaded_kind = kind;
    return load_ok;
  }
  // Records the click and writes the angle and distance outputs even when convert_ok is false.
  bool ClickToMove(int x, int y, int w, int h, int16_t* a, int16_t* d) override {
    clicks.push_back({x, y, w, h});
    *a = angle;
    *d = distance;
    return convert_ok;
  }

  bool have_params = true;
  DistanceParams params;
  bool load_ok = true;
  // Stays at -1 until LoadDistanceParams is called.
  int loaded_kind = -1;
  bool convert_ok = true;
  int16_t angle = 45;
  int16_t distance = 100;
  struct Click {
    int x, y, w, h;
  };
  std::vector<Click> clicks;
};

}  // namespace windows_test
