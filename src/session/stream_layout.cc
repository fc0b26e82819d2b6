/*
 * Computes where each element of the session scene goes, as rectangles in fractions of the client
 * area, from a LayoutInput that gives the client size, the full screen state, the video frame
 * sizes and which element ids exist. ComputeStreamLayout appends Placements in order and uses
 * MainVideoPlacement, LocalPanelRects and ExplorePanelRects for the videos. The hide-animation
 * steps start from those same helpers, so a panel moves away from exactly where the layout drew
 * it. Pixel sizes are multiplied by a scale s and divided by the client width or height.
 * ComputeScreenLayout separately picks a tier and scale from a screen size.
 */
#include "src/session/stream_layout.h"

#include <algorithm>

namespace {

// Narrows each edge to float, taken as left, top, right, bottom; the layout builds its rectangles
// through it.
RelRect R(double l, double t, double r, double b) {
  return {static_cast<float>(l), static_cast<float>(t), static_cast<float>(r),
          static_cast<float>(b)};
}

// The frame ratio in single precision, as the layout compares it.
float Ratio(const VideoState& video) {
  return static_cast<float>(static_cast<double>(video.width) / video.height);
}

}  // namespace

bool IsWideVideo(const VideoState& video) {
  // A 0 x 0 frame, or any side that is not positive, is not wide; this also keeps Ratio from
  // dividing by zero.
  if (video.width <= 0 || video.height <= 0) return false;
  // Both sides are rounded to float the same way, so 640 x 480 equals the float of 4/3 exactly and
  // is not wide, while 1280 x 720 (about 1.778) is.
  return Ratio(video) > static_cast<float>(4.0 / 3.0);
}

const Placement* LayoutResult::Find(uint16_t id) const {
  // The last placement of an id is the one that stays.
  for (auto it = places.rbegin(); it != places.rend(); ++it) {
    // Searching from the back matters because ComputeStreamLayout can push an id twice, as it does
    // for the local panel and stream when the local video has no track.
    if (it->id == id) return &*it;
  }
  // Null also when the layout returned early with done false and no places.
  return nullptr;
}

RelRect Inset(const RelRect& rect, int px, int width, int height) {
  // Pixels become fractions separately per axis; width and height must be nonzero. For example, px
  // 1 on 1280 x 720 moves the sides by 1/1280 and the top and bottom by 1/720.
  const double dx = static_cast<double>(px) / width;
  const double dy = static_cast<double>(px) / height;
  return R(rect.l + dx, rect.t + dy, rect.r - dx, rect.b - dy);
}

// Fits the reference aspect into the client. A wider client centres the picture horizontally; a
// taller one centres it vertically in full screen, and otherwise aligns it to the bottom.
RelRect MainStreamRect(int width, int height, bool full_screen, const VideoState& main) {
  if (width <= 0 || height <= 0) return {};
  double reference = 16.0 / 9.0;
  if (main.exists && main.height != 0) reference = Ratio(main);
  const double client = static_cast<double>(width) / height;
  if (client >= reference) {
    // For example, 1920 x 1080 with a 640 x 480 frame gives client 1.778 against 1.333, so k =
    // 0.75 and left = 0.125: the picture spans 0.125 to 0.875.
    const double k = reference / client;
    const double left = (1 - k) * 0.5;
    return R(left, 0, 1 - left, 1);
  }
  const double k = client / reference;
  if (full_screen) {
    const double top = (1 - k) * 0.5;
    return R(0, top, 1, 1 - top);
  }
  // For example, windowed 1280 x 960 against the 16:9 default gives k = 0.75, so the picture runs
  // from 0.25 to the bottom.
  return R(0, 1 - k, 1, 1);
}

