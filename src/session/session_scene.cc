// The session scene: the elements it is built from, their layout, the panels' show and hide, the
// statistics overlay, the volume bar, the batteries and the session's start and end.
#include "src/session/session_scene.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "src/common/statuscodes.h"
#include "src/render/button_element.h"
#include "src/render/image_element.h"
#include "src/render/render_element.h"
#include "src/render/text_element.h"
#include "src/session/video_stream_element.h"
#include "src/ui_assets/vxresourcemanager.h"
#include "platform/power_status.h"

namespace {

constexpr uint32_t kStatusColor = 0xFFFF4500;  // orange red
constexpr uint32_t kNameColor = 0xFFFFFFFF;
constexpr uint32_t kStatsColor = 0xFFFFC900;
constexpr const char* kSceneFace = "微软雅黑";
// Timer periods are in milliseconds. A hide animation moves the panel on nine ticks and hides it
// on the tenth, which is kHideSteps times kAnimPeriodMs, about 500 ms after it starts.
constexpr int kStatsPeriodMs = 1000;
constexpr int kAnimPeriodMs = 50;
constexpr int kPilotBatteryPeriodMs = 60000;
constexpr int kChargePeriodMs = 1000;
constexpr int kHideSteps = 10;

// Battery pictures are indexed by level 0 to 5, where the level is (percent + 5) / 20: 14 % gives
// 0, 15 % gives 1, and 95 % and above give 5.
constexpr const char* kRobotBattery[] = {"IMAGE_POWER_N0",  "IMAGE_POWER_N20", "IMAGE_POWER_N40",
                                         "IMAGE_POWER_N60", "IMAGE_POWER_N80", "IMAGE_POWER_N100"};
constexpr const char* kRobotCharging[] = {"IMAGE_POWER_C0",  "IMAGE_POWER_C20", "IMAGE_POWER_C40",
                                          "IMAGE_POWER_C60", "IMAGE_POWER_C80", "IMAGE_POWER_C100"};
constexpr const char* kPilotBattery[] = {
    "IMAGE_POWER_PILOT_N0",  "IMAGE_POWER_PILOT_N20", "IMAGE_POWER_PILOT_N40",
    "IMAGE_POWER_PILOT_N60", "IMAGE_POWER_PILOT_N80", "IMAGE_POWER_PILOT_N100"};
constexpr const char* kPilotCharging[] = {
    "IMAGE_POWER_PILOT_C0",  "IMAGE_POWER_PILOT_C20", "IMAGE_POWER_PILOT_C40",
    "IMAGE_POWER_PILOT_C60", "IMAGE_POWER_PILOT_C80", "IMAGE_POWER_PILOT_C100"};

// Every timer of the scene; the end of a session stops them (the volume bar's too, since its bar
// goes with the scene).
constexpr uint32_t kAllTimers[] = {
    SessionScene::kLocalAnimTimer,     SessionScene::kExploreAnimTimer,
    SessionScene::kClearStatusTimer,   SessionScene::kStatsTimer,
    SessionScene::kDriveLatchTimer,    SessionScene::kRobotChargeTimer,
    SessionScene::kPilotChargeTimer,   SessionScene::kPilotBatteryTimer,
    SessionScene::kVolumeBarTimer};

// One line of the statistics overlay: its text element, the video it reports on, a format that
// takes width, height and frame rate, and the text shown while that video has no track.
struct StatsLine {
  uint16_t text;
  uint16_t stream;
  const char* format;
  const char* idle;
};
// Lines are created in this order, 24 pixels apart from y 108. A 640 by 480 remote video at 25
// frames shows "REMOTE  640*480*25".
constexpr StatsLine kStatsLines[] = {
    {ELEM_STATS_REMOTE, ELEM_REMOTE_STREAM, "REMOTE  %03d*%03d*%02d", "REMOTE  not working"},
    {ELEM_STATS_LOCAL, ELEM_LOCAL_STREAM, "LOCAL   %03d*%03d*%02d", "LOCAL   not working"},
    {ELEM_STATS_EXPLORE, ELEM_EXPLORE_STREAM, "EXPLORE %03d*%03d*%02d", "EXPLORE not working"},
    {ELEM_STATS_HANDCAP, ELEM_HAND_STREAM, "HANDCAP %03d*%03d*%02d", "HANDCAP not working"},
};

// A missing element leaves the state default-constructed. For an existing element the size comes
// from its statistics, and the frame rate is read and dropped.
VideoState StateOf(VideoStreamElement* element) {
  VideoState state;
  if (!element) return state;
  state.exists = true;
  state.has_track = element->track() != nullptr;
  int fps = 0;
  element->GetStats(&state.width, &state.height, &fps);
  return state;
}

}  // namespace

// The scene serves the helpers as both DriveScene and ReportScene. controller_link_ stands for the
// controller as command sink and as explore geometry, and its callback keeps voice_locate_on_ in
// step with the controller.
SessionScene::SessionScene(Collaborators c)
    : render_(c.render),
      link_(c.link),
      window_(c.window),
      handle_(c.handle),
      controller_(c.controller),
      audio_(c.audio),
      sound_(c.sound),
      images_(c.images),
      layout_(c.layout),
      pilot_power_(std::move(c.pilot_power)),
      controller_link_(c.controller, [this](bool on) { voice_locate_on_ = on; }),
      pc_audio_(c.audio, c.sound),
      drive_(this, nullptr),
      volume_(this, &pc_audio_),
      pointer_(&drive_, &controller_link_),
      reports_(&drive_, &pointer_, this, this, &controller_link_) {
  drive_.SetVolumeBar(&volume_);
  // The control found its devices and set the starting state when it was made.
  voice_locate_available_ = audio_->IsReady();
}

