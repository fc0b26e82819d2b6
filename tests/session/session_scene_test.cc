// The main window in a session, on the headless toolkit with a recording render engine: the scene
// it builds, what the session's end leaves, keys and clicks, the video renderers fed from tracks,
// the robot's reports, and the operator's battery.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/audio_endpoints.h"
#include "platform/ui/headless.h"
#include "render/scene_fakes.h"
#include "render/video_engine_fakes.h"
#include "rtc/base/timeutils.h"
#include "src/render/button_element.h"
#include "src/render/text_element.h"
#include "src/common/statuscodes.h"
#include "src/common/utilities.h"
#include "src/session/scene_text.h"
#include "src/session/session_scene.h"
#include "src/session/video_stream_element.h"
#include "src/ui_assets/vxresourcemanager.h"
#include "src/windows/mainframe.h"
#include "src/windows/mainframe_host.h"
#include "windows/log_capture.h"
#include "windows/mainframe_fakes.h"

namespace {

namespace fs = std::filesystem;
using mainframe_test::FakeController;
using render_test::EngineLog;
using render_test::RecordingModule;


// A track with the id the controller gives it.
class NamedTrack : public video_test::FakeTrack {
 public:
  explicit NamedTrack(std::string id) : id_(std::move(id)) {}
  std::string id() const override { return id_; }

 private:
  std::string id_;
};
using Track = rtc::scoped_refptr<rtc::RefCountedObject<NamedTrack>>;
Track MakeTrack(const std::string& id) {
  return Track(new rtc::RefCountedObject<NamedTrack>(id));
}

class FakeStream : public webrtc::MediaStreamInterface {
 public:
  FakeStream(std::string label, webrtc::VideoTrackVector tracks)
      : label_(std::move(label)), tracks_(std::move(tracks)) {}
  std::string label() const override { return label_; }
  webrtc::AudioTrackVector GetAudioTracks() override { return {}; }
  webrtc::VideoTrackVector GetVideoTracks() override { return tracks_; }
  rtc::scoped_refptr<webrtc::AudioTrackInterface> FindAudioTrack(const std::string&) override {
    return nullptr;
  }
  rtc::scoped_refptr<webrtc::VideoTrackInterface> FindVideoTrack(const std::string&) override {
    return nullptr;
  }
  bool AddTrack(webrtc::AudioTrackInterface*) override { return false; }
  bool AddTrack(webrtc::VideoTrackInterface*) override { return false; }
  bool RemoveTrack(webrtc::AudioTrackInterface*) override { return false; }
  bool RemoveTrack(webrtc::VideoTrackInterface*) override { return false; }

 private:
  std::string label_;
  webrtc::VideoTrackVector tracks_;
};

// A stream with one reference for the window, as the controller posts it.
intptr_t PostedStream(const std::string& label, webrtc::VideoTrackVector tracks) {
  auto* stream = new rtc::RefCountedObject<FakeStream>(label, std::move(tracks));
  stream->AddRef();
  return reinterpret_cast<intptr_t>(static_cast<webrtc::MediaStreamInterface*>(stream));
}

// The PC's speaker [0] and microphone [1] as a sound system that keeps their mute and level.
struct PcSound {
  bool muted[2] = {false, false};
  float level[2] = {0.5f, 0.5f};
  int device_asks = 0;  // default devices asked for
};
class PcSoundSystem : public platform::AudioSystem {
 public:
  explicit PcSoundSystem(PcSound* sound) : sound_(sound) {}
  bool IsAvailable() override { return true; }
  std::unique_ptr<platform::AudioDevice> GetDefaultDevice(platform::AudioFlow flow) override {
    ++sound_->device_asks;
    return std::make_unique<Device>(sound_, flow == platform::AudioFlow::kRender ? 0 : 1);
  }

 private:
  class Volume : public platform::AudioEndpointVolume {
   public:
    Volume(PcSound* sound, int i) : sound_(sound), i_(i) {}
    bool GetMute(bool* muted) override { return *muted = sound_->muted[i_], true; }
    bool SetMute(bool muted) override { return sound_->muted[i_] = muted, true; }
    bool GetMasterVolumeLevelScalar(float* level) override {
      return *level = sound_->level[i_], true;
    }
    bool SetMasterVolumeLevelScalar(float level) override {
      return sound_->level[i_] = level, true;
    }

   private:
    PcSound* sound_;
    int i_;
  };
  class Device : public platform::AudioDevice {
   public:
    Device(PcSound* sound, int i) : sound_(sound), i_(i) {}
    std::unique_ptr<platform::AudioEndpointVolume> ActivateEndpointVolume() override {
      return std::make_unique<Volume>(sound_, i_);
    }
    bool ActivateTopology() override { return false; }
    bool FindPathControls(platform::AudioPathControls*) override { return false; }

   private:
    PcSound* sound_;
    int i_;
  };
  PcSound* sound_;
};

// The skin image manager's pictures, noting the robot's battery pictures the scene asks for; or,
// with `own_pictures`, a picture of its own for each image and state, so that a button's states
// tell apart without the skin's files.
class PowerImages : public SceneImages {
 public:
  const RenderBitmap* Get(const char* image_id, unsigned state) override {
    const std::string id = image_id;
    if (id.rfind("IMAGE_POWER_", 0) == 0 && id.rfind("IMAGE_POWER_PILOT", 0) != 0) {
      battery.push_back(id);
    }
    if (own_pictures) {
      std::unique_ptr<RenderBitmap>& p = made[{id, state}];
      if (!p) p = std::make_unique<RenderBitmap>(2, 2);
      return p.get();
    }
    return cVxResourceManager::Instance()->GetImage(image_id, state);
  }
  std::vector<std::string> battery;
  bool own_pictures = false;
  std::map<std::pair<std::string, unsigned>, std::unique_ptr<RenderBitmap>> made;
};

// The real scene in the main window, on a recording engine.
class SessionSceneTest : public mainframe_test::FrameHarness {
 protected:
  // `adjust` changes the options before the window is made.
  void Open(ui::Size screen = {1920, 1080},
            const std::function<void(MainFrameOptions&)>& adjust = nullptr) {
    MainFrameOptions options = Prepare(screen);
    if (adjust) adjust(options);
    options.render_module = [this] { return std::make_unique<RecordingModule>(&log_, ++serial_); };
    options.pilot_power = [this](bool* charging, int* percent) {
      *charging = battery_charging_;
      *percent = battery_percent_;
      return battery_present_;
    };
    options.scene_images = &images_;
    frame_ = std::make_unique<MainFrame>(std::move(options));
    frame_->Init();
    frame_->SetObserver(&controller_);
    ASSERT_TRUE(frame_->CreateMainWindow());
    frame_->OnCreated();
    driver_->Pump();
  }

