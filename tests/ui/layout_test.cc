// Sizes and places that the layouts give their children.
#include <gtest/gtest.h>

#include "platform/ui/builder.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

using ui::Rect;

struct Expect {
  const char* name;
  Rect pos;
};

struct LayoutCase {
  const char* what;
  const char* xml;
  Rect area;
  std::vector<Expect> expect;
};

// Each case builds its tree from XML, lays it out in its area and checks every named child's
// rectangle; numbered attributes read left, top, right, bottom. In the first case the 180 inner
// height loses a's 20, c's 30 plus its 2 and 3 of vertical padding, and two gaps of 5, leaving b
// 115 (35 to 150). In the horizontal case the two gaps of 4 and the fixed 50 and 30 leave 108, so
// b and c get 54 each.
TEST(Layout, PlacesChildrenByFixedAndStretchedSizes) {
  const LayoutCase cases[] = {
      {"vertical: inset, gaps, fixed, stretch and margins",
       R"(<VerticalLayout inset="10,10,10,10" childpadding="5"><Control name="a" height="20"/>)"
       R"(<Control name="b"/><Control name="c" height="30" padding="4,2,6,3"/></VerticalLayout>)",
       {0, 0, 200, 200},
       {{"a", {10, 10, 190, 30}}, {"b", {10, 35, 190, 150}}, {"c", {14, 157, 184, 187}}}},
      {"horizontal: two stretched children share what the fixed ones leave",
       R"(<HorizontalLayout childpadding="4"><Control name="a" width="50"/><Control name="b"/>)"
       R"(<Control name="c"/><Control name="d" width="30" height="10"/></HorizontalLayout>)",
       {0, 0, 200, 40},
       {{"a", {0, 0, 50, 40}}, {"b", {54, 0, 108, 40}}, {"c", {112, 0, 166, 40}},
        {"d", {170, 0, 200, 10}}}},
      {"an odd remainder goes to the last stretched child",
       R"(<VerticalLayout><Control name="a"/><Control name="b"/><Control name="c"/></VerticalLayout>)",
       {0, 0, 10, 10},
       {{"a", {0, 0, 10, 3}}, {"b", {0, 3, 10, 6}}, {"c", {0, 6, 10, 10}}}},
      {"a hidden child takes no room",
       R"(<VerticalLayout><Control name="a" height="10" visible="false"/><Control name="b" height="10"/></VerticalLayout>)",
       {0, 0, 50, 50},
       {{"b", {0, 0, 50, 10}}}},
      {"a floating child sits at its pos inside its parent, outside the flow",
       R"(<VerticalLayout inset="5,5,5,5"><Control name="top" height="50"/>)"
       R"(<HorizontalLayout name="box" padding="10,0,0,0"><Control name="f" float="true" pos="3,4,13,24"/>)"
       R"(<Control name="g"/></HorizontalLayout></VerticalLayout>)",
       {0, 0, 100, 100},
       {{"box", {15, 55, 95, 95}}, {"f", {18, 59, 28, 79}}, {"g", {15, 55, 95, 95}}}},
      {"the plain container gives every child the whole inside",
       R"(<Container inset="1,2,3,4"><Control name="a"/><Control name="b" width="5" height="6"/></Container>)",
       {0, 0, 20, 20},
       {{"a", {1, 2, 17, 16}}, {"b", {1, 2, 6, 8}}}},
      {"fixed sizes larger than the room overflow rather than shrink",
       R"(<VerticalLayout><Control name="a" height="30"/><Control name="b" height="30"/><Control name="c"/></VerticalLayout>)",
       {0, 0, 10, 40},
       {{"a", {0, 0, 10, 30}}, {"b", {0, 30, 10, 60}}, {"c", {0, 60, 10, 60}}}},
  };
  // The builder is made anew for each case, so GetError reports only that case's XML.
  for (const LayoutCase& c : cases) {
    ui::DialogBuilder builder;
    // The caller owns the root the builder returns; a null root means the XML failed to build.
    std::unique_ptr<ui::Control> root(builder.CreateFromString(c.xml));
    // ASSERT ends the whole test, not just this case, so later cases go unchecked after a failure.
    ASSERT_TRUE(root) << c.what << ": " << builder.GetError();
    // Children get rectangles in the area's own coordinates, so an area at the origin makes the
    // expected values absolute.
    root->Layout(c.area);
    for (const Expect& e : c.expect) {
      ui::Control* ctl = root->FindControl(e.name);
      ASSERT_NE(ctl, nullptr) << c.what << " / " << e.name;
      EXPECT_EQ(ctl->GetPos(), e.pos) << c.what << " / " << e.name;
    }
  }
}