SessionScene::~SessionScene() = default;

// This is a linear search of kAllTimers. A timer missing from the table is not reported as owned
// and is not stopped by End.
bool SessionScene::OwnsTimer(uint32_t id) {
  for (uint32_t own : kAllTimers) {
    if (own == id) return true;
  }
  return false;
}

// The returned flag is kept for the charge timers, so a timer that failed to start is tried again
// on the next report.
bool SessionScene::SetTimer(uint32_t id, int period_ms) {
  return ui::SetTimer(handle_, id, period_ms);
}

void SessionScene::KillTimer(uint32_t id) {
  ui::KillTimer(handle_, id);
}

// The clear-status and drive-latch timers kill themselves on their first tick, which makes each of
// them one-shot. The animation, statistics and pilot battery ticks do nothing outside a session.
void SessionScene::OnTimer(uint32_t id) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  switch (id) {
    case kRobotChargeTimer:
      // The picture climbs from the current level to full, once a second, and starts again.
      OnChargeTick(ELEM_ROBOT_BATTERY, kRobotCharging, robot_battery_level_, &robot_charge_frame_);
      break;
    case kPilotChargeTimer:
      OnChargeTick(ELEM_PILOT_BATTERY, kPilotCharging, pilot_battery_level_, &pilot_charge_frame_);
      break;
    case kClearStatusTimer:
      KillTimer(kClearStatusTimer);
      SetStatusText(std::string());
      break;
    case kStatsTimer:
      if (InSession()) UpdateStats();
      break;
    case kDriveLatchTimer:
      KillTimer(kDriveLatchTimer);
      break;
    case kLocalAnimTimer:
      if (InSession()) AnimateLocalHide();
      break;
    case kExploreAnimTimer:
      if (InSession()) AnimateExploreHide();
      break;
    case kPilotBatteryTimer:
      if (InSession()) UpdatePilotBattery();
      break;
    case kVolumeBarTimer:
      volume_.OnTimer();
      break;
    default:
      break;
  }
}

// An injected image store wins; without one, the resource manager's shared instance serves the
// image.
const RenderBitmap* SessionScene::SceneImage(const char* image_id, unsigned state) {
  return images_ ? images_->Get(image_id, state)
                 : cVxResourceManager::Instance()->GetImage(image_id, state);
}

RenderElement* SessionScene::SceneElement(uint16_t id) const {
  return root() ? root()->FindById(id) : nullptr;
}

// The image is stretched to the element's current size, so the element must already be sized. A
// missing element is ignored.
void SessionScene::ShowElementImage(uint16_t element, const char* image_id) {
  RenderElement* target = SceneElement(element);
  if (!target) return;
  int width = 0, height = 0;
  target->GetSize(&width, &height);
  target->SetImage(SceneImage(image_id, IMAGE_STATE_PLAIN), 40, 0, 0, width, height);
}

void SessionScene::ClientSize(int* width, int* height) const {
  window_->GetClientSize(width, height);
}

VideoStreamElement* SessionScene::VideoElement(uint16_t id) const {
  return dynamic_cast<VideoStreamElement*>(SceneElement(id));
}

void SessionScene::SetButtonImages(int id, const std::string& image, int normal, int hover,
                                   int pressed, int disabled) {
  auto* button = dynamic_cast<ButtonElement*>(SceneElement(static_cast<uint16_t>(id)));
  if (!button) return;
  const char* image_id = image.c_str();
  button->UpdateImages(SceneImage(image_id, static_cast<unsigned>(normal)),
                       SceneImage(image_id, static_cast<unsigned>(hover)),
                       SceneImage(image_id, static_cast<unsigned>(pressed)),
                       SceneImage(image_id, static_cast<unsigned>(disabled)));
}

// Rects are fractions of the client area, as ShowVolumeBar builds them. Video layers take their
// rect through SetVideoRect and ignore z; every other element gets the rect with z as its layer
// order.
void SessionScene::Place(uint16_t id, const RelRect& rect, int z) {
  RenderElement* element = SceneElement(id);
  if (!element) return;
  if (auto* video = dynamic_cast<VideoLayerElement*>(element)) {
    video->SetVideoRect(rect.l, rect.t, rect.r, rect.b);
  } else {
    element->SetRelativeRect(rect.l, rect.t, rect.r, rect.b, static_cast<LayerZOrder>(z));
  }
}