  void StartSession() {
    Message(UI_MESSAGE_SHOW_ROBOT_LIST);
    Message(UI_MESSAGE_SHOW_SESSION);
    ASSERT_EQ(frame_->ui_state(), UI_SESSION);
    ASSERT_NE(frame_->root(), nullptr);
  }

  // Sent messages carry lent tracks; the window takes its own references.
  void Send(int id, webrtc::VideoTrackInterface* track) {
    frame_->SendUiMessage(id, reinterpret_cast<intptr_t>(track));
    driver_->Pump();
  }
  void Report(int kind, int action, int value1 = 0) {
    auto* report = new RobotCommand;
    report->kind = static_cast<uint8_t>(kind);
    report->action = static_cast<uint8_t>(action);
    report->value1 = static_cast<uint16_t>(value1);
    Message(UI_MESSAGE_ROBOT_REPORT, reinterpret_cast<intptr_t>(report));
  }
  RenderElement* Element(uint16_t id) { return frame_->root() ? frame_->root()->FindById(id) : nullptr; }
  VideoStreamElement* Video(uint16_t id) { return dynamic_cast<VideoStreamElement*>(Element(id)); }
  bool Timer(uint32_t id) { return dispatcher_->HasTimer(frame_->GetHWND(), id); }
  void Click(uint16_t id) { frame_->OnElementClick(id, ElementPoint{}); driver_->Pump(); }
  void Key(ui::WPARAM key) {
    ui::SendMessage(frame_->GetHWND(), ui::WM_KEYDOWN, key);
    driver_->Pump();
  }
  SessionScene& scene() { return *frame_->scene(); }

