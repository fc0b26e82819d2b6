// The session scene's layout as tables: element rectangles for camera and panel combinations at
// the 1280 and 960 window sizes and in full screen.
#include "src/session/stream_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every element the scene offers, inserted by Session. ELEM_HAND_TOGGLE and ELEM_STATS_REMOTE are
// left out, and the tests that need them add them. Stream elements such as ELEM_REMOTE_STREAM get
// placed without being listed.
constexpr uint16_t kAllElements[] = {
    ELEM_STATUS_TEXT,   ELEM_ROBOT_BATTERY,  ELEM_DRIVE_PANEL,  ELEM_DRIVE_AHEAD,
    ELEM_DRIVE_LEFT,    ELEM_DRIVE_RIGHT,    ELEM_DRIVE_STOP,   ELEM_ROBOT_INFO_BAR,
    ELEM_ROBOT_NAME,    ELEM_SIDE_BAR,       ELEM_FULLSCREEN,   ELEM_LOCAL_TOGGLE,
    ELEM_EXPLORE_TOGGLE, ELEM_HANGUP,        ELEM_LOCAL_PANEL,  ELEM_PILOT_MIC,
    ELEM_PILOT_SPEAKER, ELEM_VOLUME_BAR,     ELEM_SWITCH_CAMERA, ELEM_LOCAL_EMPTY,
    ELEM_EXPLORE_PANEL, ELEM_EXPLORE_GRID,   ELEM_CAPTION,      ELEM_CLOSE_BOX,
    ELEM_MIN_BOX,       ELEM_CAPTION_BKG,    ELEM_VOICE_LOCATE};

// Video(0, 0) is a track that has no frame yet, and Video(0, 0, false) is no track at all. The
// layout treats these two differently.
VideoState Video(int w, int h, bool track = true) {
  return {true, track, w, h};
}

// A session at a client size with every scene element, a 16:9 robot video, a 4:3 local camera
// and an explore camera.
LayoutInput Session(int width, int height) {
  // The tier is 3 from a width of 1280 and 2 below it. The small-tier case in the placeholder test
  // overrides it.
  LayoutInput in;
  in.width = width;
  in.height = height;
  in.tier = width >= 1280 ? 3 : 2;
  in.main = Video(1280, 720);
  in.local = Video(640, 480);
  in.explore = Video(320, 240);
  in.elements.insert(std::begin(kAllElements), std::end(kAllElements));
  return in;
}

// z defaults to 0, so an expectation that omits it requires the element to be placed at z 0.
struct Expect {
  uint16_t id;
  RelRect rect;
  int z = 0;
};

// Each listed element must be placed, with each edge within 1e-6 of the expected fraction and an
// equal z. Elements that are not listed are not checked.
void Check(const LayoutResult& out, const std::vector<Expect>& expects) {
  for (const Expect& e : expects) {
    SCOPED_TRACE("element " + std::to_string(e.id));
    const Placement* p = out.Find(e.id);
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->rect.l, e.rect.l, 1e-6);
    EXPECT_NEAR(p->rect.t, e.rect.t, 1e-6);
    EXPECT_NEAR(p->rect.r, e.rect.r, 1e-6);
    EXPECT_NEAR(p->rect.b, e.rect.b, 1e-6);
    EXPECT_EQ(p->z, e.z);
  }
}

// Expectations are written as pixel offsets divided by the window size. They are narrowed to float
// here, just as the layout's own rectangles are.
RelRect F(double l, double t, double r, double b) {
  return {static_cast<float>(l), static_cast<float>(t), static_cast<float>(r),
          static_cast<float>(b)};
}