// Builds a fresh element tree at design pixel positions for a W by H area. It falls back to the
// renderer's scene size while the window reports no client area. ReLayoutStreamWindow later moves
// everything to its laid-out place. The root goes to the caller, and streams_swapped_ is reset
// because the new tree starts without a swap.
RenderElement* SessionScene::Build() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  int W = 0, H = 0;
  ClientSize(&W, &H);
  if (W <= 0 || H <= 0) render_->GetSceneSize(&W, &H);
  const bool mic_on = volume_.mic_on();
  const bool speaker_on = volume_.speaker_on();
  auto* root = new RenderElement(ELEM_ROOT);
  root->Create(nullptr, 0, 0, W, H, false);
  streams_swapped_ = false;

  auto image = [&](uint16_t id, RenderElement* parent, int x, int y, int w, int h,
                   const char* image_id) {
    auto* e = new ImageElement(id);
    e->Create(parent, x, y, w, h, true);
    e->SetImage(SceneImage(image_id, IMAGE_STATE_PLAIN), 40, 0, 0, 0, 0);
    return e;
  };
  auto panel = [&](uint16_t id, RenderElement* parent, int x, int y, int w, int h,
                   const char* background) {
    auto* e = new PanelElement(id);
    e->Create(parent, x, y, w, h, true);
    if (background) e->SetBackground(SceneImage(background, IMAGE_STATE_PLAIN));
    return e;
  };
  auto button = [&](uint16_t id, RenderElement* parent, int x, int y, int w, int h,
                    const char* image_id, unsigned n = 1, unsigned o = 2, unsigned p = 3,
                    unsigned d = 4) {
    auto* e = new ButtonElement(id);
    e->Create(parent, x, y, w, h, true);
    e->SetImages(SceneImage(image_id, n), SceneImage(image_id, o), SceneImage(image_id, p),
                 SceneImage(image_id, d));
    return e;
  };
  auto text = [&](uint16_t id, RenderElement* parent, int x, int y, int w, int h, uint32_t color,
                  int size) {
    auto* e = new TextElement(id, true);
    e->Create(parent, x, y, w, h, true);
    e->SetTextColor(color);
    e->SetFont(size, "Arial", kSceneFace);
    return e;
  };

  // The battery picture is disabled so that it never takes a click.
  image(ELEM_ROBOT_BATTERY, root, 0, 0, 48, 48, "IMAGE_POWER_N100")->Disable();
  RenderElement* caption = panel(ELEM_CAPTION, root, 0, 0, 1280, 25, nullptr);
  auto* caption_bkg = new ImageElement(ELEM_CAPTION_BKG);
  caption_bkg->Create(caption, 0, 0, 1280, 25, true);
  caption_bkg->SetImage(SceneImage("IMAGE_CAPTION_BKGROUND", IMAGE_STATE_PLAIN), 100, 0, 0, 0, 0);
  caption_bkg->Disable();
  button(ELEM_CLOSE_BOX, caption, W - 31, 0, 31, 25, "IMAGE_CAPTION_CLOSEBOX");
  button(ELEM_MIN_BOX, caption, W - 67, 0, 31, 25, "IMAGE_CAPTION_MINBOX");

  RenderElement* side = panel(ELEM_SIDE_BAR, root, W - 52, 25, 52, H - 145, "IMAGE_SIDE_BKGROUND");
  button(ELEM_FULLSCREEN, side, 2, 4, 48, 48, "IMAGE_SIDE_SCREEN");
  button(ELEM_LOCAL_TOGGLE, side, 2, 52, 48, 48, "IMAGE_SIDE_LOCALSTREAMCLOSE");
  button(ELEM_EXPLORE_TOGGLE, side, 2, 100, 48, 48, "IMAGE_SIDE_EXPLORESTREAMCLOSE");
  button(ELEM_PILOT_MIC, side, 2, 148, 48, 48,
         mic_on ? "IMAGE_SIDE_PILOT_MIC" : "IMAGE_SIDE_PILOT_MIC_MUTE");
  button(ELEM_PILOT_SPEAKER, side, 2, 196, 48, 48,
         speaker_on ? "IMAGE_SIDE_PILOT_SPEAKER" : "IMAGE_SIDE_PILOT_SPEAKER_MUTE");
  button(ELEM_VOICE_LOCATE, side, 2, 244, 48, 48,
         voice_locate_on_ ? "IMAGE_CONTROL_ROBOT_VOL_LOCATE"
                          : "IMAGE_CONTROL_ROBOT_VOL_LOCATE_CLOSE");

  // The volume bar's buttons start at kCornerRect and get their real places only from
  // ShowVolumeBar. Their pressed and disabled states reuse the hover or normal pictures as passed
  // here.
  RenderElement* bar = panel(ELEM_VOLUME_BAR, root, W - 228, 244, 176, 48, "IMAGE_SIDE_PILOT_SETBAR");
  RenderElement* bar_buttons[] = {
      button(ELEM_VOLUME_MUTE, bar, 11, 6, 32, 32,
             speaker_on ? "IMAGE_SIDE_PILOT_SET_VOL" : "IMAGE_SIDE_PILOT_SET_VOL_MUTE", 1, 2, 2, 2),
      button(ELEM_VOLUME_DOWN, bar, 57, 6, 32, 32, "IMAGE_SIDE_PILOT_SET_VOL_SUB", 1, 2, 2, 4),
      button(ELEM_VOLUME_LEVEL, bar, 95, 6, 32, 32, "IMAGE_SIDE_PILOT_SHOW_VOL0", 1, 1, 1, 1),
      button(ELEM_VOLUME_UP, bar, 133, 6, 32, 32, "IMAGE_SIDE_PILOT_SET_VOL_ADD", 1, 2, 2, 4)};
  for (RenderElement* e : bar_buttons) {
    e->SetRelativeRect(kCornerRect.l, kCornerRect.t, kCornerRect.r, kCornerRect.b, 0);
  }
  button(ELEM_HANGUP, side, 2, 316, 48, 48, "IMAGE_SIDE_HANGUP");

  RenderElement* drive = panel(ELEM_DRIVE_PANEL, root, W - 150, H - 120, 150, 120,
                               "IMAGE_CONTROL_BKGROUND");
  button(ELEM_DRIVE_STOP, drive, 50, 72, 48, 48, "IMAGE_CONTROL_STOP");
  button(ELEM_DRIVE_AHEAD, drive, 50, 22, 48, 48, "IMAGE_CONTROL_FOWARD");
  button(ELEM_DRIVE_LEFT, drive, 0, 72, 48, 48, "IMAGE_CONTROL_LEFT");
  button(ELEM_DRIVE_RIGHT, drive, 100, 72, 48, 48, "IMAGE_CONTROL_RIGHT");

  // The status text is centred with 104 pixels kept free on each side: for W 1280 it is 1072 wide
  // and starts at x 104.
  text(ELEM_STATUS_TEXT, root, W / 2 - (W - 208) / 2, 2, W - 208, 48, kStatusColor, 26)
      ->SetText(std::string());
  RenderElement* info = panel(ELEM_ROBOT_INFO_BAR, root, 0, H - 28, 300, 28,
                              "IMAGE_CONTROL_ROBOT_INFO_BAR");
  text(ELEM_ROBOT_NAME, info, 10, 0, 280, 28, kNameColor, 14);
  panel(ELEM_LOCAL_PANEL, root, W - 254, 26, 202, 152, "IMAGE_LOCALSTREAM_BKGROUND");
  return root;
}