  EngineLog log_;
  int serial_ = 0;
  bool battery_present_ = false;
  bool battery_charging_ = false;
  int battery_percent_ = 0;
  PowerImages images_;
};

TEST_F(SessionSceneTest, ASessionBuildsTheSceneAndItsEndLeavesNothingBehind) {
  Open();
  battery_present_ = true;
  battery_charging_ = true;
  battery_percent_ = 40;
  StartSession();
  EXPECT_TRUE(frame_->has_engine());
  for (uint16_t id :
       {ELEM_ROBOT_BATTERY, ELEM_CAPTION, ELEM_CAPTION_BKG, ELEM_CLOSE_BOX, ELEM_MIN_BOX,
        ELEM_SIDE_BAR, ELEM_FULLSCREEN, ELEM_LOCAL_TOGGLE, ELEM_EXPLORE_TOGGLE, ELEM_PILOT_MIC,
        ELEM_PILOT_SPEAKER, ELEM_VOICE_LOCATE, ELEM_VOLUME_BAR, ELEM_VOLUME_MUTE, ELEM_VOLUME_DOWN,
        ELEM_VOLUME_LEVEL, ELEM_VOLUME_UP, ELEM_HANGUP, ELEM_DRIVE_PANEL, ELEM_DRIVE_STOP,
        ELEM_DRIVE_AHEAD, ELEM_DRIVE_LEFT, ELEM_DRIVE_RIGHT, ELEM_STATUS_TEXT, ELEM_ROBOT_INFO_BAR,
        ELEM_ROBOT_NAME, ELEM_LOCAL_PANEL, ELEM_PILOT_BATTERY}) {
    EXPECT_NE(Element(id), nullptr) << id;
  }
  // The battery and the caption background never take a click; the texts are locked.
  EXPECT_FALSE(Element(ELEM_ROBOT_BATTERY)->IsEnabled());
  EXPECT_FALSE(Element(ELEM_CAPTION_BKG)->IsEnabled());
  EXPECT_FALSE(Element(ELEM_STATUS_TEXT)->IsEnabled());
  EXPECT_TRUE(scene().local_panel_shown());
  EXPECT_TRUE(scene().explore_panel_shown());
  EXPECT_TRUE(Timer(SessionScene::kPilotBatteryTimer));
  EXPECT_TRUE(Timer(SessionScene::kPilotChargeTimer));
  // A second session message changes nothing.
  RenderElement* root = frame_->root();
  Message(UI_MESSAGE_SHOW_SESSION);
  EXPECT_EQ(frame_->root(), root);

  Key('F');  // the statistics overlay and its timer
  ASSERT_NE(Element(ELEM_STATS_LOCAL), nullptr);
  EXPECT_EQ(dynamic_cast<TextElement*>(Element(ELEM_STATS_LOCAL))->text(), "LOCAL   not working");
  EXPECT_TRUE(Timer(SessionScene::kStatsTimer));
  Click(ELEM_PILOT_SPEAKER);  // the volume bar and its timer
  EXPECT_TRUE(Timer(SessionScene::kVolumeBarTimer));

  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  EXPECT_EQ(frame_->root(), nullptr);
  EXPECT_FALSE(frame_->has_engine());
  for (uint32_t id = 3000; id < 3200; ++id) {
    if (SessionScene::OwnsTimer(id)) {
      EXPECT_FALSE(Timer(id)) << id;
    }
  }
  EXPECT_FALSE(scene().drive_cursor_on());
  EXPECT_EQ(scene().drive().hand_state(), 0);
}

TEST_F(SessionSceneTest, TheSceneFillsTheClientAreaAtBothTiers) {
  struct Case {
    ui::Size screen;
    int width, height;
  } cases[] = {{{1920, 1080}, 1280, 720}, {{1280, 720}, 960, 540}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Open(c.screen);
    StartSession();
    int w = 0, h = 0;
    frame_->root()->GetSize(&w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    // The drive panel sits in the bottom-right corner of the client area.
    int x = 0, y = 0;
    Element(ELEM_DRIVE_PANEL)->GetRect(&x, &y, &w, &h);
    EXPECT_EQ(x + w, c.width);
    EXPECT_EQ(y + h, c.height);
    TearDown();
  }
}

TEST_F(SessionSceneTest, SessionKeys) {
  Open();
  StartSession();
  struct Case {
    ui::WPARAM key;
    std::vector<int> command;  // kind, action, value1, value2; empty: none
  } cases[] = {
      {ui::VK_UP, {0, DRIVE_AHEAD, 0, 0}},
      {ui::VK_LEFT, {0, DRIVE_LEFT, 0, 0}},
      {ui::VK_RIGHT, {0, DRIVE_RIGHT, 0, 0}},
      {ui::VK_DOWN, {}},  // a stop needs a robot that reports moving
      {'X', {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    controller_.commands.clear();
    Advance(1100);  // past the latch of the last command
    Key(c.key);
    if (c.command.empty()) {
      EXPECT_TRUE(controller_.commands.empty());
    } else {
      ASSERT_EQ(controller_.commands.size(), 1u);
      EXPECT_EQ(controller_.commands[0], c.command);
    }
  }
  // The robot reports its movement: now a stop passes.
  Report(DEVICE_VEHICLE, DRIVE_AHEAD, 2);
  Advance(1100);
  controller_.commands.clear();
  Key(ui::VK_SPACE);
  ASSERT_EQ(controller_.commands.size(), 1u);
  EXPECT_EQ(controller_.commands[0], (std::vector<int>{0, DRIVE_STOP, 0, 0}));
  // Esc and Q close: in a session that hangs up.
  Key(ui::VK_ESCAPE);
  EXPECT_EQ(controller_.hangups, std::vector<bool>{true});
  Key('Q');
  EXPECT_EQ(controller_.hangups, (std::vector<bool>{true, true}));
}

TEST_F(SessionSceneTest, ElementClicks) {
  Open();
  StartSession();
  {
    // Each click is logged once, whichever part of the scene acts on it.
    windows_test::LogCapture clicks(rtc::LS_INFO);
    Click(ELEM_DRIVE_AHEAD);
    EXPECT_EQ(clicks.Count("On Button Click 1101"), 1u);
    EXPECT_EQ(clicks.Count("On Button Click "), 1u);
  }
  ASSERT_EQ(controller_.commands.size(), 1u);
  EXPECT_EQ(controller_.commands[0][1], DRIVE_AHEAD);
  Click(ELEM_HANGUP);
  EXPECT_EQ(controller_.hangups, std::vector<bool>{true});
  // The voice-locate button tells the controller.
  Click(ELEM_VOICE_LOCATE);
  ASSERT_FALSE(controller_.posted.empty());
  EXPECT_EQ(controller_.posted.back(), (std::vector<int>{4072, 0, 1, 1}));
  // The local toggle hides its panel in ten 50 ms steps; meanwhile the scene takes no input.
  Click(ELEM_LOCAL_TOGGLE);
  EXPECT_FALSE(scene().local_panel_shown());
  EXPECT_TRUE(frame_->root()->input_locked());
  Advance(500);
  EXPECT_FALSE(frame_->root()->input_locked());
  EXPECT_FALSE(Timer(SessionScene::kLocalAnimTimer));
  Click(ELEM_LOCAL_TOGGLE);
  EXPECT_TRUE(scene().local_panel_shown());
}

// A scene button lit under the pointer goes back to its normal picture when the pointer leaves
// the window, as when the caption's minimise box takes the window from under the pointer: restored
// with the pointer elsewhere, the box is not lit.
TEST_F(SessionSceneTest, AButtonLitUnderThePointerGoesDarkWhenThePointerLeavesTheWindow) {
  images_.own_pictures = true;
  Open();
  StartSession();
  auto* box = dynamic_cast<ButtonElement*>(Element(ELEM_MIN_BOX));
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->GetHoverImage(), box->GetNormalImage());
  float l, t, r, b;
  box->GetLayerRect(&l, &t, &r, &b);
  const ui::Rect client = frame_->GetClientRect();
  const ui::Point on_box{static_cast<int>((l + r) / 2 * client.Width()),
                         static_cast<int>((t + b) / 2 * client.Height())};
  driver_->MoveTo(*frame_, on_box);
  ASSERT_EQ(box->shown_image(), box->GetHoverImage());
  driver_->Leave(*frame_);
  EXPECT_EQ(box->shown_image(), box->GetNormalImage());
  // Back on it, it lights again.
  driver_->MoveTo(*frame_, on_box);
  EXPECT_EQ(box->shown_image(), box->GetHoverImage());
}

TEST_F(SessionSceneTest, TracksReachTheirElementsAndFramesFlow) {
  Open();
  StartSession();
  Track main = MakeTrack("mardolex_main_video_track");
  Track explore = MakeTrack("mardolex_explore_video_track");
  Track other = MakeTrack("Mardolex_main_video_track");
  Message(UI_MESSAGE_REMOTE_STREAM_ADDED,
          PostedStream("mardolex_video_stream", {main, explore, other}));
  ASSERT_NE(Video(ELEM_REMOTE_STREAM), nullptr);
  ASSERT_NE(Video(ELEM_EXPLORE_STREAM), nullptr);
  EXPECT_EQ(Video(ELEM_REMOTE_STREAM)->track(), main.get());
  EXPECT_EQ(Video(ELEM_EXPLORE_STREAM)->track(), explore.get());
  EXPECT_EQ(other->renderer_count(), 0u);  // an id that differs in case is skipped
  EXPECT_EQ(main->renderer_count(), 1u);

  // The operator's camera, then none.
  Track local = MakeTrack("camera");
  Send(UI_MESSAGE_START_LOCAL_RENDERER, local.get());
  ASSERT_NE(Video(ELEM_LOCAL_STREAM), nullptr);
  EXPECT_EQ(Video(ELEM_LOCAL_STREAM)->track(), local.get());
  EXPECT_NE(Element(ELEM_SWITCH_CAMERA), nullptr);
  // A click on the local picture swaps it with the robot's.
  Click(ELEM_LOCAL_STREAM);
  EXPECT_EQ(Video(ELEM_REMOTE_STREAM)->track(), local.get());
  EXPECT_EQ(Video(ELEM_LOCAL_STREAM)->track(), main.get());
  Click(ELEM_LOCAL_STREAM);
  EXPECT_EQ(Video(ELEM_REMOTE_STREAM)->track(), main.get());

  // Frames of the main camera reach the engine's stream for the element.
  main->Deliver(640, 480, 200);
  driver_->Pump();
  int w = 0, h = 0, fps = 0;
  Video(ELEM_REMOTE_STREAM)->GetStats(&w, &h, &fps);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);

  // Stops: the main track goes, the explore element stays, the hand element is removed.
  Track hand = MakeTrack("mardolex_hand_video_track");
  Message(UI_MESSAGE_REMOTE_STREAM_ADDED, PostedStream("mardolex_hand_video_stream", {hand}));
  ASSERT_NE(Video(ELEM_HAND_STREAM), nullptr);
  Send(UI_MESSAGE_STOP_HAND_RENDERER, nullptr);
  EXPECT_EQ(Element(ELEM_HAND_STREAM), nullptr);
  EXPECT_EQ(hand->renderer_count(), 0u);
  Message(UI_MESSAGE_REMOTE_STREAM_REMOVED, PostedStream("mardolex_video_stream", {}));
  EXPECT_EQ(Video(ELEM_REMOTE_STREAM)->track(), nullptr);
  Send(UI_MESSAGE_STOP_EXPLORE_RENDERER, nullptr);
  EXPECT_NE(Video(ELEM_EXPLORE_STREAM), nullptr);
  EXPECT_EQ(explore->renderer_count(), 0u);
  Send(UI_MESSAGE_STOP_LOCAL_RENDERER, nullptr);
  EXPECT_EQ(local->renderer_count(), 0u);

  // The session's end leaves no renderer on any track.
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  for (const Track& t : {main, explore, local, hand}) EXPECT_EQ(t->renderer_count(), 0u);
}

// The end of a session stops the renderers in the controller's order, and each stop is logged
// under the window's name, whichever part of the program now carries it out.
TEST_F(SessionSceneTest, TheSessionsEndLogsEachRenderersStop) {
  Open();
  StartSession();
  Track main = MakeTrack("mardolex_main_video_track");
  Track hand = MakeTrack("mardolex_hand_video_track");
  Message(UI_MESSAGE_REMOTE_STREAM_ADDED, PostedStream("mardolex_video_stream", {main}));
  Message(UI_MESSAGE_REMOTE_STREAM_ADDED, PostedStream("mardolex_hand_video_stream", {hand}));
  Track local = MakeTrack("camera");
  Send(UI_MESSAGE_START_LOCAL_RENDERER, local.get());

  windows_test::LogCapture log(rtc::LS_INFO);
  for (int id : {UI_MESSAGE_STOP_LOCAL_RENDERER, UI_MESSAGE_STOP_EXPLORE_RENDERER,
                 UI_MESSAGE_STOP_REMOTE_RENDERER, UI_MESSAGE_STOP_HAND_RENDERER}) {
    Send(id, nullptr);
  }
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  std::vector<std::string> stops;
  for (const std::string& line : log.lines) {
    for (const char* text : {"MainFrame::StopLocalRenderer", "MainFrame::StopExploreRenderer",
                             "MainFrame::StopRemoteRenderer", "MainFrame::StopHandRenderer"}) {
      if (line.find(text) != std::string::npos) stops.push_back(text);
    }
  }
  EXPECT_EQ(stops, (std::vector<std::string>{
                       "MainFrame::StopLocalRenderer", "MainFrame::StopExploreRenderer",
                       "MainFrame::StopRemoteRenderer", "MainFrame::StopHandRenderer"}));
  for (const Track& t : {main, hand, local}) EXPECT_EQ(t->renderer_count(), 0u);
}

// A local camera offered again (a re-negotiation, a camera switch) goes back where the operator's
// picture was: the small window, or the large one after a swap. An operator's camera that is
// itself wider than 4:3 must not read as swapped, or its new track replaces the robot's picture.
// The operator's track carries the same id as the robot's main one, as the controller makes it.
TEST_F(SessionSceneTest, AnotherLocalTrackGoesWhereTheOperatorsPictureWasWhateverItsShape) {
  struct Case {
    int width, height;
    bool swapped;
  };
  for (const Case& c : {Case{1280, 720, false}, Case{640, 480, false}, Case{1280, 720, true},
                        Case{640, 480, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                 (c.swapped ? " swapped" : ""));
    Open();
    StartSession();
    Track main = MakeTrack("mardolex_main_video_track");
    Message(UI_MESSAGE_REMOTE_STREAM_ADDED, PostedStream("mardolex_video_stream", {main}));
    Track local = MakeTrack("mardolex_main_video_track");
    Send(UI_MESSAGE_START_LOCAL_RENDERER, local.get());
    local->Deliver(c.width, c.height, 100);
    main->Deliver(1280, 720, 100);
    driver_->Pump();
    if (c.swapped) Click(ELEM_LOCAL_STREAM);
    VideoStreamElement* own = Video(c.swapped ? ELEM_REMOTE_STREAM : ELEM_LOCAL_STREAM);
    VideoStreamElement* robot = Video(c.swapped ? ELEM_LOCAL_STREAM : ELEM_REMOTE_STREAM);
    ASSERT_EQ(own->track(), local.get());

    Send(UI_MESSAGE_STOP_LOCAL_RENDERER, nullptr);
    EXPECT_EQ(own->track(), nullptr);
    EXPECT_EQ(robot->track(), main.get());
    Track again = MakeTrack("mardolex_main_video_track");
    Send(UI_MESSAGE_START_LOCAL_RENDERER, again.get());
    EXPECT_EQ(own->track(), again.get());
    EXPECT_EQ(robot->track(), main.get());
    Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  }
}

TEST_F(SessionSceneTest, NoLocalCameraShowsThePlaceholderUntilATrackComes) {
  Open();
  StartSession();
  Message(UI_MESSAGE_NO_LOCAL_CAMERA);
  ASSERT_NE(Video(ELEM_LOCAL_STREAM), nullptr);
  EXPECT_EQ(Video(ELEM_LOCAL_STREAM)->track(), nullptr);
  ASSERT_NE(Element(ELEM_LOCAL_EMPTY), nullptr);
  Track local = MakeTrack("mardolex_main_video_track");
  Send(UI_MESSAGE_START_LOCAL_RENDERER, local.get());
  EXPECT_EQ(Video(ELEM_LOCAL_STREAM)->track(), local.get());
  int x = 0, y = 0, w = 0, h = 0;
  Element(ELEM_LOCAL_EMPTY)->GetRect(&x, &y, &w, &h);
  EXPECT_EQ(w * h, 0);
  // Messages without a scene find nothing and make nothing.
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  Message(UI_MESSAGE_NO_LOCAL_CAMERA);
  Send(UI_MESSAGE_STOP_LOCAL_RENDERER, nullptr);
  EXPECT_EQ(frame_->root(), nullptr);
}

TEST_F(SessionSceneTest, HandCameraReportsMoveThePicturesAndTheExploreGridIsAddedOnce) {
  Open();
  StartSession();
  Report(DEVICE_HANDCAPS, MEDIA_JOIN);
  ASSERT_NE(Element(ELEM_HAND_TOGGLE), nullptr);
  Report(DEVICE_HANDCAPS, MEDIA_OPEN);
  EXPECT_EQ(scene().drive().hand_state(), 2);
  EXPECT_FALSE(Element(ELEM_DRIVE_PANEL)->IsEnabled());
  // The camera leaves while open: the drive controls come back.
  Report(DEVICE_HANDCAPS, MEDIA_SEPARATE);
  EXPECT_EQ(scene().drive().hand_state(), 0);
  EXPECT_TRUE(Element(ELEM_DRIVE_PANEL)->IsEnabled());
  EXPECT_FALSE(scene().drive().drive_lock());
  EXPECT_EQ(Element(ELEM_HAND_TOGGLE), nullptr);

  // The grid goes into the explore panel once however often the calibration is reported.
  scene().pointer().set_grid_valid(true);
  Track explore = MakeTrack("mardolex_explore_video_track");
  Message(UI_MESSAGE_REMOTE_STREAM_ADDED,
          PostedStream("mardolex_explore_video_stream", {explore}));
  scene().AddExploreGrid();
  RenderElement* panel = Element(ELEM_EXPLORE_PANEL);
  ASSERT_NE(panel, nullptr);
  int grids = 0;
  for (const auto& child : panel->children()) grids += child && child->id() == ELEM_EXPLORE_GRID;
  EXPECT_EQ(grids, 1);
}

// Where an element of the 1280 x 720 scene is drawn, in pixels: its layer's rectangle as the
// engine has it, or for an element without a picture of its own (a panel whose skin image is
// not in the test's folder) its place in the scene.
struct PixelRect {
  double l, t, r, b;
  double cx() const { return (l + r) / 2; }
};
PixelRect Drawn(const RenderElement* e) {
  if (e->layer()) {
    const render_test::Rect f = render_test::LayerRect(e);
    return {f.l * 1280.0, f.t * 720.0, f.r * 1280.0, f.b * 720.0};
  }
  int x = 0, y = 0, w = 0, h = 0;
  e->GetRect(&x, &y, &w, &h);
  return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(x + w),
          static_cast<double>(y + h)};
}
void ExpectSameRect(const PixelRect& a, const PixelRect& b, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(a.l, b.l, 0.5);
  EXPECT_NEAR(a.t, b.t, 0.5);
  EXPECT_NEAR(a.r, b.r, 0.5);
  EXPECT_NEAR(a.b, b.b, 0.5);
}

// The window area stands in for the main video's frame size until its track reports its own. A
// track whose frames already flow (a second call's) can report it as soon as the element takes
// the track, before the stand-in is set: its own size must stay, and the 4:3 picture be laid out
// as one, not at the window's aspect. A new track still gets the stand-in until its first frame.
TEST_F(SessionSceneTest, TheMainTracksOwnSizeStaysWhenItsFirstFrameCameBeforeTheStandIn) {
  Open();
  StartSession();
  Track main = MakeTrack("mardolex_main_video_track");
  main->on_add = [&] { main->Deliver(640, 480); };
  Message(UI_MESSAGE_REMOTE_STREAM_ADDED, PostedStream("mardolex_video_stream", {main}));
  driver_->Pump();
  int w = 0, h = 0, fps = 0;
  Video(ELEM_REMOTE_STREAM)->GetStats(&w, &h, &fps);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  ExpectSameRect(Drawn(Element(ELEM_REMOTE_STREAM)), {0, 25, 926, 720}, "main video");

  Track next = MakeTrack("mardolex_main_video_track");
  Message(UI_MESSAGE_REMOTE_STREAM_ADDED, PostedStream("mardolex_video_stream", {next}));
  driver_->Pump();
  Video(ELEM_REMOTE_STREAM)->GetStats(&w, &h, &fps);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 695);
  next->Deliver(640, 480);
  driver_->Pump();
  Video(ELEM_REMOTE_STREAM)->GetStats(&w, &h, &fps);
  EXPECT_EQ(w, 640);
  ExpectSameRect(Drawn(Element(ELEM_REMOTE_STREAM)), {0, 25, 926, 720}, "main video");
}

TEST_F(SessionSceneTest, TheExplorePanelStaysUnderTheDrawnMainVideoThroughHideAndShow) {
  Open();
  StartSession();
  Track main = MakeTrack("mardolex_main_video_track");
  Track explore = MakeTrack("mardolex_explore_video_track");
  Message(UI_MESSAGE_REMOTE_STREAM_ADDED, PostedStream("mardolex_video_stream", {main, explore}));
  // A 4:3 robot picture is drawn left-aligned below the caption, as high as the room there.
  main->Deliver(640, 480);
  driver_->Pump();
  const PixelRect video = Drawn(Element(ELEM_REMOTE_STREAM));
  ExpectSameRect(video, {0, 25, 926, 720}, "main video");
  const PixelRect laid = Drawn(Element(ELEM_EXPLORE_PANEL));
  EXPECT_NEAR(laid.cx(), video.cx(), 1.0);
  EXPECT_NEAR(laid.r - laid.l, 322, 0.5);
  EXPECT_NEAR(laid.b, 720, 0.5);

  // The hide animation starts where the panel is drawn: its first step moves it a tenth of
  // the way toward the side bar, no more.
  Click(ELEM_EXPLORE_TOGGLE);
  Advance(50);
  const PixelRect first = Drawn(Element(ELEM_EXPLORE_PANEL));
  float l = 0, t = 0, r = 0, b = 0;
  scene().GetMainStreamRect(&l, &t, &r, &b);
  const double target_x = r * 1280.0 - 28;
  EXPECT_NEAR(first.l, laid.l + (target_x - laid.l) * 0.1, 1.0);
  EXPECT_NEAR(first.r, laid.r + (target_x - laid.r) * 0.1, 1.0);
  Advance(500);
  EXPECT_FALSE(scene().explore_panel_shown());

  // Shown again (the robot reports its explore camera open): back where the layout puts it.
  Report(DEVICE_EXPLORECAPS, MEDIA_OPEN);
  ASSERT_TRUE(scene().explore_panel_shown());
  ExpectSameRect(Drawn(Element(ELEM_EXPLORE_PANEL)), laid, "shown again");
  const PixelRect picture = Drawn(Element(ELEM_EXPLORE_STREAM));
  ExpectSameRect(picture, {laid.l + 1, laid.t + 1, laid.r - 1, laid.b - 1}, "explore picture");
  Message(UI_MESSAGE_RELAYOUT);
  ExpectSameRect(Drawn(Element(ELEM_EXPLORE_PANEL)), laid, "after a relayout");
}

TEST_F(SessionSceneTest, TheHandPictureTakesTheMainPlaceBelowTheCaptionAndGivesItBack) {
  // The robot's hand camera may start sending before or after it reports the camera open.
  for (bool stream_first : {true, false}) {
    SCOPED_TRACE(stream_first ? "picture before the report" : "report before the picture");
    Open();
    StartSession();
    Track main = MakeTrack("mardolex_main_video_track");
    Track explore = MakeTrack("mardolex_explore_video_track");
    Message(UI_MESSAGE_REMOTE_STREAM_ADDED,
            PostedStream("mardolex_video_stream", {main, explore}));
    main->Deliver(1280, 720);
    driver_->Pump();
    const PixelRect wide = Drawn(Element(ELEM_REMOTE_STREAM));
    ExpectSameRect(wide, {0, 25, 1280, 720}, "main video");
    const PixelRect explore_panel = Drawn(Element(ELEM_EXPLORE_PANEL));
    Report(DEVICE_HANDCAPS, MEDIA_JOIN);

    Track hand = MakeTrack("mardolex_hand_video_track");
    auto add_hand = [&] {
      Message(UI_MESSAGE_REMOTE_STREAM_ADDED, PostedStream("mardolex_hand_video_stream", {hand}));
      hand->Deliver(640, 480);
      driver_->Pump();
    };
    if (stream_first) {
      add_hand();
      // Not reported open yet: the hand picture covers nothing.
      const PixelRect away = Drawn(Element(ELEM_HAND_STREAM));
      EXPECT_EQ((away.r - away.l) * (away.b - away.t), 0);
      Report(DEVICE_HANDCAPS, MEDIA_OPEN);
    } else {
      Report(DEVICE_HANDCAPS, MEDIA_OPEN);
      add_hand();
    }
    // A 4:3 hand picture at its own shape, left-aligned below the caption; the robot's main
    // picture gone from the scene.
    ExpectSameRect(Drawn(Element(ELEM_HAND_STREAM)), {0, 25, 926, 720}, "hand video");
    const PixelRect gone = Drawn(Element(ELEM_REMOTE_STREAM));
    EXPECT_EQ((gone.r - gone.l) * (gone.b - gone.t), 0);
    Message(UI_MESSAGE_RELAYOUT);
    ExpectSameRect(Drawn(Element(ELEM_HAND_STREAM)), {0, 25, 926, 720}, "after a relayout");

    // Closed: the robot's picture comes back where every layout puts it, the panels with it.
    Report(DEVICE_HANDCAPS, MEDIA_CLOSE);
    ExpectSameRect(Drawn(Element(ELEM_REMOTE_STREAM)), wide, "main video back");
    const PixelRect hidden = Drawn(Element(ELEM_HAND_STREAM));
    EXPECT_EQ((hidden.r - hidden.l) * (hidden.b - hidden.t), 0);
    ExpectSameRect(Drawn(Element(ELEM_EXPLORE_PANEL)), explore_panel, "explore panel back");
    TearDown();
  }
}

TEST_F(SessionSceneTest, ARelayoutLogsTheCaptionTheCloseBoxAndTheBattery) {
  Open({1280, 720});  // a 960 x 540 window, narrower than the caption's background
  StartSession();
  windows_test::LogCapture log;
  Message(UI_MESSAGE_RELAYOUT);
  // The background's right edge is logged before it is clipped to the window.
  EXPECT_EQ(log.Count("ReLayoutStreamWindow CaptionBKGround left:[0] right:[1.33333] top:[0] "
                      "bottom:[0.0462963]"),
            1u);
  EXPECT_EQ(log.Count("ReLayoutStreamWindow CloseBox left:[0.967708] right:[1] top:[0] "
                      "bottom:[0.0462963]"),
            1u);
  EXPECT_EQ(log.Count("ReLayoutStreamWindow Power left:[0] right:[0.05] top:[0.0462963] "
                      "bottom:[0.135185]"),
            1u);
}

TEST_F(SessionSceneTest, TheEnginesPictureIsWhatTheWindowShowsInASession) {
  Open();
  const uint32_t pixels[4] = {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC};
  // Outside a session nothing is shown instead of the controls.
  StartSession();
  ASSERT_NE(frame_->render_host(), nullptr);
  EXPECT_TRUE(frame_->render_host()->Present(pixels, 2, 2));
  EXPECT_TRUE(frame_->render_host()->Present(pixels, 2, 2));
  driver_->Pump();
  const uint32_t* shown = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(frame_->GetPicture(&shown, &w, &h));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(shown[3], 0xFFAABBCCu);
  frame_->ReleasePicture();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  EXPECT_FALSE(frame_->GetPicture(&shown, &w, &h));
}

TEST_F(SessionSceneTest, TheMicrophoneMuteTheOperatorChoseOutlivesTheSession) {
  PcSound pc;
  Open({1920, 1080}, [&](MainFrameOptions& options) {
    options.audio = std::make_unique<AudioCtrl>(std::make_unique<PcSoundSystem>(&pc));
  });
  // The audio control met the PC once: one look for each default device.
  EXPECT_EQ(pc.device_asks, 2);
  StartSession();
  // The PC's audio is set on a thread of its own; each look waits for what was asked to arrive.
  frame_->sound_control()->Flush();
  ASSERT_FALSE(pc.muted[1]);
  Click(ELEM_PILOT_MIC);
  frame_->sound_control()->Flush();
  EXPECT_TRUE(pc.muted[1]);
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  // The next session starts with the microphone as the operator left it.
  Message(UI_MESSAGE_SHOW_SESSION);
  frame_->sound_control()->Flush();
  EXPECT_TRUE(pc.muted[1]);
  EXPECT_FALSE(scene().volume().mic_on());
}

// The desktop muted the microphone and turned the speaker down after the program last read them
// (while the robot was ringing): the session starts with them as they are then, shows them and
// keeps them. In the session the bar's steps start from the level the PC has, one changed on the
// desktop too.
TEST_F(SessionSceneTest, TheSessionStartsWithThePcsSoundAsItIsThen) {
  PcSound pc;
  Open({1920, 1080}, [&](MainFrameOptions& options) {
    options.audio = std::make_unique<AudioCtrl>(std::make_unique<PcSoundSystem>(&pc));
  });
  SoundControl* control = frame_->sound_control();
  control->Flush();  // the control has read the PC: microphone on, speaker at 75 %
  ASSERT_EQ(control->GetMute(SoundControl::kMicrophone), 0);
  pc.muted[1] = true;
  pc.level[0] = 0.3f;
  StartSession();
  // Read on the sound thread; taken by the window once the answer is back.
  control->Flush();
  driver_->Pump();
  control->Flush();
  EXPECT_FALSE(scene().volume().mic_on());
  EXPECT_EQ(scene().volume().level(), 3);
  EXPECT_TRUE(pc.muted[1]);
  ASSERT_FALSE(sound_.volumes.empty());
  EXPECT_EQ(sound_.volumes.back(), 30);

  // The desktop turns the speaker up to 50 %; the bar opened shows it, and − steps from it.
  pc.level[0] = 0.5f;
  Click(ELEM_PILOT_SPEAKER);
  control->Flush();
  driver_->Pump();
  EXPECT_EQ(scene().volume().level(), 5);
  Click(ELEM_VOLUME_DOWN);
  control->Flush();
  EXPECT_FLOAT_EQ(pc.level[0], 0.4f);
  // Changed on the desktop while the bar is open: + steps from there, and the bar follows.
  pc.level[0] = 0.8f;
  Click(ELEM_VOLUME_UP);
  control->Flush();
  driver_->Pump();
  EXPECT_FLOAT_EQ(pc.level[0], 0.9f);
  EXPECT_EQ(scene().volume().level(), 9);
}

TEST_F(SessionSceneTest, TheFirstSpeakerClickOfASessionOpensTheVolumeBar) {
  Open();
  StartSession();
  Click(ELEM_PILOT_SPEAKER);
  ASSERT_TRUE(scene().volume().shown());
  // The session ends with the bar open; the next one starts with it closed.
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  StartSession();
  Click(ELEM_PILOT_SPEAKER);
  EXPECT_TRUE(scene().volume().shown());
  EXPECT_TRUE(Timer(SessionScene::kVolumeBarTimer));
  int x = 0, y = 0, w = 0, h = 0;
  Element(ELEM_VOLUME_BAR)->GetRect(&x, &y, &w, &h);
  EXPECT_EQ(w, 176);
  EXPECT_EQ(h, 32);
}

TEST_F(SessionSceneTest, TheDriveCursorShowsOverACalibratedExploreVideoOnly) {
  Open();
  StartSession();
  Track explore = MakeTrack("mardolex_explore_video_track");
  Message(UI_MESSAGE_REMOTE_STREAM_ADDED,
          PostedStream("mardolex_explore_video_stream", {explore}));
  frame_->OnElementMouseMove(ELEM_EXPLORE_STREAM, ElementPoint{});
  EXPECT_EQ(frame_->GetCursorImage(), "");  // no calibration yet
  scene().pointer().set_grid_valid(true);
  frame_->OnElementMouseMove(ELEM_EXPLORE_STREAM, ElementPoint{});
  EXPECT_EQ(frame_->GetCursorImage(), dir_ + "exp/mta.png");
  frame_->OnElementMouseLeave(ELEM_EXPLORE_STREAM);
  EXPECT_EQ(frame_->GetCursorImage(), "");
  frame_->OnElementMouseMove(ELEM_EXPLORE_STREAM, ElementPoint{});
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);  // the session's end takes it away
  EXPECT_EQ(frame_->GetCursorImage(), "");
}