PanelRects LocalPanelRects(const LayoutInput& in, int s) {
  const double W = in.width, H = in.height;
  const int cap = in.full_screen ? 0 : 25 * s;
  const double c = cap / H;
  // The integer pixel width of a 4:3 picture as tall as the area below the caption; 720 high with
  // a 25-pixel caption gives 2780 / 3 = 926.
  const int mw = (4 * (in.height - cap)) / 3;
  int w = 200 * s, h = 150 * s;
  if (in.local.has_track && IsWideVideo(in.local)) {
    // A window narrower than a 4:3 main video and the side bar leaves no room beside it: the
    // panel keeps its usual size there.
    const int room = in.width - mw - 56 * s;
    if (room > 0) {
      w = room;
      // 16:9 in whole pixels: on 1280 x 720 windowed, room = 1280 - 926 - 56 = 298, so h = 2682 /
      // 16 = 167.
      h = (9 * w) / 16;
    }
  }
  PanelRects out;
  // The right edge stops 52 s pixels short of the window's right side, and the height adds a 4 s
  // pixel border. With w 200, s 1 and a width of 1280, the panel spans 0.8 to about 0.959.
  out.panel = R(1 - (w + 56 * s) / W, c, 1 - 52 * s / W, c + (h + 4 * s) / H);
  out.video = Inset(out.panel, s, in.width, in.height);
  return out;
}

PanelRects ExplorePanelRects(const LayoutInput& in, int s) {
  const double W = in.width, H = in.height;
  const double pt = 1 - 242.0 * s / H;
  double left = 0.5 - 161.0 * s / W;
  // A main video with no frame size yet is not wide, so it too puts the panel under a left-aligned
  // picture.
  if (in.main.exists && !IsWideVideo(in.main)) {
    // Under a left-aligned 4:3 picture; the caption's height counts here in full screen too.
    const int mw = (4 * (in.height - 25 * s)) / 3;
    // For example, 1280 x 720 with s 1 gives mw 926, so left = (463 - 161) / 1280.
    left = (mw / 2.0) / W - 161.0 * s / W;
  }
  const double right = left + 322.0 * s / W;
  PanelRects out;
  out.panel = R(left, pt, right, 1);
  out.video = R(left + s / W, pt + s / H, right - s / W, 1 - s / H);
  return out;
}

MainVideoPlace MainVideoPlacement(const LayoutInput& in, int s) {
  MainVideoPlace out;
  // Only hand_state 2 gives the hand camera the main place; any other value uses the robot's main
  // video.
  const bool hand = in.hand_state == 2;
  const VideoState& main = hand ? in.hand : in.main;
  // Returns with placed false and right 0 without the chosen video or a client size.
  if (!main.exists || in.width <= 0 || in.height <= 0) return out;
  const double W = in.width, H = in.height;
  const int cap = in.full_screen ? 0 : 25 * s;
  const double c = cap / H;
  out.placed = true;
  out.place.id = hand ? ELEM_HAND_STREAM : ELEM_REMOTE_STREAM;
  out.place.video = true;
  if (!main.has_track) {
    // With no track, the picture collapses to a point and right stays 0, which ComputeStreamLayout
    // treats as no picture when it centres the status line.
    out.place.rect = kCollapsedRect;
  } else if (IsWideVideo(main)) {
    out.place.rect = R(0, c, 1, 1);
    out.right = 1;
  } else {
    // A 4:3 or narrower picture is left-aligned, as high as the area below the caption.
    out.right = ((4 * (in.height - cap)) / 3) / W;
    out.place.rect = R(0, c, out.right, 1);
  }
  return out;
}

namespace {

PanelRects HideStep(const RelRect& start, double qx, double qy, int width, int height, int s,
                    int step) {
  // Each edge moves step tenths of the way from the start toward the point (qx, qy), in float.
  // Step 5 puts every edge halfway, and step 10 would shrink the panel to the point.
  const float n = static_cast<float>(step) / 10.0f;
  auto edge = [n](float from, double to) { return from + (static_cast<float>(to) - from) * n; };
  PanelRects out;
  out.panel = {edge(start.l, qx), edge(start.t, qy), edge(start.r, qx), edge(start.b, qy)};
  // The video is recomputed from the moving panel, so it stays one s pixel inside it.
  out.video = Inset(out.panel, s, width, height);
  return out;
}

}  // namespace