// Takes a snapshot of everything ComputeStreamLayout reads. The tree is walked with an explicit
// stack and every non-zero id goes into the set, so the layout places only elements that exist.
// The walk order does not matter.
LayoutInput SessionScene::CurrentLayoutInput() const {
  LayoutInput in;
  ClientSize(&in.width, &in.height);
  in.full_screen = render_->full_screen();
  in.scale_factor = layout_.scale;
  in.tier = layout_.tier;
  in.hand_state = drive_.hand_state();
  in.local_shown = local_panel_shown_;
  in.explore_shown = explore_panel_shown_;
  in.voice_locate_available = voice_locate_available_;
  in.main = StateOf(VideoElement(ELEM_REMOTE_STREAM));
  in.local = StateOf(VideoElement(ELEM_LOCAL_STREAM));
  in.explore = StateOf(VideoElement(ELEM_EXPLORE_STREAM));
  in.hand = StateOf(VideoElement(ELEM_HAND_STREAM));
  std::vector<const RenderElement*> open;
  if (root()) open.push_back(root());
  while (!open.empty()) {
    const RenderElement* e = open.back();
    open.pop_back();
    if (e->id() != 0) in.elements.insert(e->id());
    for (const auto& child : e->children()) {
      if (child) open.push_back(child.get());
    }
  }
  return in;
}

void SessionScene::ReLayoutStreamWindow() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (!render_->has_engine() || !root()) return;
  const LayoutInput in = CurrentLayoutInput();
  // The scale applies only in full screen. curscrscale_ is shared with the panel show, hide and
  // animation steps, which size themselves with it.
  curscrscale_ = in.full_screen ? layout_.scale : 1;
  if (in.height == 0) return;
  LOG(LS_INFO) << "ReLayoutStreamWindow right:" << in.width << " bottom:" << in.height
               << " curscrscale:" << curscrscale_;
  const LayoutResult layout = ComputeStreamLayout(in);
  SetButtonImages(ELEM_VOICE_LOCATE,
                  voice_locate_on_ ? "IMAGE_CONTROL_ROBOT_VOL_LOCATE"
                                   : "IMAGE_CONTROL_ROBOT_VOL_LOCATE_CLOSE",
                  1, 2, 3, 4);
  // One placeholder element is kept, and its surface size and background switch with the layout's
  // choice. kNone leaves it as it was.
  if (RenderElement* empty = SceneElement(ELEM_LOCAL_EMPTY)) {
    switch (layout.placeholder) {
      case PlaceholderLook::kLocalEmpty:
        empty->ResizeLayerSurface(200, 150);
        empty->SetBackground(SceneImage("IMAGE_LOCALSTREAM_LOCAL_EMPTY", IMAGE_STATE_PLAIN));
        break;
      case PlaceholderLook::kRemoteEmptyLarge:
        empty->ResizeLayerSurface(960, 720);
        empty->SetBackground(
            SceneImage("IMAGE_LOCALSTREAM_REMOTE_EMPTY_LARGE", IMAGE_STATE_PLAIN));
        break;
      case PlaceholderLook::kRemoteEmptySmall:
        empty->ResizeLayerSurface(720, 540);
        empty->SetBackground(
            SceneImage("IMAGE_LOCALSTREAM_REMOTE_EMPTY_SMALL", IMAGE_STATE_PLAIN));
        break;
      case PlaceholderLook::kNone:
        break;
    }
  }
  for (const Placement& p : layout.places) Place(p.id, p.rect, p.z);
  LogLayout(in, layout);
  // ToggleStats flips the overlay: it removes the lines when they exist and creates them when they
  // do not.
  if (layout.stats_off) ToggleStats();
}