TEST_F(SessionSceneTest, TheOperatorsBatteryComesAndGoesWithThePC) {
  Open();
  StartSession();
  EXPECT_EQ(Element(ELEM_PILOT_BATTERY), nullptr);
  scene().ShowPilotBattery(true, false, 94);
  EXPECT_NE(Element(ELEM_PILOT_BATTERY), nullptr);
  EXPECT_FALSE(Element(ELEM_PILOT_BATTERY)->IsEnabled());
  scene().ShowPilotBattery(true, true, 40);
  EXPECT_TRUE(Timer(SessionScene::kPilotChargeTimer));
  scene().ShowPilotBattery(false, false, 0);
  EXPECT_EQ(Element(ELEM_PILOT_BATTERY), nullptr);
  EXPECT_FALSE(Timer(SessionScene::kPilotChargeTimer));
}

// A PC whose battery starts reading mid-session (a laptop's battery plugged in, or read only on
// the minute's check) gets its battery beside the robot's, below the caption; whatever else the
// user has open stays, the statistics overlay too.
TEST_F(SessionSceneTest, ABatteryFirstReadMidSessionIsPlacedAndKeepsTheStatisticsOpen) {
  Open();
  StartSession();
  ASSERT_EQ(Element(ELEM_PILOT_BATTERY), nullptr);
  Key('F');
  ASSERT_NE(Element(ELEM_STATS_REMOTE), nullptr);

  battery_present_ = true;
  battery_percent_ = 60;
  Advance(60000);  // the minute's check of the PC's power
  ASSERT_NE(Element(ELEM_PILOT_BATTERY), nullptr);
  int x = 0, y = 0, w = 0, h = 0;
  Element(ELEM_PILOT_BATTERY)->GetRect(&x, &y, &w, &h);
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{48, 25, 48, 48}));
  for (uint16_t id : {ELEM_STATS_REMOTE, ELEM_STATS_LOCAL, ELEM_STATS_EXPLORE, ELEM_STATS_HANDCAP}) {
    EXPECT_NE(Element(id), nullptr) << id;
  }
  EXPECT_TRUE(Timer(SessionScene::kStatsTimer));
  // F still closes it.
  Key('F');
  EXPECT_EQ(Element(ELEM_STATS_REMOTE), nullptr);
}