PanelRects LocalHideStep(const LayoutInput& in, const RelRect& main, int s, int step) {
  const double W = in.width, H = in.height;
  // The target is 28 s pixels left of the main rectangle's right edge and 74 s pixels below its
  // top.
  return HideStep(LocalPanelRects(in, s).panel, main.r - 28.0 * s / W, main.t + 74.0 * s / H,
                  in.width, in.height, s, step);
}

PanelRects ExploreHideStep(const LayoutInput& in, const RelRect& main, int s, int step) {
  const double W = in.width, H = in.height;
  // The same as the local step, but the target lies 122 s pixels below the main rectangle's top.
  return HideStep(ExplorePanelRects(in, s).panel, main.r - 28.0 * s / W, main.t + 122.0 * s / H,
                  in.width, in.height, s, step);
}

LayoutResult ComputeStreamLayout(const LayoutInput& in) {
  LayoutResult out;
  // The tier's factor applies only in full screen and is clamped to at least 1; windowed layouts
  // use 1.
  const int s = in.full_screen ? std::max(1, in.scale_factor) : 1;
  out.scale = s;
  // Without a client size, the scale is still reported, but done stays false and places stays
  // empty.
  if (in.height <= 0 || in.width <= 0) return out;
  out.done = true;
  const double W = in.width, H = in.height;
  const int cap = in.full_screen ? 0 : 25 * s;
  const double c = cap / H;
  const int mw = (4 * (in.height - cap)) / 3;
  // Entries keep their call order; for a repeated id, Find returns the later one.
  auto place = [&](uint16_t id, RelRect rect, int z = 0) { out.places.push_back({id, rect, z}); };
  auto video = [&](uint16_t id, RelRect rect) { out.places.push_back({id, rect, 0, true}); };

  // The main video: the hand camera while it has the main place. Otherwise the hand camera's
  // picture has no place of its own, and stays off screen.
  const MainVideoPlace main_place = MainVideoPlacement(in, s);
  if (main_place.placed) out.places.push_back(main_place.place);
  const double vr = main_place.right;
  // When the hand camera is not main, its element is parked off screen rather than removed.
  if (in.hand_state != 2 && in.hand.exists) video(ELEM_HAND_STREAM, kOffscreenRect);

  // Caption.
  if (!in.full_screen) {
    const double ch = 25.0 * s / H;
    if (in.Has(ELEM_CAPTION)) place(ELEM_CAPTION, R(0, 0, 1, ch));
    // The background is at most 1280 s pixels wide, and takes the full width on narrower windows.
    if (in.Has(ELEM_CAPTION_BKG)) place(ELEM_CAPTION_BKG, R(0, 0, std::min(1280.0 * s / W, 1.0), ch));
    if (in.Has(ELEM_CLOSE_BOX)) place(ELEM_CLOSE_BOX, R(1 - 31.0 * s / W, 0, 1, ch));
    if (in.Has(ELEM_MIN_BOX)) place(ELEM_MIN_BOX, R(1 - 67.0 * s / W, 0, 1 - 36.0 * s / W, ch));
  } else {
    // The caption background is not in this list, so it gets no placement in full screen.
    for (uint16_t id : {ELEM_CAPTION, ELEM_CLOSE_BOX, ELEM_MIN_BOX}) {
      if (in.Has(id)) place(id, kOffscreenRect);
    }
  }

  // Batteries.
  if (in.Has(ELEM_ROBOT_BATTERY)) place(ELEM_ROBOT_BATTERY, R(0, c, 48.0 * s / W, c + 48.0 * s / H));
  if (in.Has(ELEM_PILOT_BATTERY)) {
    place(ELEM_PILOT_BATTERY, R(48.0 * s / W, c, 96.0 * s / W, c + 48.0 * s / H));
  }

  // Side bar: one column of buttons; a missing button takes no slot.
  if (in.Has(ELEM_SIDE_BAR)) {
    // The bar runs from the caption down to 120 s pixels above the bottom, which is the drive
    // panel's height.
    place(ELEM_SIDE_BAR, R(1 - 52.0 * s / W, c, 1, 1 - 120.0 * s / H));
    const double bl = 1 - 50.0 * s / W, br = bl + 48.0 * s / W, step = 48.0 * s / H;
    double y = c + 4.0 * s / H;
    for (uint16_t id : {ELEM_FULLSCREEN, ELEM_LOCAL_TOGGLE, ELEM_EXPLORE_TOGGLE, ELEM_PILOT_MIC,
                        ELEM_PILOT_SPEAKER, ELEM_VOICE_LOCATE, ELEM_HAND_TOGGLE}) {
      if (!in.Has(id)) continue;
      // Without voice location, that button is parked in the bottom-right corner and takes no
      // slot, so the buttons after it move up.
      if (id == ELEM_VOICE_LOCATE && !in.voice_locate_available) {
        place(id, kCornerRect);
        continue;
      }
      place(id, R(bl, y, br, y + step));
      y += step;
    }
    // The hang-up button goes 24 s pixels below the last slot that was filled.
    if (in.Has(ELEM_HANGUP)) place(ELEM_HANGUP, R(bl, y + 24.0 * s / H, br, y + 72.0 * s / H));
  }

  // This follows only from whether the remote statistics element exists.
  out.stats_off = in.Has(ELEM_STATS_REMOTE);

  // Status line, centred over the main video; 208 and 48 are unscaled.
  if (in.Has(ELEM_STATUS_TEXT)) {
    // For example, a left-aligned picture with right 0.723 centres the status at 0.3615.
    const double x = vr != 0 ? vr / 2 : 0.5;
    place(ELEM_STATUS_TEXT, R(x - 208 / W, 27.0 * s / H, x + 208 / W, 27.0 * s / H + 48 / H));
  }

  // Robot name.
  if (in.Has(ELEM_ROBOT_INFO_BAR) && in.Has(ELEM_ROBOT_NAME)) {
    // The name sits 10 s pixels inside each end of the 300 s pixel bar; both elements must exist.
    place(ELEM_ROBOT_INFO_BAR, R(0, 1 - 28.0 * s / H, 300.0 * s / W, 1));
    place(ELEM_ROBOT_NAME, R(10.0 * s / W, 1 - 28.0 * s / H, 290.0 * s / W, 1));
  }

  // Drive panel.
  if (in.Has(ELEM_DRIVE_PANEL)) {
    // A 150 x 120 s pixel block at the bottom right: stop and ahead share the middle column, with
    // left and right beside stop.
    place(ELEM_DRIVE_PANEL, R(1 - 150.0 * s / W, 1 - 120.0 * s / H, 1, 1));
    place(ELEM_DRIVE_STOP, R(1 - 100.0 * s / W, 1 - 48.0 * s / H, 1 - 52.0 * s / W, 1));
    place(ELEM_DRIVE_AHEAD,
          R(1 - 100.0 * s / W, 1 - 98.0 * s / H, 1 - 52.0 * s / W, 1 - 50.0 * s / H));
    place(ELEM_DRIVE_LEFT, R(1 - 150.0 * s / W, 1 - 48.0 * s / H, 1 - 102.0 * s / W, 1));
    place(ELEM_DRIVE_RIGHT, R(1 - 50.0 * s / W, 1 - 48.0 * s / H, 1 - 2.0 * s / W, 1));
  }

  // Local panel.
  if (in.local_shown && in.hand_state != 2) {
    if (in.Has(ELEM_LOCAL_PANEL) && in.local.exists) {
      const PanelRects p = LocalPanelRects(in, s);
      place(ELEM_LOCAL_PANEL, p.panel);
      video(ELEM_LOCAL_STREAM, p.video);
      const RelRect& v = p.video;
      if (in.Has(ELEM_SWITCH_CAMERA)) {
        place(ELEM_SWITCH_CAMERA,
              R(v.r - 34.0 * s / W, v.t + 2.0 * s / H, v.r - 2.0 * s / W, v.t + 34.0 * s / H));
      }
      // The video grown back by one s pixel, which is the panel's outline, so the panel can be
      // placed again with an explicit z.
      const RelRect frame = Inset(v, -s, in.width, in.height);
      if (!in.local.has_track) {
        if (in.Has(ELEM_LOCAL_EMPTY)) {
          out.placeholder = PlaceholderLook::kLocalEmpty;
          place(ELEM_LOCAL_EMPTY, v);
        }
        // These later entries override the panel and stream placed above: the panel at z 65, with
        // the stream collapsed and the placeholder in the video's place.
        place(ELEM_LOCAL_PANEL, frame, 65);
        video(ELEM_LOCAL_STREAM, kCollapsedRect);
      } else if (in.main.exists && !in.main.has_track) {
        // The local video has a track but the main video has none. The panel rises to z 55 and the
        // placeholder covers the 4:3 main area; tier 3 picks the large look.
        place(ELEM_LOCAL_PANEL, frame, 55);
        if (in.Has(ELEM_LOCAL_EMPTY)) {
          out.placeholder = in.tier == 3 ? PlaceholderLook::kRemoteEmptyLarge
                                         : PlaceholderLook::kRemoteEmptySmall;
          place(ELEM_LOCAL_EMPTY, R(0, c, mw / W, 1));
        }
      } else if (in.main.exists && in.main.has_track) {
        // If the main video does not exist, the placeholder gets no placement on this path.
        if (in.Has(ELEM_LOCAL_EMPTY)) place(ELEM_LOCAL_EMPTY, kCollapsedRect);
      }
    }
  } else {
    // The local panel and stream get no placement here, only the button and placeholder.
    if (in.Has(ELEM_SWITCH_CAMERA)) place(ELEM_SWITCH_CAMERA, kOffscreenRect);
    if (in.Has(ELEM_LOCAL_EMPTY)) place(ELEM_LOCAL_EMPTY, kOffscreenRect);
  }

  // Explore panel, under the main video.
  if (in.explore_shown && in.hand_state != 2 && in.Has(ELEM_EXPLORE_PANEL) && in.main.exists &&
      in.explore.exists) {
    const PanelRects p = ExplorePanelRects(in, s);
    // Placed at z 55, with the grid laid exactly over the explore video.
    place(ELEM_EXPLORE_PANEL, p.panel, 55);
    video(ELEM_EXPLORE_STREAM, p.video);
    if (in.Has(ELEM_EXPLORE_GRID)) place(ELEM_EXPLORE_GRID, p.video);
  }
  return out;
}

std::optional<ScreenLayout> ComputeScreenLayout(int width, int height) {
  const float rx = static_cast<float>(width / 1280.0);
  const float ry = static_cast<float>(height / 720.0);
  // The smaller of the ratios to 1280 x 720 decides. 1920 x 1080 gives 1.5, so scale 2 and tier 3;
  // 1024 x 768 gives 0.8, so tier 2.
  const double s = rx > ry ? ry : rx;
  ScreenLayout layout;
  layout.scale = s >= 1.5 ? 2 : 1;
  if (s > 1.12) {
    layout.tier = 3;
  } else if (s > 0.75) {
    layout.tier = 2;
  } else if (s > 0.5) {
    layout.tier = 1;
  } else {
    // 0.5 and below, such as 640 x 360 exactly, fits no tier.
    return std::nullopt;
  }
  return layout;
}
