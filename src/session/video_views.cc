// The session scene's video views: the robot's main, explore and hand cameras and the
// operator's own camera reach their scene elements from the session's tracks.
#include "src/session/session_scene.h"

#include "rtc/base/logging.h"
#include "rtc/media/mediastreaminterface.h"
#include "src/render/button_element.h"
#include "src/render/image_element.h"
#include "src/session/video_stream_element.h"
#include "src/ui_assets/vxresourcemanager.h"

namespace {

// Video tracks are routed by these exact ids; any other video track is ignored.
constexpr char kMainTrack[] = "mardolex_main_video_track";
constexpr char kExploreTrack[] = "mardolex_explore_video_track";
constexpr char kHandTrack[] = "mardolex_hand_video_track";
// Removal goes by the stream's label, not its tracks.
constexpr char kMainStream[] = "mardolex_video_stream";
constexpr char kExploreStream[] = "mardolex_explore_video_stream";
constexpr char kHandStream[] = "mardolex_hand_video_stream";

}  // namespace

void SessionScene::AddRemoteStream(webrtc::MediaStreamInterface* stream) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (!stream) return;
  for (const auto& track : stream->GetVideoTracks()) {
    if (!track) continue;
    const std::string id = track->id();
    if (id == kMainTrack) {
      // A track with a matching id is passed on as a raw pointer; each start function finds its
      // element by id and creates it when missing.
      StartRemoteRenderer(track.get());
    } else if (id == kExploreTrack) {
      StartExploreRenderer(track.get());
    } else if (id == kHandTrack) {
      StartHandRenderer(track.get());
    }
  }
  // Runs once after every track has been routed, even when none matched.
  ReLayoutStreamWindow();
}

void SessionScene::RemoveRemoteStream(webrtc::MediaStreamInterface* stream) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  // Only the three known labels do anything, and no relayout follows.
  if (!stream) return;
  const std::string label = stream->label();
  if (label == kMainStream) {
    StopRemoteRenderer();
  } else if (label == kExploreStream) {
    StopExploreRenderer();
  } else if (label == kHandStream) {
    StopHandRenderer();
  }
}

void SessionScene::StartRemoteRenderer(webrtc::VideoTrackInterface* track) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (!root()) return;
  int W = 0, H = 0;
  ClientSize(&W, &H);
  // The caption height scales with curscrscale_, and the layer is made below it.
  const int cap = 25 * curscrscale_;
  VideoStreamElement* main = VideoElement(ELEM_REMOTE_STREAM);
  // The element is made on first use; later calls keep its layer and hand it the new track.
  if (!main) {
    main = new VideoStreamElement(ELEM_REMOTE_STREAM, link_, track);
    main->CreateVideoLayer(root(), 0, cap, W, H - cap, false, 80);
  } else {
    main->SetTrack(track);
  }
  // The window area stands in for the frame size until the track reports its own.
  main->SetStandInSize(W, H - cap);
}

void SessionScene::StopRemoteRenderer() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  LOG(LS_INFO) << "MainFrame::StopRemoteRenderer";
  VideoStreamElement* main = VideoElement(ELEM_REMOTE_STREAM);
  VideoStreamElement* local = VideoElement(ELEM_LOCAL_STREAM);
  // Detaches the main element's track if it has one, and otherwise the local element's. Both
  // elements stay and keep their last picture.
  if (main && main->track()) {
    main->SetTrack(nullptr);
  } else if (local && local->track()) {
    local->SetTrack(nullptr);
  }
  SetStatusText(std::string());
  // The status text is cleared, and the timer that would clear it later is stopped too.
  KillTimer(kClearStatusTimer);
}