// This is for logging only. The caption background's right edge is 1280 design pixels scaled, so
// with scale 1 in a 1024-wide window it logs 1.25.
void SessionScene::LogLayout(const LayoutInput& in, const LayoutResult& layout) const {
  const double s = layout.scale, W = in.width, H = in.height;
  if (!in.full_screen && layout.Find(ELEM_CAPTION_BKG)) {
    // The background's right edge before it is clipped to the window.
    LOG(LS_INFO) << "ReLayoutStreamWindow CaptionBKGround left:[" << 0 << "] right:["
                 << static_cast<float>(1280 * s / W) << "] top:[" << 0 << "] bottom:["
                 << static_cast<float>(25 * s / H) << "]";
  }
  if (const Placement* box = in.full_screen ? nullptr : layout.Find(ELEM_CLOSE_BOX)) {
    LOG(LS_INFO) << "ReLayoutStreamWindow CloseBox left:[" << box->rect.l << "] right:["
                 << box->rect.r << "] top:[" << box->rect.t << "] bottom:[" << box->rect.b << "]";
  }
  if (const Placement* power = layout.Find(ELEM_ROBOT_BATTERY)) {
    LOG(LS_INFO) << "ReLayoutStreamWindow Power left:[" << power->rect.l << "] right:["
                 << power->rect.r << "] top:[" << power->rect.t << "] bottom:[" << power->rect.b
                 << "]";
  }
}

// Runs the whole layout but moves only the listed ids, leaving every other element and the
// statistics overlay as they are. Nothing happens without an engine, a scene or a height.
void SessionScene::PlaceAsLaidOut(std::initializer_list<uint16_t> ids) {
  if (!render_->has_engine() || !root()) return;
  const LayoutInput in = CurrentLayoutInput();
  if (in.height == 0) return;
  const LayoutResult layout = ComputeStreamLayout(in);
  for (const Placement& p : layout.places) {
    if (std::find(ids.begin(), ids.end(), p.id) != ids.end()) Place(p.id, p.rect, p.z);
  }
}

void SessionScene::PlaceMainVideo() {
  // The main picture, the hand camera's when it is not the main one, and the status line that
  // stands over the main picture's middle.
  PlaceAsLaidOut({ELEM_REMOTE_STREAM, ELEM_HAND_STREAM, ELEM_STATUS_TEXT});
}

// The rect comes from the layout's rule for the main video, not from where the element currently
// stands.
void SessionScene::GetMainStreamRect(float* left, float* top, float* right, float* bottom) {
  int W = 0, H = 0;
  ClientSize(&W, &H);
  const RelRect r = MainStreamRect(W, H, render_->full_screen(), StateOf(VideoElement(ELEM_REMOTE_STREAM)));
  *left = r.l;
  *top = r.t;
  *right = r.r;
  *bottom = r.b;
}

void SessionScene::ShowLocalStream() {
  // A panel flagged hidden stays hidden, and its toggle keeps its current images.
  if (!local_panel_shown_) return;
  RenderElement* panel = SceneElement(ELEM_LOCAL_PANEL);
  VideoStreamElement* local = VideoElement(ELEM_LOCAL_STREAM);
  if (panel && local) {
    const LayoutInput in = CurrentLayoutInput();
    const PanelRects p = LocalPanelRects(in, curscrscale_);
    Place(ELEM_LOCAL_PANEL, p.panel);
    // Without a track, the placeholder takes the video's place and the stream element goes off
    // screen.
    if (local->track()) {
      Place(ELEM_LOCAL_STREAM, p.video);
    } else {
      Place(ELEM_LOCAL_EMPTY, p.video);
      Place(ELEM_LOCAL_STREAM, kOffscreenRect);
    }
    const double s = curscrscale_, W = in.width, H = in.height;
    const RelRect& v = p.video;
    // The switch-camera button is 32 by 32 design pixels, 2 in from the video's top right. With
    // scale 1 in a 1280-wide window, it starts 34/1280 left of the video's right edge.
    Place(ELEM_SWITCH_CAMERA,
          {static_cast<float>(v.r - 34 * s / W), static_cast<float>(v.t + 2 * s / H),
           static_cast<float>(v.r - 2 * s / W), static_cast<float>(v.t + 34 * s / H)});
    panel->Show();
  }
  SetButtonImages(ELEM_LOCAL_TOGGLE, "IMAGE_SIDE_LOCALSTREAMCLOSE", 1, 2, 3, 4);
}

void SessionScene::HideLocalStream() {
  if (RenderElement* panel = SceneElement(ELEM_LOCAL_PANEL)) {
    Place(ELEM_SWITCH_CAMERA, kOffscreenRect);
    Place(ELEM_LOCAL_PANEL, kOffscreenRect);
    if (VideoStreamElement* local = VideoElement(ELEM_LOCAL_STREAM)) {
      Place(ELEM_LOCAL_STREAM, kOffscreenRect);
      LOG(LS_INFO) << "Hide Local Stream left:" << kOffscreenRect.l << " right:"
                   << kOffscreenRect.r << " top:" << kOffscreenRect.t
                   << " bottom:" << kOffscreenRect.b;
      if (!local->track()) Place(ELEM_LOCAL_EMPTY, kOffscreenRect);
    }
    panel->Hide();
    SetButtonImages(ELEM_LOCAL_TOGGLE, "IMAGE_SIDE_LOCALSTREAM", 1, 2, 3, 4);
    KillTimer(kLocalAnimTimer);
  }
  // The root is unlocked even without a panel, so a hide that StartLocalHide began always releases
  // the lock it set.
  if (root()) root()->SetLocked(false);
}

