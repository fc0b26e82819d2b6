/*
 * Exercises the render element tree against a fake window: pixel rounding, placement by scene
 * fractions, conversions between element, window and fractional coordinates, scaling, hit testing
 * with mouse dispatch and hover, locking, lookups, hiding and destruction. Most tests build on
 * SceneTest, whose fake window stores a 640 x 360 scene and whose root element covers it. Elements
 * are added with Place, which gives them a layer only when a nonzero z-order is passed. Results
 * are read back through GetRect, the layer's fractional rectangle, the fake window's log of engine
 * calls and its list of notification strings.
 */
#include "src/render/render_element.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "render/scene_fakes.h"
#include "src/render/image_element.h"

namespace render_test {
namespace {

// Non-finite inputs for the cases where the code under test must refuse a value rather than turn
// it into a pixel or a factor.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Places a new element under `parent`; with a z-order it also gets a picture over its whole
// rectangle, which gives it a layer.
RenderElement* Place(RenderElement* parent, uint16_t id, int x, int y, int w, int h,
                     LayerZOrder z = 0, bool fixed = true) {
  // Static, so the one picture outlives every element and test that places it.
  static const RenderBitmap picture(2, 2);
  // Create must come before SetImage, because the picture is laid over the rectangle that Create
  // gives the element.
  auto* e = new ImageElement(id);
  e->Create(parent, x, y, w, h, fixed);
  // A z-order of 0 means no layer at all here; element 14 in HitTestTest gets its zero-order layer
  // through SetLayerBitmap instead.
  if (z != 0) e->SetImage(&picture, z, 0, 0, w, h);
  return e;
}

struct Geometry {
  int x, y, w, h;
};

Geometry GeometryOf(const RenderElement* e) {
  // Zero-initialised, so any field that GetRect does not write reads as 0.
  Geometry g{};
  e->GetRect(&g.x, &g.y, &g.w, &g.h);
  return g;
}

TEST(RoundPixelTest, HalfUpForNonNegativeAndRefusesWhatCannotBeAPixel) {
  struct Case {
    float v;
    bool ok;
    int expected;
  };
  // Half-up rounding: 2.45 goes to 2, while 2.5 and 2.55 go to 3, and 639.96 goes to 640. NaN,
  // both infinities and magnitudes beyond the int range, such as 3e9, are refused.
  const Case cases[] = {
      {0.f, true, 0},       {2.45f, true, 2},  {2.5f, true, 3},       {2.55f, true, 3},
      {639.96f, true, 640}, {0.049f, true, 0}, {1e6f, true, 1000000}, {kNaN, false, 0},
      {kInf, false, 0},     {-kInf, false, 0}, {3e9f, false, 0},      {-3e9f, false, 0},
  };
  for (const Case& c : cases) {
    // Sentinel value: a refused input must leave it in place, and an accepted one overwrites it.
    int out = -77;
    EXPECT_EQ(c.ok, RoundPixel(c.v, &out)) << c.v;
    EXPECT_EQ(c.ok ? c.expected : -77, out) << c.v;
  }
}

// A scene measured against the window's stored size, 640 x 360: a root at the origin.
class SceneTest : public ::testing::Test {
 protected:
  SceneTest() { root_.Create(nullptr, 0, 0, 640, 360, true); }
  // Declared before root_, so the window is built first and destroyed last; the fraction
  // conversions need a current window while elements are measured.
  TestRenderWindow window_;
  // Id 1000 is what hit tests and notifications report when the root itself is the target.
  RenderElement root_{1000};
};

TEST_F(SceneTest, SetRelativeRectPlacesByFractionsOfTheScene) {
  struct Case {
    float l, t, r, b;
    bool accepted;
    Geometry expected;  // window position and size when accepted
  };
  // Fractions map onto the 640 x 360 scene: 0.1, 0.2, 0.6, 0.7 gives left 64, top 72, width
  // (0.6-0.1)*640 = 320 and height (0.7-0.2)*360 = 180. A rectangle collapsed inside the scene is
  // accepted. A right or bottom beyond 1, a left or top equal to 1, a right equal to 0, a negative
  // side and NaN are all refused.
  const Case cases[] = {
      {0.1f, 0.2f, 0.6f, 0.7f, true, {64, 72, 320, 180}},
      {0.f, 0.f, 1.f, 1.f, true, {0, 0, 640, 360}},
      {0.5f, 0.5f, 0.5f, 0.5f, true, {320, 180, 0, 0}},  // collapsed at the centre
      {0.25f, 0.f, 0.25f, 1.f, true, {160, 0, 0, 360}},
      {0.f, 0.f, 1.0001f, 1.f, false, {}},
      {1.f, 0.f, 1.f, 1.f, false, {}},
      {0.f, 1.f, 1.f, 1.f, false, {}},
      {0.f, 0.f, 0.f, 1.f, false, {}},
      {-0.1f, 0.f, 1.f, 1.f, false, {}},
      {kNaN, 0.f, 1.f, 1.f, false, {}},
      {0.f, 0.f, 1.f, kNaN, false, {}},
  };
  for (const Case& c : cases) {
    // Each round gets a fresh parent at 100,50, so a refused call can be checked against the
    // untouched 7, 9, 11, 13 geometry.
    RenderElement* parent = Place(&root_, 1, 100, 50, 10, 10);
    RenderElement* e = Place(parent, 2, 7, 9, 11, 13);
    e->SetRelativeRect(c.l, c.t, c.r, c.b, 0);
    const Geometry g = GeometryOf(e);
    if (c.accepted) {
      // The position is kept relative to the parent.
      EXPECT_EQ(c.expected.x - 100, g.x) << c.l << "," << c.t << "," << c.r << "," << c.b;
      EXPECT_EQ(c.expected.y - 50, g.y);
      EXPECT_EQ(c.expected.w, g.w);
      EXPECT_EQ(c.expected.h, g.h);
    } else {
      EXPECT_EQ(7, g.x) << c.l << "," << c.t << "," << c.r << "," << c.b;
      EXPECT_EQ(9, g.y);
      EXPECT_EQ(11, g.w);
      EXPECT_EQ(13, g.h);
    }
    // Destroy takes the subtree out of root_ before the parent is deleted, so no stale child is
    // left in the tree for the next case.
    parent->Destroy();
    delete parent;
  }
}

TEST_F(SceneTest, ConversionsBetweenElementWindowAndFractions) {
  RenderElement* panel = Place(&root_, 1, 100, 50, 200, 100);
  RenderElement* inner = Place(panel, 2, 20, 10, 64, 36);

  PixelRect rect{0, 0, 64, 36};
  float l, t, r, b;
  // inner sits at 20,10 inside a panel at 100,50, so its local 0,0,64,36 is rewritten in place to
  // window pixels 120,60 to 184,96. Divided by 640 and 360, these give the four fractions.
  ASSERT_TRUE(inner->ToRelative(&rect, &l, &t, &r, &b));
  EXPECT_EQ(120, rect.left);
  EXPECT_EQ(60, rect.top);
  EXPECT_EQ(184, rect.right);
  EXPECT_EQ(96, rect.bottom);
  EXPECT_FLOAT_EQ(120.f / 640, l);
  EXPECT_FLOAT_EQ(60.f / 360, t);
  EXPECT_FLOAT_EQ(184.f / 640, r);
  EXPECT_FLOAT_EQ(96.f / 360, b);

  ElementPoint p{130, 70};
  // ToLocal subtracts the element's window position: 130,70 minus 120,60 gives 10,10.
  inner->ToLocal(&p);
  EXPECT_EQ((ElementPoint{10, 10}), p);

  // The root takes its rectangle as window pixels as it stands.
  root_.SetRect(5, 5, 640, 360);
  PixelRect whole{0, 0, 640, 360};
  // The 5,5 offset does not appear: left stays 0 and right is exactly 640/640.
  ASSERT_TRUE(root_.ToRelative(&whole, &l, &t, &r, &b));
  EXPECT_EQ(0, whole.left);
  EXPECT_EQ(1.f, r);
}

TEST_F(SceneTest, ZeroSceneSizeOrNoWindowRefusesFractions) {
  RenderElement* e = Place(&root_, 1, 10, 10, 100, 100);
  window_.SetSceneSize(0, 360);
  PixelRect rect{0, 0, 100, 100};
  float l = 9, t = 9, r = 9, b = 9;
  // A zero scene width makes ToRelative return false and zero the fractions (r goes from 9 to 0),
  // while rect still receives window pixels: 10 + 100 = 110.
  EXPECT_FALSE(e->ToRelative(&rect, &l, &t, &r, &b));
  EXPECT_EQ(0.f, r);
  EXPECT_EQ(110, rect.right) << "the pixel conversion is still done";

  // With no usable scene size, SetRelativeRect leaves the width at 100, and SetImage makes no
  // layer.
  e->SetRelativeRect(0.f, 0.f, 0.5f, 0.5f, 0);
  EXPECT_EQ(100, GeometryOf(e).w);
  RenderBitmap picture(2, 2);
  e->SetImage(&picture, 40, 0, 0, 100, 100);
  EXPECT_EQ(nullptr, e->layer()) << "no picture placed by a rectangle that cannot be measured";

  window_.SetSceneSize(640, 360);
  {
    RenderWindow other;
    other.Init();
  }  // its destruction leaves no current window
  // The scene size is 640 x 360 again, so this failure and the unchanged width come from the
  // missing window alone.
  EXPECT_FALSE(e->ToRelative(&rect, &l, &t, &r, &b));
  e->SetRelativeRect(0.f, 0.f, 0.5f, 0.5f, 0);
  EXPECT_EQ(100, GeometryOf(e).w);
}

TEST_F(SceneTest, ScaleResizesLooseElementsAndReplacesFixedLayers) {
  // A running engine makes layer changes show up in the log as ConfigureRenderer calls.
  window_.StartRenderEngine();
  RenderElement* loose = Place(&root_, 1, 10, 10, 100, 50, 40, /*fixed=*/false);
  RenderElement* fixed = Place(&root_, 2, 320, 180, 64, 36, 40, /*fixed=*/true);
  // Captured before Scale, to show that the loose element's layer rectangle is not re-sent.
  const Rect loose_before = LayerRect(loose);

  // A loose element's size is multiplied: 100*1.5 = 150 and 50*0.5 = 25. A fixed element keeps 64
  // x 36, and its layer is re-sent with left 320/640 = 0.5 and right 384/640 = 0.6.
  root_.Scale(1.5f, 0.5f);
  EXPECT_EQ(150, GeometryOf(loose).w);
  EXPECT_EQ(25, GeometryOf(loose).h);
  EXPECT_EQ(10, GeometryOf(loose).x) << "the position stays";
  EXPECT_EQ(loose_before.r, LayerRect(loose).r) << "a loose element's layer stays";

  EXPECT_EQ(64, GeometryOf(fixed).w);
  // The root is still 640 x 360 (it is not the window's root): the layer gets the element's
  // rectangle as it stands.
  const auto configs = window_.log.Ops("ConfigureRenderer");
  // Exactly one configure call: it belongs to the fixed layer and keeps its z-order of 40.
  ASSERT_EQ(1u, configs.size());
  EXPECT_EQ(static_cast<uint32_t>(fixed->layer()->id()), configs[0].id);
  EXPECT_EQ(40u, configs[0].z);
  EXPECT_FLOAT_EQ(0.5f, configs[0].left);
  EXPECT_FLOAT_EQ(0.6f, configs[0].right);
}

TEST_F(SceneTest, ChildrenFollowTheParentsChangeOfSize) {
  RenderElement* panel = Place(&root_, 1, 0, 0, 320, 180);
  RenderElement* loose = Place(panel, 2, 0, 0, 100, 40, 0, /*fixed=*/false);
  panel->SetRelativeRect(0.f, 0.f, 1.f, 1.f, 0);  // twice the size
  // The panel grows from 320 x 180 to 640 x 360, which gives factors of 2 and 2, so the loose
  // child grows from 100 x 40 to 200 x 80.
  EXPECT_EQ(200, GeometryOf(loose).w);
  EXPECT_EQ(80, GeometryOf(loose).h);
}

TEST_F(SceneTest, ACollapsedParentGivesNoFactorToItsChildren) {
  window_.StartRenderEngine();
  RenderElement* panel = Place(&root_, 1, 0, 0, 320, 180);
  RenderElement* loose = Place(panel, 2, 0, 0, 100, 40, 0, /*fixed=*/false);
  RenderElement* fixed = Place(panel, 3, 10, 10, 32, 18, 40, /*fixed=*/true);

  panel->SetRelativeRect(0.5f, 0.5f, 0.5f, 0.5f, 0);  // collapsed: factors 0
  EXPECT_EQ(0, GeometryOf(loose).w);
  // 0.25 of the scene puts the panel at 160,90, so the fixed child's layer starts at (160+10)/640
  // and (90+10)/360.
  panel->SetRelativeRect(0.25f, 0.25f, 0.75f, 0.75f, 0);  // from a zero size: no factor
  EXPECT_EQ(0, GeometryOf(loose).w);
  EXPECT_EQ(0, GeometryOf(loose).h);
  // The fixed child still moves with its parent.
  EXPECT_FLOAT_EQ((160.f + 10) / 640, LayerRect(fixed).l);
  EXPECT_FLOAT_EQ((90.f + 10) / 360, LayerRect(fixed).t);

  // Factors that are not finite leave a loose element's size as it is.
  loose->SetRect(0, 0, 100, 40);
  // Infinity and NaN leave both sides as they are.
  loose->Scale(kInf, kNaN);
  EXPECT_EQ(100, GeometryOf(loose).w);
  EXPECT_EQ(40, GeometryOf(loose).h);
  // 100 * 1e30 cannot be a pixel width, so only the height changes, from 40 to 80.
  loose->Scale(1e30f, 2.f);
  EXPECT_EQ(100, GeometryOf(loose).w);
  EXPECT_EQ(80, GeometryOf(loose).h);
}

TEST_F(SceneTest, SetRelativeRectMovesTheLayerAndKeepsItsZOrderWithZero) {
  window_.StartRenderEngine();
  RenderElement* e = Place(&root_, 1, 0, 0, 64, 36, 50);
  // Fractions reach the layer exactly as given. A z-order of 0 keeps the layer's 50, while the 80
  // further down replaces it.
  e->SetRelativeRect(0.5f, 0.f, 1.f, 0.5f, 0);
  const Rect r = LayerRect(e);
  EXPECT_EQ(0.5f, r.l);
  EXPECT_EQ(0.5f, r.b);
  EXPECT_EQ(50, e->layer()->z_order());
  e->SetRelativeRect(0.5f, 0.f, 1.f, 0.5f, 80);
  EXPECT_EQ(80, e->layer()->z_order());
}

TEST_F(SceneTest, BackgroundShowsOnceTheElementIsPlaced) {
  window_.StartRenderEngine();
  RenderBitmap picture(2, 2);
  auto* panel = new PanelElement(1);
  root_.AddChild(panel);  // in the tree, not yet placed
  // The panel is in the tree but has no rectangle yet: the background still makes a layer at
  // kZOrderPanel, with right and bottom at 0 until SetRelativeRect places it.
  panel->SetBackground(&picture);
  ASSERT_NE(nullptr, panel->layer());
  EXPECT_EQ(kZOrderPanel, panel->layer()->z_order());
  Rect r = LayerRect(panel);
  EXPECT_EQ(0.f, r.r);
  EXPECT_EQ(0.f, r.b);

  // A z-order of 0 keeps kZOrderPanel, and the layer takes the half-height band from 0.5 to 1.
  panel->SetRelativeRect(0.f, 0.5f, 1.f, 1.f, 0);
  r = LayerRect(panel);
  EXPECT_EQ(1.f, r.r);
  EXPECT_EQ(0.5f, r.t);
  EXPECT_EQ(kZOrderPanel, panel->layer()->z_order());
}

// Hit testing over one scene (window pixels; root 1000 covers 640 x 360 without a layer):
//   A 1 (10,10) 100x100 z40; B 2 and C 3 (50,50) 40x40 z40 over A, B before C;
//   D 4 (200,10) 100x100 z60 with E 5 (200,10) 50x50 without a layer;
//   F 6 (400,10) 100x100 z50 disabled, its child G 7 (+0,+0) 20x20 z50 enabled again;
//   K 10 (100,200) 100x100 z10 with L 11 (120,220) 20x20 z40;
//   M 12 (500,200) 100x100 without a layer, its child N 13 (+10,+10) 20x20 z40;
//   O 14 (10,300) 30x30 with a layer of z-order 0.
class HitTestTest : public SceneTest {
 protected:
  void SetUp() override {
    Place(&root_, 1, 10, 10, 100, 100, 40);
    Place(&root_, 2, 50, 50, 40, 40, 40);
    Place(&root_, 3, 50, 50, 40, 40, 40);
    Place(&root_, 4, 200, 10, 100, 100, 60);
    Place(&root_, 5, 200, 10, 50, 50);
    RenderElement* f = Place(&root_, 6, 400, 10, 100, 100, 50);
    RenderElement* g = Place(f, 7, 0, 0, 20, 20, 50);
    // G is enabled after F is disabled, which is the order that leaves an enabled child under a
    // disabled parent.
    f->Disable();
    g->Enable();
    Place(&root_, 10, 100, 200, 100, 100, 10);
    Place(&root_, 11, 120, 220, 20, 20, 40);
    RenderElement* m = Place(&root_, 12, 500, 200, 100, 100);
    Place(m, 13, 10, 10, 20, 20, 40);
    Place(&root_, 14, 10, 300, 30, 30, 0);
    static const RenderBitmap picture(2, 2);
    // Place gives no layer for z-order 0, so element 14 gets its layer here, and the assertion
    // checks that 0 was stored as given.
    root_.FindById(14)->SetLayerBitmap(&picture, 0, 0.f, 0.f, 0.f, 0.f, false);
    ASSERT_EQ(0, root_.FindById(14)->layer()->z_order());
  }
};

TEST_F(HitTestTest, TheLayerWithTheSmallestZOrderThenAreaThenOrderWins) {
  struct Case {
    int x, y;
    int expected;  // element id, -1 for none
    const char* why;
  };
  // Among layered elements under the point, the smaller z-order wins, then the smaller area, then
  // the earlier sibling. At 125,225, K (z 10, 100 x 100) beats L (z 40, 20 x 20). Edges count as
  // inside. When nothing else takes a point inside the root, the root 1000 is returned, and -1
  // stands for null outside it.
  const Case cases[] = {
      {20, 20, 1, "a layered child over the root"},
      {10, 10, 1, "top-left corner is inside"},
      {110, 110, 1, "right and bottom edges are inside"},
      {111, 60, 1000, "one pixel beyond the right edge"},
      {60, 60, 2, "equal z: the smaller area wins, then the earlier sibling"},
      {90, 90, 2, "edge shared by the overlapping siblings"},
      {210, 20, 4, "an element without a layer does not take the point"},
      {260, 20, 4, "z-order 60 alone"},
      {405, 15, 7, "the enabled child of a disabled parent"},
      {450, 50, 1000, "a disabled element is skipped"},
      {125, 225, 10, "a smaller z-order wins over a smaller area"},
      {515, 215, 13, "a layered child under a parent without a layer"},
      {550, 280, 1000, "a parent without a layer is never returned"},
      {20, 310, 1000, "a layer of z-order 0 never wins"},
      {640, 360, 1000, "the root's own corner"},
      {641, 10, -1, "outside the root"},
      {-1, 10, -1, "left of the window"},
      {10, -1, -1, "above the window"},
  };
  for (const Case& c : cases) {
    // true makes HitTest skip disabled elements.
    RenderElement* hit = root_.HitTest(ElementPoint{c.x, c.y}, true);
    EXPECT_EQ(c.expected, hit ? hit->id() : -1) << c.why << " (" << c.x << "," << c.y << ")";
  }
  // Without the enabled check the disabled element takes part.
  EXPECT_EQ(6, root_.HitTest(ElementPoint{450, 50}, false)->id());
}

TEST_F(HitTestTest, ClicksReachTheElementUnderTheRelease) {
  struct Case {
    int x, y;
    const char* note;  // "" for no notification
  };
  // Each note carries the target id and the point in the target's own coordinates: 60,65 in B at
  // 50,50 gives 10,15, and N at 510,210 turns 515,215 into 5,5. The root reports window pixels.
  const Case cases[] = {
      {60, 65, "click 2 (10,15)"},
      {515, 215, "click 13 (5,5)"},
      {450, 50, "click 1000 (450,50)"},  // the root itself, its id not 0
      {1000, 10, ""},                    // beyond the root
  };
  for (const Case& c : cases) {
    window_.notes.clear();
    root_.DispatchLButtonUp(0, MousePointParam(c.x, c.y));
    if (*c.note) {
      ASSERT_EQ(1u, window_.notes.size()) << c.note;
      EXPECT_EQ(c.note, window_.notes[0]);
    } else {
      EXPECT_TRUE(window_.notes.empty()) << c.x;
    }
  }
  // Positions left of the window arrive as large unsigned values and hit nothing.
  window_.notes.clear();
  root_.DispatchLButtonUp(0, MousePointParam(-5, 20));
  root_.DispatchRButtonDown(0, MousePointParam(20, -5));
  EXPECT_TRUE(window_.notes.empty());

  root_.DispatchLButtonDblClk(0, MousePointParam(20, 20));
  root_.DispatchRButtonDown(0, MousePointParam(20, 20));
  root_.DispatchLButtonDown(0, MousePointParam(20, 20));  // the base does nothing on a press
  // Only the double click and the right press produce notes, in the order they were dispatched.
  EXPECT_EQ((std::vector<std::string>{"dblclick 1 (10,10)", "rdown 1 (10,10)"}), window_.notes);
}

TEST_F(HitTestTest, AnonymousElementsAreNeverReported) {
  // An element with id 0 can still be hit, but it gets no click or move note, and the hover id
  // stays 0.
  RenderElement* anonymous = Place(&root_, 0, 300, 300, 20, 20, 5);
  EXPECT_EQ(anonymous, root_.HitTest(ElementPoint{310, 310}, true));
  root_.DispatchLButtonUp(0, MousePointParam(310, 310));
  root_.DispatchMouseMove(0, MousePointParam(310, 310));
  EXPECT_TRUE(window_.notes.empty());
  EXPECT_EQ(0, root_.GetHoverId());
}

TEST_F(HitTestTest, HoverSendsLeaveBeforeTheNextMove) {
  struct Step {
    int x, y;
    std::vector<std::string> notes;
    uint16_t hover;
  };
  // Moving to another element sends a leave for the old hover before the move for the new one.
  // Moving onto nothing sends only the leave and sets the hover to 0, and a further move there
  // sends nothing. F at 450,50 is disabled, so the root becomes the hover.
  const Step steps[] = {
      {20, 20, {"move 1 (10,10)"}, 1},
      {25, 20, {"move 1 (15,10)"}, 1},              // within A
      {60, 60, {"leave 1", "move 2 (10,10)"}, 2},   // A to B
      {260, 20, {"leave 2", "move 4 (60,10)"}, 4},  // B to D
      {641, 20, {"leave 4"}, 0},                    // onto nothing
      {641, 25, {}, 0},
      {450, 50, {"move 1000 (450,50)"}, 1000},
  };
  for (const Step& s : steps) {
    window_.notes.clear();
    root_.DispatchMouseMove(0, MousePointParam(s.x, s.y));
    EXPECT_EQ(s.notes, window_.notes) << s.x << "," << s.y;
    EXPECT_EQ(s.hover, root_.GetHoverId());
    EXPECT_EQ(s.hover, root_.FindById(13)->GetHoverId()) << "every element reads the root's";
  }
}

TEST_F(HitTestTest, ADisabledOrLockedRootIgnoresTheMouse) {
  // Locking the root suppresses both moves and clicks, and disabling it suppresses clicks. After
  // Enable, the same click reaches A at 10,10 in A's coordinates.
  root_.SetLocked(true);
  root_.DispatchMouseMove(0, MousePointParam(20, 20));
  root_.DispatchLButtonUp(0, MousePointParam(20, 20));
  EXPECT_TRUE(window_.notes.empty());
  root_.SetLocked(false);
  root_.Disable();
  root_.DispatchLButtonUp(0, MousePointParam(20, 20));
  EXPECT_TRUE(window_.notes.empty());
  root_.Enable();
  root_.DispatchLButtonUp(0, MousePointParam(20, 20));
  EXPECT_EQ((std::vector<std::string>{"click 1 (10,10)"}), window_.notes);
}

TEST_F(SceneTest, LockingStopsAtAnElementAlreadyLocked) {
  RenderElement* parent = Place(&root_, 1, 0, 0, 100, 100);
  RenderElement* child = Place(parent, 2, 0, 0, 10, 10);
  // Locking the parent disables the child, which is then unlocked on its own.
  parent->SetLocked(true);
  EXPECT_FALSE(child->IsEnabled());
  child->SetLocked(false);
  parent->SetLocked(true);  // already locked: the subtree is not visited
  EXPECT_TRUE(child->IsEnabled());
  parent->SetLocked(false);
  EXPECT_FALSE(parent->input_locked());
}

TEST_F(SceneTest, TreeLookupsAndKeys) {
  RenderElement* a = Place(&root_, 1, 0, 0, 10, 10);
  RenderElement* b = Place(a, 2, 0, 0, 10, 10);
  RenderElement* c = Place(&root_, 2, 0, 0, 10, 10);  // the same id later in the tree
  EXPECT_EQ(b, root_.FindById(2)) << "depth first";
  EXPECT_EQ(nullptr, root_.FindById(99));
  // c reuses id 2 after b, and the search is depth-first, so FindById returns b. FindId resolves c
  // to 2 from the root but to 0 from a, which does not hold c.
  EXPECT_EQ(2, root_.FindId(c));
  EXPECT_EQ(0, a->FindId(c));
  // The base element handles no key or capture message and returns false for each.
  EXPECT_FALSE(root_.DispatchKeyDown(0x25, 0));
  EXPECT_FALSE(root_.DispatchKeyUp(0x25, 0));
  EXPECT_FALSE(root_.DispatchCaptureChanged(0, 0));

  root_.AddChild(a);  // already present
  root_.AddChild(nullptr);
  // Neither the duplicate nor null was added, so only a and c remain.
  EXPECT_EQ(2u, root_.children().size());
}

TEST_F(SceneTest, HideAndShowTakeTheSubtreeOutAndBackIn) {
  window_.StartRenderEngine();
  RenderElement* panel = Place(&root_, 1, 0, 0, 100, 100, 60);
  RenderElement* icon = Place(panel, 2, 10, 10, 20, 20, 40);
  const uint32_t panel_id = panel->layer()->id();
  const uint32_t icon_id = icon->layer()->id();
  ASSERT_EQ(2u, window_.module()->channels.size());

  // Hide stops and removes the channel of every layered element in the subtree. Show re-adds them
  // parent first, then child.
  panel->Hide();
  EXPECT_TRUE(window_.module()->channels.empty());
  EXPECT_EQ(2u, window_.log.Ops("StopRender").size());
  panel->Show();
  EXPECT_EQ(2u, window_.module()->channels.size());
  const auto starts = window_.log.Ops("StartRender");
  ASSERT_EQ(2u, starts.size());
  EXPECT_EQ(panel_id, starts[0].id);
  EXPECT_EQ(icon_id, starts[1].id);
  EXPECT_EQ(-1, starts[0].result) << "bitmaps are not started";
  EXPECT_EQ(0, window_.log.misuse);
}

TEST_F(SceneTest, DestroyTakesTheElementOutOfTheTreeAndTheEngine) {
  window_.StartRenderEngine();
  // Counted relative to the shared registry's size at the start, so layers from elsewhere do not
  // affect the check.
  const size_t layers_before = LayerRegistry::Instance()->size();
  RenderElement* panel = Place(&root_, 1, 0, 0, 100, 100, 60);
  Place(panel, 2, 10, 10, 20, 20, 40);
  RenderElement* after = Place(&root_, 3, 0, 0, 10, 10);
  EXPECT_EQ(layers_before + 2, LayerRegistry::Instance()->size());

  // Destroy removes both layers of the subtree from the registry and from the engine. It empties
  // the parent's slot instead of erasing it, so later siblings keep their index, and the test
  // still deletes panel itself.
  panel->Destroy();
  EXPECT_EQ(layers_before, LayerRegistry::Instance()->size());
  EXPECT_TRUE(window_.module()->channels.empty());
  ASSERT_EQ(2u, root_.children().size()) << "the entry stays, empty";
  EXPECT_EQ(nullptr, root_.children()[0]);
  EXPECT_EQ(after, root_.children()[1].get());
  EXPECT_EQ(nullptr, root_.FindById(2));
  delete panel;
}

TEST_F(SceneTest, ResizeLayerSurfaceReachesBitmapChannelsOnly) {
  window_.StartRenderEngine();
  RenderElement* image = Place(&root_, 1, 0, 0, 100, 100, 40);
  // The resize reaches the bitmap sink as a FrameSizeChange carrying the new size, recorded after
  // the SetBitmap from placement.
  image->ResizeLayerSurface(120, 30);
  const auto& calls = window_.module()->SinkOf(image->layer()->id())->calls;
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("FrameSizeChange", calls[1].op);
  EXPECT_EQ(120, calls[1].width);
  EXPECT_EQ(30, calls[1].height);
  Place(&root_, 2, 0, 0, 10, 10)->ResizeLayerSurface(5, 5);  // no layer: nothing
}

}  // namespace
}  // namespace render_test