class WindowLayoutTest : public UiTest {};

TEST_F(WindowLayoutTest, SampleWindowTakesItsSkinSizeAndLaysOutEveryControl) {
  auto w = Open();
  EXPECT_EQ(w->GetClientRect(), (Rect{0, 0, 480, 320}));
  // Centred on the 1920 x 1080 headless screen.
  EXPECT_EQ(w->GetWindowRect(), (Rect{720, 380, 1200, 700}));
  const Expect expect[] = {
      {"title", {12, 0, 212, 40}},        {"minbtn", {412, 4, 444, 36}},
      {"closebtn", {444, 4, 476, 36}},    {"hello", {24, 56, 456, 84}},
      {"pwdEdit", {24, 96, 268, 128}},    {"accountCombo", {276, 96, 456, 128}},
      {"savePwdChk", {24, 140, 456, 164}}, {"progress", {24, 176, 456, 188}},
      {"spacer", {24, 200, 456, 252}},    {"loginBtn", {336, 264, 456, 304}},
      {"badge", {448, 288, 472, 312}},
  };
  for (const Expect& e : expect) {
    ui::Control* c = Find(*w, e.name);
    ASSERT_NE(c, nullptr) << e.name;
    EXPECT_EQ(c->GetPos(), e.pos) << e.name;
  }
}

TEST_F(WindowLayoutTest, ChangesAtRunTimeLayTheWindowOutAgain) {
  auto w = Open();
  // Raising hello from 28 to 48 pushes pwdEdit down by the 20 gained, from 96 to 116.
  Find(*w, "hello")->SetFixedHeight(48);
  EXPECT_EQ(Find(*w, "pwdEdit")->GetPos(), (Rect{24, 116, 268, 148}));
  // Hiding hello frees its 28 and the 12 gap after it, so pwdEdit moves up from 96 to 56.
  Find(*w, "hello")->SetVisible(false);
  EXPECT_EQ(Find(*w, "pwdEdit")->GetPos(), (Rect{24, 56, 268, 88}));
  // The combo shrinking from 180 to 100 gives the stretched pwdEdit 80 more, so its right edge
  // moves from 268 to 348.
  Find(*w, "accountCombo")->SetFixedWidth(100);
  EXPECT_EQ(Find(*w, "pwdEdit")->GetPos(), (Rect{24, 56, 348, 88}));
  // A floating control moves with "pos" and with a place given in window coordinates.
  Find(*w, "badge")->SetAttribute("pos", "10,20,30,50");
  EXPECT_EQ(Find(*w, "badge")->GetPos(), (Rect{10, 20, 30, 50}));
  // SetPos takes window coordinates; the later relayout from showing hello again must keep that
  // place.
  Find(*w, "badge")->SetPos({100, 110, 140, 130});
  driver->Pump();
  Find(*w, "hello")->SetVisible(true);
  EXPECT_EQ(Find(*w, "badge")->GetPos(), (Rect{100, 110, 140, 130}));
}

TEST_F(WindowLayoutTest, RowsAddedAtRunTimeStackAndGoAgain) {
  auto w = Open();
  auto* body = Find<ui::Container>(*w, "body");
  int before = body->GetCount();
  ui::DialogBuilder builder;
  // Passing body as the parent adds the new row to body, so it joins body's stack at once.
  ui::Control* row = builder.CreateFromString(R"(<HorizontalLayout name="extra" height="20"/>)",
                                              nullptr, nullptr, body);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(body->GetCount(), before + 1);
  EXPECT_EQ(Find(*w, "extra")->GetPos().Height(), 20);
  // The fixed 20 row and its 12 gap both come out of the stretched spacer, so 52 becomes 20.
  EXPECT_EQ(Find(*w, "spacer")->GetPos().Height(), 52 - 32);
  // RemoveAll also takes loginBtn, which lives in body, so it can no longer be found.
  body->RemoveAll();
  EXPECT_EQ(body->GetCount(), 0);
  EXPECT_EQ(Find(*w, "extra"), nullptr);
  EXPECT_EQ(Find(*w, "loginBtn"), nullptr);
}

}  // namespace
}  // namespace ui_test