// c is the 25 px caption as a fraction of the height. The side-bar buttons are 48 px squares set
// 50 px from the right edge, starting 4 px under the caption. The hang-up button sits 24 px below
// the last slot: 25 + 4 + 5·48 + 24 = 293 px, so its top is 293/720. The explore panel is 322×242
// at z 55, with its video inset by 1 px to 320×240.
TEST(StreamLayoutTest, WindowOf1280WithAWideRobotVideo) {
  const double W = 1280, H = 720, c = 25 / H;
  const LayoutResult out = ComputeStreamLayout(Session(1280, 720));
  ASSERT_TRUE(out.done);
  EXPECT_EQ(out.scale, 1);
  const double bl = 1 - 50 / W, br = bl + 48 / W, y0 = c + 4 / H, step = 48 / H;
  // Five buttons before the hang-up: voice locating is not available, so it takes no slot.
  const double y = y0 + 5 * step;
  // The local panel spans from 256 px to 52 px from the right edge, so it ends where the side bar
  // starts. It is 154 px tall, directly under the caption.
  const RelRect panel = F(1 - 256 / W, c, 1 - 52 / W, c + 154 / H);
  Check(out, {
                 {ELEM_REMOTE_STREAM, F(0, c, 1, 1)},
                 {ELEM_CAPTION, F(0, 0, 1, c)},
                 {ELEM_CAPTION_BKG, F(0, 0, 1, c)},
                 {ELEM_CLOSE_BOX, F(1 - 31 / W, 0, 1, c)},
                 {ELEM_MIN_BOX, F(1 - 67 / W, 0, 1 - 36 / W, c)},
                 {ELEM_ROBOT_BATTERY, F(0, c, 48 / W, c + 48 / H)},
                 {ELEM_SIDE_BAR, F(1 - 52 / W, c, 1, 1 - 120 / H)},
                 {ELEM_FULLSCREEN, F(bl, y0, br, y0 + step)},
                 {ELEM_PILOT_SPEAKER, F(bl, y0 + 4 * step, br, y0 + 5 * step)},
                 {ELEM_VOICE_LOCATE, kCornerRect},
                 {ELEM_HANGUP, F(bl, y + 24 / H, br, y + 72 / H)},
                 {ELEM_STATUS_TEXT, F(0.5 - 208 / W, 27 / H, 0.5 + 208 / W, 75 / H)},
                 {ELEM_ROBOT_INFO_BAR, F(0, 1 - 28 / H, 300 / W, 1)},
                 {ELEM_ROBOT_NAME, F(10 / W, 1 - 28 / H, 290 / W, 1)},
                 {ELEM_DRIVE_PANEL, F(1 - 150 / W, 1 - 120 / H, 1, 1)},
                 {ELEM_DRIVE_STOP, F(1 - 100 / W, 1 - 48 / H, 1 - 52 / W, 1)},
                 {ELEM_DRIVE_AHEAD, F(1 - 100 / W, 1 - 98 / H, 1 - 52 / W, 1 - 50 / H)},
                 {ELEM_DRIVE_LEFT, F(1 - 150 / W, 1 - 48 / H, 1 - 102 / W, 1)},
                 {ELEM_DRIVE_RIGHT, F(1 - 50 / W, 1 - 48 / H, 1 - 2 / W, 1)},
                 {ELEM_LOCAL_PANEL, panel},
                 {ELEM_LOCAL_STREAM, Inset(panel, 1, 1280, 720)},
                 {ELEM_LOCAL_EMPTY, kCollapsedRect},
                 {ELEM_EXPLORE_PANEL, F(0.5 - 161 / W, 1 - 242 / H, 0.5 + 161 / W, 1), 55},
                 {ELEM_EXPLORE_STREAM,
                  F(0.5 - 160 / W, 1 - 241 / H, 0.5 + 160 / W, 1 - 1 / H)},
                 {ELEM_EXPLORE_GRID, F(0.5 - 160 / W, 1 - 241 / H, 0.5 + 160 / W, 1 - 1 / H)},
             });
  // No placeholder is shown because both the robot video and the local camera have frames.
  EXPECT_EQ(out.placeholder, PlaceholderLook::kNone);
}