void SessionScene::ShowExploreStream() {
  // The toggle shows its close images even when the panel then stays hidden.
  SetButtonImages(ELEM_EXPLORE_TOGGLE, "IMAGE_SIDE_EXPLORESTREAMCLOSE", 1, 2, 3, 4);
  RenderElement* panel = SceneElement(ELEM_EXPLORE_PANEL);
  if (!explore_panel_shown_ || !panel) return;
  const LayoutInput in = CurrentLayoutInput();
  if (in.width <= 0 || in.height <= 0) return;
  // Where the layout puts it, under the main video as that is drawn, so that a panel shown
  // again does not stand apart from where the next layout moves it.
  const PanelRects p = ExplorePanelRects(in, curscrscale_);
  Place(ELEM_EXPLORE_PANEL, p.panel);
  if (SceneElement(ELEM_EXPLORE_STREAM)) {
    Place(ELEM_EXPLORE_STREAM, p.video);
    // The grid takes exactly the video's rect, so it lies over the picture it belongs to.
    Place(ELEM_EXPLORE_GRID, p.video);
  }
  panel->Show();
}

void SessionScene::HideExploreStream() {
  if (RenderElement* panel = SceneElement(ELEM_EXPLORE_PANEL)) {
    LOG(LS_INFO) << "Hide Explore Stream";
    Place(ELEM_EXPLORE_PANEL, kOffscreenRect);
    Place(ELEM_EXPLORE_STREAM, kOffscreenRect);
    Place(ELEM_EXPLORE_GRID, kOffscreenRect);
    panel->Hide();
    SetButtonImages(ELEM_EXPLORE_TOGGLE, "IMAGE_SIDE_EXPLORESTREAM", 1, 2, 3, 4);
    KillTimer(kExploreAnimTimer);
  }
  if (root()) root()->SetLocked(false);
}

void SessionScene::StartLocalHide() {
  // The flag is cleared first, so any layout computed while the panel slides already treats it as
  // hidden. The root stays locked until HideLocalStream unlocks it.
  local_panel_shown_ = false;
  local_hide_step_ = 0;
  if (root()) root()->SetLocked(true);
  SetTimer(kLocalAnimTimer, kAnimPeriodMs);
}

void SessionScene::StartExploreHide() {
  explore_panel_shown_ = false;
  explore_hide_step_ = 0;
  if (root()) root()->SetLocked(true);
  SetTimer(kExploreAnimTimer, kAnimPeriodMs);
}

void SessionScene::AnimateLocalHide() {
  AnimateHide(false);
}

void SessionScene::AnimateExploreHide() {
  AnimateHide(true);
}

void SessionScene::AnimateHide(bool explore) {
  int& step = explore ? explore_hide_step_ : local_hide_step_;
  // The counter is pre-incremented from 0: ticks 1 to 9 place steps 1 to 9, and the tenth tick
  // hides the panel, which also kills the animation timer.
  if (++step >= kHideSteps) {
    if (explore) {
      HideExploreStream();
    } else {
      HideLocalStream();
    }
    return;
  }
  RelRect main;
  GetMainStreamRect(&main.l, &main.t, &main.r, &main.b);
  const LayoutInput in = CurrentLayoutInput();
  // Without a client area the step is skipped, but the counter has already advanced, so the hide
  // still ends on the tenth tick.
  if (in.width <= 0 || in.height <= 0) return;
  // From where the panel is drawn, so that its first step does not jump.
  const PanelRects p = explore ? ExploreHideStep(in, main, curscrscale_, step)
                               : LocalHideStep(in, main, curscrscale_, step);
  Place(explore ? ELEM_EXPLORE_PANEL : ELEM_LOCAL_PANEL, p.panel);
  Place(explore ? ELEM_EXPLORE_STREAM : ELEM_LOCAL_STREAM, p.video);
  if (explore) Place(ELEM_EXPLORE_GRID, p.video);
}

void SessionScene::SwapStreams() {
  if (!InSession()) return;
  VideoStreamElement* main = VideoElement(ELEM_REMOTE_STREAM);
  VideoStreamElement* local = VideoElement(ELEM_LOCAL_STREAM);
  if (!main || !local) return;
  // The element's own reference is dropped with SetTrack; hold one across the exchange.
  rtc::scoped_refptr<webrtc::VideoTrackInterface> main_track(main->track());
  rtc::scoped_refptr<webrtc::VideoTrackInterface> local_track(local->track());
  local->SetTrack(main_track.get());
  main->SetTrack(local_track.get());
  // Only the tracks change places; the elements stay where they are. Build resets this flag.
  streams_swapped_ = !streams_swapped_;
}

void SessionScene::SetFullScreen(bool on) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (!render_->has_engine() || on == render_->full_screen()) return;
  // The qualified call skips virtual dispatch and runs RenderWindow's own switch. The button then
  // reads back the state the window actually ended in.
  render_->RenderWindow::SetFullScreen(on);
  // Whatever switched (the button, the S key, the window losing activation), the button shows
  // the state the window is in, so that it never offers to leave a full screen already left.
  SetButtonImages(ELEM_FULLSCREEN, render_->full_screen() ? "IMAGE_SIDE_FULLSCREEN" : "IMAGE_SIDE_SCREEN",
                  1, 2, 3, 4);
}

