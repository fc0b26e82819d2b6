// Where the session scene's elements go: the rectangles, in fractions of the scene, that the
// layout gives them for a client size, the full screen state and the videos' sizes. Pure
// computations; the session scene applies them to its elements.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "src/session/element_ids.h"

// The window size class a screen allows.
struct ScreenLayout {
  int tier = 0;   // 3: 1280 x 720, 2: 960 x 540, 1: 640 x 360
  int scale = 0;  // 2 on screens at least 1.5 times 1280 x 720, else 1
  bool operator==(const ScreenLayout&) const = default;
};
// Nothing for a screen too small for the smallest tier.
std::optional<ScreenLayout> ComputeScreenLayout(int width, int height);

// A rectangle in fractions of the scene: left, top, right, bottom.
struct RelRect {
  float l = 0;
  float t = 0;
  float r = 0;
  float b = 0;
  bool operator==(const RelRect&) const = default;
};
// Rectangles without area that hide an element without destroying it.
inline constexpr RelRect kOffscreenRect{0.99f, 0.01f, 0.99f, 0.01f};
inline constexpr RelRect kCollapsedRect{0.5f, 0.5f, 0.5f, 0.5f};
inline constexpr RelRect kCornerRect{0.99f, 0.99f, 0.99f, 0.99f};

// A video element as the layout sees it.
struct VideoState {
  bool exists = false;
  bool has_track = false;
  // The frame size the element keeps; 0 x 0 before the first frame.
  int width = 0;
  int height = 0;
};
// Wider than 4:3; a frame size of 0 x 0 is not.
bool IsWideVideo(const VideoState& video);

struct LayoutInput {
  int width = 0;  // client size in pixels
  int height = 0;
  bool full_screen = false;
  int scale_factor = 1;  // of the screen tier; used only in full screen
  int tier = 3;
  int hand_state = 0;  // 2: the hand camera has the main place
  bool local_shown = true;
  bool explore_shown = true;
  bool voice_locate_available = false;
  VideoState main;     // 1001
  VideoState local;    // 1002
  VideoState explore;  // 1003
  VideoState hand;     // 1004
  // Ids of the other elements that exist.
  std::set<uint16_t> elements;
  bool Has(uint16_t id) const { return elements.count(id) > 0; }
};

// The picture the placeholder 1311 is given before it is placed.
enum class PlaceholderLook { kNone, kLocalEmpty, kRemoteEmptyLarge, kRemoteEmptySmall };

struct Placement {
  uint16_t id = 0;
  RelRect rect;
  int z = 0;           // 0 keeps the element's z-order
  bool video = false;  // placed with SetVideoRect
  bool operator==(const Placement&) const = default;
};

struct LayoutResult {
  bool done = false;  // false: nothing to lay out (no client height)
  int scale = 1;      // the layout scale (the screen tier's factor in full screen, else 1)
  std::vector<Placement> places;
  bool stats_off = false;
  PlaceholderLook placeholder = PlaceholderLook::kNone;
  // The placement of an id, or null.
  const Placement* Find(uint16_t id) const;
};

// The whole layout of the session scene.
LayoutResult ComputeStreamLayout(const LayoutInput& in);

// The rectangle the robot's main video fills: 16:9 unless the main video has a frame size.
RelRect MainStreamRect(int width, int height, bool full_screen, const VideoState& main);

// The local panel P and its video V (P shrunk by the scale in pixels on every side).
struct PanelRects {
  RelRect panel;
  RelRect video;
};
PanelRects LocalPanelRects(const LayoutInput& in, int scale);
// The explore panel where the layout puts it: centred under the robot's main video as that video
// is drawn (left-aligned when it is 4:3), on the bottom edge.
PanelRects ExplorePanelRects(const LayoutInput& in, int scale);
// The main video's place: the hand camera's while it has the main place, else the robot's main
// camera's; with the right edge of the picture (0 when it is collapsed or missing).
struct MainVideoPlace {
  bool placed = false;
  Placement place;
  double right = 0;
};
MainVideoPlace MainVideoPlacement(const LayoutInput& in, int scale);
// One step (1 to 9) of a hide animation: the panel between the place where it is drawn and a
// point near the side bar taken from the main stream rectangle, and its video inside it.
PanelRects LocalHideStep(const LayoutInput& in, const RelRect& main, int scale, int step);
PanelRects ExploreHideStep(const LayoutInput& in, const RelRect& main, int scale, int step);
// A rectangle shrunk (negative: grown) by `px` pixels on every side.
RelRect Inset(const RelRect& rect, int px, int width, int height);