TEST(StreamLayoutTest, WindowOf960WithA4By3RobotVideo) {
  LayoutInput in = Session(960, 540);
  in.main = Video(640, 480);
  const double W = 960, H = 540, c = 25 / H;
  // A 4:3 picture under the caption is 4·515/3 = 686.67 px wide, truncated to 686. The status text
  // and the explore panel centre on that picture rather than on the window: 343 − 161 = 182 px for
  // the panel's left edge.
  const int mw = (4 * (540 - 25)) / 3;  // 686
  const double vr = mw / W;
  const double left = (mw / 2.0) / W - 161 / W;
  Check(ComputeStreamLayout(in),
        {
            {ELEM_REMOTE_STREAM, F(0, c, vr, 1)},
            {ELEM_STATUS_TEXT, F(vr / 2 - 208 / W, 27 / H, vr / 2 + 208 / W, 75 / H)},
            {ELEM_EXPLORE_PANEL, F(left, 1 - 242 / H, left + 322 / W, 1), 55},
        });
}

// At scale 2, the pixel offsets double: the battery is 96 px, the side bar 104 px, the drive panel
// 300×240, and the local panel runs from 512 to 104 px from the right. The caption and its buttons
// go off-screen, and the robot video fills the screen. The status text's top doubles to 54 px
// while its width stays 416 px.
TEST(StreamLayoutTest, FullScreenDoublesEveryOffsetAndHidesTheCaption) {
  LayoutInput in = Session(1920, 1080);
  in.full_screen = true;
  in.scale_factor = 2;
  const double W = 1920, H = 1080;
  const LayoutResult out = ComputeStreamLayout(in);
  EXPECT_EQ(out.scale, 2);
  Check(out, {
                 {ELEM_REMOTE_STREAM, F(0, 0, 1, 1)},
                 {ELEM_CAPTION, kOffscreenRect},
                 {ELEM_CLOSE_BOX, kOffscreenRect},
                 {ELEM_MIN_BOX, kOffscreenRect},
                 {ELEM_ROBOT_BATTERY, F(0, 0, 96 / W, 96 / H)},
                 {ELEM_SIDE_BAR, F(1 - 104 / W, 0, 1, 1 - 240 / H)},
                 {ELEM_DRIVE_PANEL, F(1 - 300 / W, 1 - 240 / H, 1, 1)},
                 {ELEM_LOCAL_PANEL, F(1 - 512 / W, 0, 1 - 104 / W, 308 / H)},
                 // The status line's size stays in unscaled pixels.
                 {ELEM_STATUS_TEXT, F(0.5 - 208 / W, 54 / H, 0.5 + 208 / W, 102 / H)},
             });
  // The caption background is left alone in full screen.
  EXPECT_EQ(out.Find(ELEM_CAPTION_BKG), nullptr);
}

TEST(StreamLayoutTest, MissingVideosAndThePlaceholder) {
  const double W = 1280, H = 720, c = 25 / H;
  // 4·695/3 = 926.67, so mw is 926, the width of a 4:3 picture under the caption in a 1280×720
  // window.
  const int mw = (4 * (720 - 25)) / 3;
  struct Case {
    const char* name;
    VideoState main;
    VideoState local;
    int tier;
    PlaceholderLook look;
    RelRect main_rect;
    int panel_z;
    RelRect empty_rect;
  };
  // The local video's rectangle is the usual local panel inset by 1 px. When there is no local
  // camera, the empty-look element takes this rectangle.
  const RelRect video = Inset(F(1 - 256 / W, c, 1 - 52 / W, c + 154 / H), 1, 1280, 720);
  // With no robot track, the robot stream collapses and the empty look fills the 4:3 main area,
  // large at tier 3 and small at tier 2. With no local track, the panel rises to z 65. A robot
  // track with no frame yet is laid out as 4:3, with no placeholder and a panel at z 0.
  const Case cases[] = {
      {"no robot video yet", Video(0, 0, false), Video(640, 480), 3,
       PlaceholderLook::kRemoteEmptyLarge, kCollapsedRect, 55, F(0, c, mw / W, 1)},
      {"no robot video, small tier", Video(0, 0, false), Video(640, 480), 2,
       PlaceholderLook::kRemoteEmptySmall, kCollapsedRect, 55, F(0, c, mw / W, 1)},
      {"no local camera", Video(1280, 720), Video(0, 0, false), 3, PlaceholderLook::kLocalEmpty,
       F(0, c, 1, 1), 65, video},
      // No frame yet: the robot's video is laid out as 4:3.
      {"no frame yet", Video(0, 0), Video(640, 480), 3, PlaceholderLook::kNone,
       F(0, c, mw / W, 1), 0, kCollapsedRect},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LayoutInput in = Session(1280, 720);
    in.main = k.main;
    in.local = k.local;
    in.tier = k.tier;
    const LayoutResult out = ComputeStreamLayout(in);
    EXPECT_EQ(out.placeholder, k.look);
    Check(out, {{ELEM_REMOTE_STREAM, k.main_rect}, {ELEM_LOCAL_EMPTY, k.empty_rect}});
    // Find is not checked for null here, because every case expects the local panel to be placed.
    EXPECT_EQ(out.Find(ELEM_LOCAL_PANEL)->z, k.panel_z);
    if (!k.local.has_track) {
      EXPECT_EQ(out.Find(ELEM_LOCAL_STREAM)->rect, kCollapsedRect);
    }
  }
}