void SessionScene::StartLocalRenderer(webrtc::VideoTrackInterface* track) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  VideoStreamElement* local = VideoElement(ELEM_LOCAL_STREAM);
  if (local) {
    VideoStreamElement* main = VideoElement(ELEM_REMOTE_STREAM);
    // While the streams are swapped, the operator's own track goes to the main element instead of
    // the local one.
    if (streams_swapped_) {
      if (main) main->SetTrack(track);
    } else {
      local->SetTrack(track);
    }
  } else {
    RenderElement* panel = SceneElement(ELEM_LOCAL_PANEL);
    // Nothing is made without the local panel to hold the video or a root for the switch-camera
    // button.
    if (!root() || !panel) return;
    local = new VideoStreamElement(ELEM_LOCAL_STREAM, link_, track);
    local->CreateVideoLayer(panel, 1, 1, 200, 150, true, 50);
    auto* button = new ButtonElement(ELEM_SWITCH_CAMERA);
    button->Create(root(), 166, 2, 32, 32, true);
    button->SetImages(SceneImage("IMAGE_SIDE_SWITCH_NEXT", 1), SceneImage("IMAGE_SIDE_SWITCH_NEXT", 2),
                      SceneImage("IMAGE_SIDE_SWITCH_NEXT", 3), SceneImage("IMAGE_SIDE_SWITCH_NEXT", 1));
  }
  RenderElement* empty = SceneElement(ELEM_LOCAL_EMPTY);
  // Without a track, the placeholder gets the local-empty picture and is created if missing; with
  // a track, an existing placeholder collapses.
  if (!track) {
    if (empty) {
      empty->ResizeLayerSurface(200, 150);
    } else {
      empty = new PanelElement(ELEM_LOCAL_EMPTY);
      empty->Create(root(), 1, 1, 200, 150, true);
    }
    empty->SetBackground(SceneImage("IMAGE_LOCALSTREAM_LOCAL_EMPTY", IMAGE_STATE_PLAIN));
  } else if (empty) {
    empty->SetRelativeRect(kCollapsedRect.l, kCollapsedRect.t, kCollapsedRect.r, kCollapsedRect.b,
                           0);
  }
  ReLayoutStreamWindow();
}

void SessionScene::StopLocalRenderer() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  LOG(LS_INFO) << "MainFrame::StopLocalRenderer";
  VideoStreamElement* local = VideoElement(ELEM_LOCAL_STREAM);
  // Without a local element this returns even when swapped, leaving the main element's track.
  if (!local) return;
  VideoStreamElement* main = VideoElement(ELEM_REMOTE_STREAM);
  if (streams_swapped_) {
    if (main) main->SetTrack(nullptr);
  } else {
    local->SetTrack(nullptr);
  }
}

void SessionScene::StartExploreRenderer(webrtc::VideoTrackInterface* track) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  // The panel is marked shown before the root check, so the flag is set even when nothing can be
  // made.
  explore_panel_shown_ = true;
  ShowExploreStream();
  if (!root()) return;
  RenderElement* panel = SceneElement(ELEM_EXPLORE_PANEL);
  if (!panel) {
    int W = 0, H = 0;
    ClientSize(&W, &H);
    panel = new PanelElement(ELEM_EXPLORE_PANEL);
    // Made at unscaled pixel sizes, centred on the bottom edge.
    panel->Create(root(), W / 2 - 161, H - 242, 322, 242, true);
    panel->SetBackground(SceneImage("IMAGE_EXPLORESTREAM_BKGROUND", IMAGE_STATE_PLAIN));
    // The grid is added only when the pointer's grid is valid.
    if (pointer_.grid_valid()) AddExploreGrid();
  }
  // An existing element takes the new track and keeps its layer.
  if (VideoStreamElement* explore = VideoElement(ELEM_EXPLORE_STREAM)) {
    explore->SetTrack(track);
    return;
  }
  auto* explore = new VideoStreamElement(ELEM_EXPLORE_STREAM, link_, track);
  explore->CreateVideoLayer(panel, 1, 1, 320, 240, true, 50);
}

void SessionScene::StopExploreRenderer() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  LOG(LS_INFO) << "MainFrame::StopExploreRenderer";
  if (VideoStreamElement* explore = VideoElement(ELEM_EXPLORE_STREAM)) explore->SetTrack(nullptr);
}

void SessionScene::StartHandRenderer(webrtc::VideoTrackInterface* track) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (VideoStreamElement* hand = VideoElement(ELEM_HAND_STREAM)) {
    hand->SetTrack(track);
    return;
  }
  if (!root()) return;
  int W = 0, H = 0;
  ClientSize(&W, &H);
  auto* hand = new VideoStreamElement(ELEM_HAND_STREAM, link_, track);
  hand->CreateVideoLayer(root(), 0, 0, W, H, false, 80);
}

void SessionScene::StopHandRenderer() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  LOG(LS_INFO) << "MainFrame::StopHandRenderer";
  VideoStreamElement* hand = VideoElement(ELEM_HAND_STREAM);
  if (!hand) return;
  // Unlike the other stops, this destroys and deletes the element after detaching its track; the
  // next StartHandRenderer makes a new one.
  hand->SetTrack(nullptr);
  hand->Destroy();
  delete hand;
}