// Statistics overlay.

void SessionScene::ToggleStats() {
  if (!InSession() || !root()) return;
  // The remote line's presence decides the direction. If it is absent, four lines are made at y
  // 108, 132, 156 and 180, filled at once, and refreshed each second by the timer. If it is
  // present, the timer stops first and each line is destroyed and deleted.
  if (!SceneElement(ELEM_STATS_REMOTE)) {
    int y = 108;
    for (const StatsLine& line : kStatsLines) {
      auto* e = new TextElement(line.text, true);
      e->Create(root(), 2, y, 200, 24, true);
      e->SetTextColor(kStatsColor);
      e->SetFont(18, "Arial", "宋体");
      y += 24;
    }
    UpdateStats();
    SetTimer(kStatsTimer, kStatsPeriodMs);
    return;
  }
  KillTimer(kStatsTimer);
  for (const StatsLine& line : kStatsLines) {
    if (RenderElement* e = SceneElement(line.text)) {
      e->Destroy();
      delete e;
    }
  }
}

void SessionScene::UpdateStats() {
  // Outside a session the timer stops itself. Lines that are already removed are skipped.
  if (!InSession()) {
    KillTimer(kStatsTimer);
    return;
  }
  for (const StatsLine& line : kStatsLines) {
    auto* text = dynamic_cast<TextElement*>(SceneElement(line.text));
    if (!text) continue;
    VideoStreamElement* stream = VideoElement(line.stream);
    if (stream && stream->track()) {
      int w = 0, h = 0, fps = 0;
      stream->GetStats(&w, &h, &fps);
      char buffer[64];
      std::snprintf(buffer, sizeof(buffer), line.format, w, h, fps);
      text->SetText(buffer);
    } else {
      text->SetText(line.idle);
    }
  }
}

// Volume bar.

void SessionScene::InitVolumeBar() {
  volume_.StartSession();
  Place(ELEM_VOLUME_BAR, kCollapsedRect);
}

void SessionScene::ShowVolumeBar(bool show) {
  int W = 0, H = 0;
  ClientSize(&W, &H);
  if (!render_->has_engine() || H == 0 || W == 0 || !SceneElement(ELEM_VOLUME_BAR)) return;
  // Positions are design pixels times f, with the 25-pixel caption only in a window. In a window
  // (f 1) the bar spans W-228 to W-52 across and 229 to 261 down. Its buttons start at W-217,
  // W-171, W-133 and W-95, each 32 wide and spanning 235 to 255.
  const int f = render_->full_screen() ? layout_.scale : 1;
  curscrscale_ = f;
  const int cap = render_->full_screen() ? 0 : 25 * f;
  struct Px {
    uint16_t id;
    int l, r, t, b;
  };
  const int bl = W - 228 * f, bt = cap + 204 * f, bb = cap + 236 * f;
  const int t = bt + 6 * f, b = bb - 6 * f;
  const int mute_l = bl + 11 * f, down_l = mute_l + 32 * f + 14 * f, level_l = down_l + 32 * f + 6 * f,
            up_l = level_l + 32 * f + 6 * f;
  const Px rects[] = {{ELEM_VOLUME_BAR, bl, W - 52 * f, bt, bb},
                      {ELEM_VOLUME_MUTE, mute_l, mute_l + 32 * f, t, b},
                      {ELEM_VOLUME_DOWN, down_l, down_l + 32 * f, t, b},
                      {ELEM_VOLUME_LEVEL, level_l, level_l + 32 * f, t, b},
                      {ELEM_VOLUME_UP, up_l, up_l + 32 * f, t, b}};
  for (const Px& px : rects) {
    RelRect r{static_cast<float>(static_cast<double>(px.l) / W),
              static_cast<float>(static_cast<double>(px.t) / H),
              static_cast<float>(static_cast<double>(px.r) / W),
              static_cast<float>(static_cast<double>(px.b) / H)};
    // Hiding collapses each rect to its centre point, zero wide and zero high, instead of moving
    // it off screen.
    if (!show) {
      const float cx = (r.l + r.r) / 2, cy = (r.t + r.b) / 2;
      r = {cx, cy, cx, cy};
    }
    Place(px.id, r);
  }
}

// The robot's battery.

void SessionScene::OnRobotPower(const PowerReport& report) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  // A report outside 0 to 100 changes nothing, not even the low-battery text.
  if (!InSession() || report.percent < 0 || report.percent > 100) return;
  if (SceneElement(ELEM_ROBOT_BATTERY)) {
    robot_battery_level_ = (report.percent + 5) / 20;
    if (report.charging != 0) {
      // The timer is started once per charging spell. The frame restarts at the current level on
      // every report, so the animation climbs from there.
      if (!robot_charge_timer_) robot_charge_timer_ = SetTimer(kRobotChargeTimer, kChargePeriodMs);
      ShowElementImage(ELEM_ROBOT_BATTERY, kRobotCharging[robot_battery_level_]);
      robot_charge_frame_ = robot_battery_level_;
    } else {
      if (robot_charge_timer_) {
        KillTimer(kRobotChargeTimer);
        robot_charge_timer_ = false;
      }
      ShowElementImage(ELEM_ROBOT_BATTERY, kRobotBattery[robot_battery_level_]);
    }
  }
  // At 15 % or less, a charging robot clears the low-battery text only if the status line is
  // showing that text. Otherwise the text is set and stays.
  if (report.percent <= 15) {
    const std::string text = StatusTextUtf8(STATUS_ROBOT_BATTERY_LOW);
    if (report.charging > 0) {
      ClearStatusTextIf(text);
    } else {
      SetStatusText(text);
    }
  }
}