TEST(StreamLayoutTest, AWideLocalPictureFillsTheRoomBesideA4By3RobotVideo) {
  LayoutInput in = Session(1280, 720);
  in.local = Video(1280, 720);
  const double W = 1280, H = 720, c = 25 / H;
  // The room beside the 926 px robot picture, less 56 px for the side bar and panel border, is 298
  // px. A 16:9 picture at that width is 9·298/16 = 167 px tall. The panel adds 4 px in each
  // direction.
  const int w = 1280 - 926 - 56;  // 298
  const int h = (9 * w) / 16;     // 167
  Check(ComputeStreamLayout(in), {{ELEM_LOCAL_PANEL, F(1 - (w + 56) / W, c, 1 - 52 / W,
                                                       c + (h + 4) / H)}});
}

TEST(StreamLayoutTest, TheHandCameraTakesTheMainPlaceAndThePanelsStayAway) {
  LayoutInput in = Session(1280, 720);
  in.hand_state = 2;
  in.hand = Video(1280, 720);
  // When the hand camera has the main place (state 2), a 16:9 hand picture fills the area under
  // the caption. The switch-camera button and the empty look go off-screen, and the robot, local
  // and explore elements are not placed at all.
  const LayoutResult out = ComputeStreamLayout(in);
  Check(out, {{ELEM_HAND_STREAM, F(0, 25 / 720.0, 1, 1)},
              {ELEM_SWITCH_CAMERA, kOffscreenRect},
              {ELEM_LOCAL_EMPTY, kOffscreenRect}});
  for (uint16_t id : {ELEM_REMOTE_STREAM, ELEM_LOCAL_PANEL, ELEM_LOCAL_STREAM, ELEM_EXPLORE_PANEL,
                      ELEM_EXPLORE_STREAM}) {
    EXPECT_EQ(out.Find(id), nullptr) << id;
  }
}

// ELEM_HAND_TOGGLE takes the slot after voice locating: slot 6 when voice locating is available,
// slot 5 when it is not. The hang-up button follows one slot later plus 24 px. For example, when
// available, the hand toggle's top is 29 + 6·48 = 317 px. When voice locating is unavailable, its
// element is parked at kCornerRect.
TEST(StreamLayoutTest, VoiceLocatingTakesItsSlotOnlyWhenAvailable) {
  const double H = 720, c = 25 / H, step = 48 / H, y0 = c + 4 / H;
  for (bool available : {false, true}) {
    SCOPED_TRACE(available);
    LayoutInput in = Session(1280, 720);
    in.voice_locate_available = available;
    in.elements.insert(ELEM_HAND_TOGGLE);
    const LayoutResult out = ComputeStreamLayout(in);
    const int hand_slot = available ? 6 : 5;
    EXPECT_NEAR(out.Find(ELEM_HAND_TOGGLE)->rect.t, y0 + hand_slot * step, 1e-6);
    EXPECT_NEAR(out.Find(ELEM_HANGUP)->rect.t, y0 + (hand_slot + 1) * step + 24 / H, 1e-6);
    if (!available) {
      EXPECT_EQ(out.Find(ELEM_VOICE_LOCATE)->rect, kCornerRect);
    }
  }
}