intptr_t Power(int charging, int percent) {
  return reinterpret_cast<intptr_t>(new PowerReport{charging, percent});
}

TEST_F(SessionSceneTest, RobotBatteryPictureAndLowBatteryText) {
  Open();
  // Outside a session nothing is shown.
  Message(UI_MESSAGE_ROBOT_POWER, Power(0, 50));
  EXPECT_TRUE(images_.battery.empty());
  Message(UI_MESSAGE_SHOW_SESSION);
  struct Case {
    int charging, percent;
    const char* image;
    bool low_text;
  } cases[] = {
      {0, 94, "IMAGE_POWER_N80", false}, {0, 95, "IMAGE_POWER_N100", false},
      {0, 16, "IMAGE_POWER_N20", false}, {0, 15, "IMAGE_POWER_N20", true},
      {0, 0, "IMAGE_POWER_N0", true},
  };
  std::u16string low16;
  StatusText(153, &low16);
  const std::string low = Utf16ToUtf8(low16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    Message(UI_MESSAGE_SHOW_SESSION);
    scene().SetStatusText("");
    Message(UI_MESSAGE_ROBOT_POWER, Power(c.charging, c.percent));
    EXPECT_EQ(images_.battery.back(), c.image);
    EXPECT_EQ(scene().status_line(), c.low_text ? low : "");
    EXPECT_EQ(dynamic_cast<TextElement*>(Element(ELEM_STATUS_TEXT))->text(), scene().status_line());
  }
  // Charging at 15 % removes the low-battery text only when it is the one shown.
  Message(UI_MESSAGE_ROBOT_POWER, Power(1, 15));
  EXPECT_EQ(scene().status_line(), "");
  scene().SetStatusText("other");
  Message(UI_MESSAGE_ROBOT_POWER, Power(1, 15));
  EXPECT_EQ(scene().status_line(), "other");
  // Out of range: nothing.
  const size_t shown = images_.battery.size();
  Message(UI_MESSAGE_ROBOT_POWER, Power(0, 101));
  Message(UI_MESSAGE_ROBOT_POWER, Power(0, -1));
  EXPECT_EQ(images_.battery.size(), shown);
}