// The operator's battery.

void SessionScene::UpdatePilotBattery() {
  bool charging = false;
  int percent = 0;
  bool present = false;
  if (pilot_power_) {
    // An injected reader wins over the platform's. Charging counts only while a battery is
    // present.
    present = pilot_power_(&charging, &percent);
  } else {
    const platform::PowerStatus status = platform::ReadPowerStatus();
    charging = status.charging;
    percent = status.percent;
    present = status.present;
  }
  ShowPilotBattery(present, present && charging, percent);
}

void SessionScene::ShowPilotBattery(bool present, bool charging, int percent) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (!root()) return;
  RenderElement* element = SceneElement(ELEM_PILOT_BATTERY);
  // An absent battery removes the picture and its charge timer before the percent is checked.
  if (!present) {
    LOG(LS_INFO) << "Disable Battary Show";
    if (element) {
      element->Destroy();
      delete element;
    }
    if (pilot_charge_timer_) KillTimer(kPilotChargeTimer);
    pilot_charge_timer_ = false;
    return;
  }
  if (percent < 0 || percent > 100) return;
  if (!element) {
    LOG(LS_INFO) << "Enable Battary Show";
    auto* image = new ImageElement(ELEM_PILOT_BATTERY);
    image->Create(root(), 48, 0, 48, 48, true);
    image->SetImage(SceneImage("IMAGE_POWER_PILOT_N100", IMAGE_STATE_PLAIN), 40, 0, 0, 0, 0);
    image->Disable();
    // Only the new element takes its place: a whole relayout would also switch the statistics
    // overlay off, and a battery that starts reading mid-session must not close what the user
    // opened.
    PlaceAsLaidOut({ELEM_PILOT_BATTERY});
  }
  // Same scheme as the robot's battery: the same level formula, and the charge frame restarts at
  // the level on each reading.
  pilot_battery_level_ = (percent + 5) / 20;
  if (charging) {
    if (!pilot_charge_timer_) pilot_charge_timer_ = SetTimer(kPilotChargeTimer, kChargePeriodMs);
    ShowElementImage(ELEM_PILOT_BATTERY, kPilotCharging[pilot_battery_level_]);
    pilot_charge_frame_ = pilot_battery_level_;
  } else {
    if (pilot_charge_timer_) KillTimer(kPilotChargeTimer);
    pilot_charge_timer_ = false;
    ShowElementImage(ELEM_PILOT_BATTERY, kPilotBattery[pilot_battery_level_]);
  }
}

void SessionScene::OnChargeTick(uint16_t element, const char* const* images, int level, int* frame) {
  if (!InSession() || !SceneElement(element)) return;
  // The frame climbs one step per tick up to 5, then starts again at the level, so for level 2 the
  // pictures run 2, 3, 4, 5, 2. At level 5 the full picture stays.
  if (level == 5) {
    *frame = 5;
  } else {
    *frame = *frame == 5 ? level : *frame + 1;
  }
  ShowElementImage(element, images[*frame]);
}

// Session start and end.

void SessionScene::Start() {
  // The controller takes the session's commands from here to the session's end.
  drive_.SetSink(controller_ ? &controller_link_ : nullptr);
  render_->StartRenderEngine();
  InitVolumeBar();
  // Both panels start flagged as shown, so the first layout places them.
  local_panel_shown_ = true;
  explore_panel_shown_ = true;
  drive_.StartSession();
  drive_.set_voice_locate_on(voice_locate_on_);
  // The pilot battery is read now and then every 60 seconds, so its picture does not wait a minute
  // to appear.
  SetTimer(kPilotBatteryTimer, kPilotBatteryPeriodMs);
  UpdatePilotBattery();
}

void SessionScene::End() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  // These two resets run even when no engine is up; the rest of the teardown needs one.
  unload_distance_params();
  awaiting_pc_read_ = false;
  if (!render_->has_engine()) return;
  LOG(LS_INFO) << "Call CloseRenderEngine";
  // Every timer is killed here, so both charge flags are cleared too, which lets the next session
  // start its charge timers again.
  for (uint32_t id : kAllTimers) KillTimer(id);
  robot_charge_timer_ = false;
  pilot_charge_timer_ = false;
  drive_.EndSession();
  pointer_.EndSession();
  // Full screen is left through RenderWindow's own switch before the engine closes.
  if (render_->full_screen()) render_->RenderWindow::SetFullScreen(false);
  render_->CloseRenderEngine();
}

std::string SessionScene::GetCursorImage() const {
  // No cursor path is given outside a session or while the drive cursor is off.
  if (!InSession() || !drive_cursor_on()) return std::string();
  return cVxResourceManager::Instance()->GetBaseFolder() + "exp/mta.png";
}