TEST(StreamLayoutTest, NothingIsPlacedWithoutAClientHeightAndTheOverlayGoesWithARelayout) {
  // A client height of zero yields done == false and no placements at all.
  LayoutInput in = Session(1280, 0);
  EXPECT_FALSE(ComputeStreamLayout(in).done);
  EXPECT_TRUE(ComputeStreamLayout(in).places.empty());
  in = Session(1280, 720);
  // stats_off is set only when ELEM_STATS_REMOTE is among the scene elements.
  EXPECT_FALSE(ComputeStreamLayout(in).stats_off);
  in.elements.insert(ELEM_STATS_REMOTE);
  EXPECT_TRUE(ComputeStreamLayout(in).stats_off);
}

TEST(StreamLayoutTest, WideVideosAndTheMainStreamRectangle) {
  // Only pictures wider than 4:3 count as wide: 641×480 is wide, 640×480 is not, and a zero-sized
  // frame is not.
  EXPECT_FALSE(IsWideVideo(Video(640, 480)));
  EXPECT_TRUE(IsWideVideo(Video(641, 480)));
  EXPECT_FALSE(IsWideVideo(Video(0, 0)));

  struct Case {
    int w, h;
    bool full;
    VideoState main;
    RelRect rect;
  };
  // MainStreamRect uses the full height here and treats an absent video as 16:9. A 4:3 picture in
  // 1280×720 is 960 px wide, leaving 160/1280 = 0.125 on each side. In 1280×1024, a 16:9 picture
  // is 720 px tall, so 0.703125. In a window it rests on the bottom edge. In full screen it is
  // centred, with 152/1024 = 0.1484375 above it.
  const Case cases[] = {
      {1280, 720, false, {}, F(0, 0, 1, 1)},             // no video: 16:9
      {1280, 720, false, Video(640, 480), F(0.125, 0, 0.875, 1)},
      {1280, 1024, false, {}, F(0, 1 - 0.703125, 1, 1)},  // on the bottom edge in a window
      {1280, 1024, true, {}, F(0, 0.1484375, 1, 0.8515625)},  // centred in full screen
  };
  for (const Case& k : cases) {
    const RelRect r = MainStreamRect(k.w, k.h, k.full, k.main);
    EXPECT_NEAR(r.l, k.rect.l, 1e-6);
    EXPECT_NEAR(r.t, k.rect.t, 1e-6);
    EXPECT_NEAR(r.r, k.rect.r, 1e-6);
    EXPECT_NEAR(r.b, k.rect.b, 1e-6);
  }
}