TEST_F(SessionSceneTest, ChargingRobotBatteryClimbsToFullOnceASecond) {
  Open();
  Message(UI_MESSAGE_SHOW_SESSION);
  images_.battery.clear();
  Message(UI_MESSAGE_ROBOT_POWER, Power(1, 40));
  Advance(4000);
  EXPECT_EQ(images_.battery,
            (std::vector<std::string>{"IMAGE_POWER_C40", "IMAGE_POWER_C60", "IMAGE_POWER_C80",
                                      "IMAGE_POWER_C100", "IMAGE_POWER_C40"}));
  // Full stays full; the end of charging stops the climb.
  images_.battery.clear();
  Message(UI_MESSAGE_ROBOT_POWER, Power(1, 95));
  Advance(2000);
  EXPECT_EQ(images_.battery, std::vector<std::string>(3, "IMAGE_POWER_C100"));
  Message(UI_MESSAGE_ROBOT_POWER, Power(0, 95));
  images_.battery.clear();
  Advance(2000);
  EXPECT_TRUE(images_.battery.empty());
}

}  // namespace

// Full screen and back, by the key, the side bar's button and the window losing activation: the
// window comes back with its own borderless style (a frame of the window manager's would add a
// second title bar) at its size and place, and the button always shows the state.
TEST_F(SessionSceneTest, LeavingFullScreenRestoresTheWindowsOwnStyleAndTheButtonFollows) {
  Open();
  // The button's two pictures (a pixel each), so that the one shown can be told.
  static const unsigned char kPixelPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
      0xda, 0x63, 0x64, 0x60, 0xf8, 0x5f, 0x0f, 0x00, 0x02, 0x87, 0x01, 0x80, 0xeb, 0x47,
      0xba, 0x92, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  fs::create_directories(dir_ + "side");
  for (const char* name : {"screen.png", "fscreen.png"}) {
    std::ofstream(dir_ + "side/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(kPixelPng), sizeof(kPixelPng));
  }
  StartSession();
  const uint32_t style = frame_->GetStyle();
  const ui::Rect rect = frame_->GetWindowRect();
  EXPECT_EQ(style & ui::WS_CAPTION, 0u);
  auto* button = dynamic_cast<ButtonElement*>(Element(ELEM_FULLSCREEN));
  ASSERT_NE(button, nullptr);
  const RenderBitmap* enter_image = button->GetNormalImage();
  ASSERT_NE(enter_image, nullptr);

  auto expect_windowed = [&] {
    EXPECT_FALSE(frame_->full_screen());
    EXPECT_EQ(frame_->GetStyle(), style);
    EXPECT_EQ(frame_->GetWindowRect(), rect);
    EXPECT_EQ(button->GetNormalImage(), enter_image);
  };
  auto expect_full = [&] {
    EXPECT_TRUE(frame_->full_screen());
    EXPECT_EQ(frame_->GetStyle() & ui::WS_CAPTION, 0u);
    EXPECT_EQ(frame_->GetWindowRect(), (ui::Rect{0, 0, 1920, 1080}));
    EXPECT_NE(button->GetNormalImage(), enter_image);
    EXPECT_NE(button->GetNormalImage(), nullptr);
  };
  struct Way {
    const char* name;
    std::function<void()> enter, leave;
  } ways[] = {
      {"key", [&] { Key('S'); }, [&] { Key('S'); }},
      {"button", [&] { Click(ELEM_FULLSCREEN); }, [&] { Click(ELEM_FULLSCREEN); }},
      {"key, then button", [&] { Key('S'); }, [&] { Click(ELEM_FULLSCREEN); }},
      {"deactivation", [&] { Key('S'); },
       [&] {
         ui::SendMessage(frame_->GetHWND(), ui::WM_ACTIVATE, ui::WA_INACTIVE);
         driver_->Pump();
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.enter();
    expect_full();
    way.leave();
    expect_windowed();
  }
}