TEST(StreamLayoutTest, TheExplorePanelStandsUnderTheMainVideoAsItIsDrawn) {
  // The explore panel's middle, in pixels, under robot pictures of each shape; the panel where
  // it is shown again and where its hide animation starts is the one the layout gives it.
  struct Case {
    const char* name;
    int w, h;
    bool full;
    int scale;
    VideoState main;
    double middle;
  };
  // In full screen at scale 2, a 50 px caption height is removed: 4·1030/3 = 1373 px. The panel's
  // middle is half of that.
  const Case cases[] = {
      {"16:9 in a 1280 window", 1280, 720, false, 1, Video(1280, 720), 640},
      {"4:3 in a 1280 window", 1280, 720, false, 1, Video(640, 480), 926 / 2.0},
      {"no frame yet in a 960 window", 960, 540, false, 1, Video(0, 0), 686 / 2.0},
      // In full screen the caption's height is taken off all the same.
      {"4:3 in full screen", 1920, 1080, true, 2, Video(640, 480), 1373 / 2.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LayoutInput in = Session(k.w, k.h);
    in.full_screen = k.full;
    in.scale_factor = k.scale;
    in.main = k.main;
    const LayoutResult out = ComputeStreamLayout(in);
    const Placement* panel = out.Find(ELEM_EXPLORE_PANEL);
    ASSERT_NE(panel, nullptr);
    EXPECT_NEAR((panel->rect.l + panel->rect.r) / 2 * k.w, k.middle, 0.5);
    EXPECT_NEAR((panel->rect.r - panel->rect.l) * k.w, 322 * k.scale, 0.01);
    EXPECT_NEAR(panel->rect.b, 1, 1e-6);
    const PanelRects shown = ExplorePanelRects(in, out.scale);
    EXPECT_EQ(shown.panel, panel->rect);
    EXPECT_EQ(shown.video, out.Find(ELEM_EXPLORE_STREAM)->rect);

    // The hide animation: from there toward a point near the side bar, ending in a point.
    const RelRect main = MainStreamRect(k.w, k.h, k.full, in.main);
    // The hide animation aims at a point 28 px, times the scale, to the left of the main picture's
    // right edge.
    const double qx = main.r - 28.0 * out.scale / k.w;
    const PanelRects first = ExploreHideStep(in, main, out.scale, 1);
    // At step 1, the left edge has moved a tenth of the way toward that point. At step 9, the
    // panel is a tenth of its shown width.
    EXPECT_NEAR(first.panel.l, panel->rect.l + (qx - panel->rect.l) * 0.1, 1e-5);
    const PanelRects last = ExploreHideStep(in, main, out.scale, 9);
    EXPECT_NEAR(last.panel.r - last.panel.l, (panel->rect.r - panel->rect.l) * 0.1, 1e-5);
    // The local panel's animation starts where the layout draws that panel.
    const PanelRects local = LocalHideStep(in, main, out.scale, 1);
    const Placement* local_panel = out.Find(ELEM_LOCAL_PANEL);
    ASSERT_NE(local_panel, nullptr);
    EXPECT_NEAR(local.panel.l, local_panel->rect.l + (qx - local_panel->rect.l) * 0.1, 1e-5);
  }
}

TEST(StreamLayoutTest, AWideLocalPictureWithNoRoomBesideTheMainVideoKeepsTheUsualPanel) {
  // A 5:4 screen in full screen: a 4:3 main video is wider than the screen.
  LayoutInput in = Session(1280, 1024);
  in.full_screen = true;
  in.scale_factor = 1;
  in.local = Video(1280, 720);
  const LayoutResult out = ComputeStreamLayout(in);
  const Placement* panel = out.Find(ELEM_LOCAL_PANEL);
  ASSERT_NE(panel, nullptr);
  // In 1280×1024 full screen, a 4:3 picture 999 px tall is about 1332 px wide, more than the
  // screen. The wide local picture therefore gets the usual 204 px-wide panel, at the top because
  // there is no caption.
  Check(out, {{ELEM_LOCAL_PANEL, F(1 - 256 / 1280.0, 0, 1 - 52 / 1280.0, 154 / 1024.0)}});
}

TEST(StreamLayoutTest, TheHandPictureIsOffScreenUnlessItHasTheMainPlace) {
  // Hand pictures of both shapes, with the hand camera in each state.
  const double c = 25 / 720.0, vr = 926 / 1280.0;
  struct Case {
    int hand_state;
    VideoState hand;
    RelRect rect;
  };
  // States 0 and 1 keep the hand picture off-screen. In state 2, a 4:3 picture or one with no
  // frame yet takes the 4:3 area, a 16:9 picture fills the width, and a missing track collapses
  // it. The element is marked as video in every case.
  const Case cases[] = {
      {0, Video(640, 480), kOffscreenRect},
      {1, Video(0, 0), kOffscreenRect},
      {2, Video(640, 480), F(0, c, vr, 1)},
      {2, Video(0, 0), F(0, c, vr, 1)},  // before its first frame: as 4:3
      {2, Video(1280, 720), F(0, c, 1, 1)},
      {2, Video(0, 0, false), kCollapsedRect},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.hand_state);
    LayoutInput in = Session(1280, 720);
    in.hand_state = k.hand_state;
    in.hand = k.hand;
    const LayoutResult out = ComputeStreamLayout(in);
    Check(out, {{ELEM_HAND_STREAM, k.rect}});
    EXPECT_TRUE(out.Find(ELEM_HAND_STREAM)->video);
    // The robot's own main picture is placed only while the hand camera does not have its place.
    EXPECT_EQ(out.Find(ELEM_REMOTE_STREAM) != nullptr, k.hand_state != 2);
  }
}

}  // namespace
