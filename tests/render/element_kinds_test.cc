/*
 * Tests of button, image and text elements placed under a 640 x 360 root with a running render
 * engine. Each test builds elements through the fixture, drives them with direct calls or mouse
 * events dispatched at the root, and then checks four things: the picture shown, the layer's kind
 * and z-order, the layer rectangle as fractions of the root, and what the window noted and the
 * fake module's sinks received. TextTest adds a recording rasterizer so that text drawing can be
 * checked by its arguments. TearDown fails any test after which the window's log counted misuse.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/scene_fakes.h"
#include "src/render/button_element.h"
#include "src/render/image_element.h"
#include "src/render/text_element.h"

namespace render_test {
namespace {

// A root of 640 x 360 with a running engine.
class KindsTest : public ::testing::Test {
 protected:
  KindsTest() {
    window_.StartRenderEngine();
    root_.Create(nullptr, 0, 0, 640, 360, true);
  }
  // Runs after every test, so a test whose own expectations pass still fails here if the engine
  // was used in a way the log counts as misuse.
  void TearDown() override { EXPECT_EQ(0, window_.log.misuse); }

  // Without `with_disabled` the button gets no disabled image, which
  // ButtonWithoutDisabledImageIgnoresDisable relies on.
  ButtonElement* AddButton(uint16_t id, int x, int y, int w, int h, bool with_disabled = true) {
    auto* button = new ButtonElement(id);
    button->Create(&root_, x, y, w, h, true);
    button->SetImages(&normal_, &hover_, &pressed_, with_disabled ? &disabled_ : nullptr);
    return button;
  }
  // The pictures the engine was given for a layer, in order.
  std::vector<const RenderBitmap*> Pictures(const RenderElement* e) {
    // Collects the bitmap argument of every call the fake sink of the element's layer received;
    // empty when that layer has no sink, and it expects the element to have a layer.
    std::vector<const RenderBitmap*> out;
    if (FakeSink* sink = window_.module()->SinkOf(e->layer()->id())) {
      for (const SinkCall& c : sink->calls) out.push_back(c.bitmap);
    }
    return out;
  }

  TestRenderWindow window_;
  // The root's id 1000 is what the notes name when a click hits no child.
  RenderElement root_{1000};
  // The four 2 x 2 bitmaps differ only by address; tests tell the states apart by comparing
  // pointers.
  RenderBitmap normal_{2, 2}, hover_{2, 2}, pressed_{2, 2}, disabled_{2, 2};
};

TEST_F(KindsTest, ButtonShowsItsNormalImageOverItsWholeRectangle) {
  ButtonElement* button = AddButton(20, 64, 36, 64, 36);
  EXPECT_EQ(&normal_, button->shown_image());
  ASSERT_NE(nullptr, button->layer());
  EXPECT_EQ(kZOrderImage, button->layer()->z_order());
  EXPECT_EQ(kLayerBorrowedBitmap, button->layer()->kind());
  float l, t, r, b;
  button->GetLayerRect(&l, &t, &r, &b);
  // The rectangle is a fraction of the root: x 64 / 640 = 0.1, y 36 / 360 = 0.1, right (64 + 64) /
  // 640 = 0.2, bottom (36 + 36) / 360 = 0.2.
  EXPECT_FLOAT_EQ(0.1f, l);
  EXPECT_FLOAT_EQ(0.1f, t);
  EXPECT_FLOAT_EQ(0.2f, r);
  EXPECT_FLOAT_EQ(0.2f, b);

  // Show re-places the picture over the rectangle as it is now.
  button->SetRect(320, 180, 64, 36);
  button->Show();
  button->GetLayerRect(&l, &t, &r, &b);
  // After the move, left is 320 / 640 = 0.5 and right (320 + 64) / 640 = 0.6.
  EXPECT_FLOAT_EQ(0.5f, l);
  EXPECT_FLOAT_EQ(0.6f, r);
  EXPECT_EQ(kZOrderImage, button->layer()->z_order());
}

TEST_F(KindsTest, ButtonWithoutNormalImageShowsNothing) {
  auto* button = new ButtonElement(20);
  button->Create(&root_, 0, 0, 64, 36, true);
  button->SetImages(nullptr, &hover_, &pressed_, &disabled_);
  // With no normal image the button gets no layer at all, though its other images are kept.
  EXPECT_EQ(nullptr, button->shown_image());
  EXPECT_EQ(nullptr, button->layer());
  EXPECT_EQ(&hover_, button->GetHoverImage());
}

TEST_F(KindsTest, ButtonFollowsThePointer) {
  ButtonElement* button = AddButton(20, 0, 0, 100, 50);
  struct Step {
    const char* what;
    const RenderBitmap* shown;
    std::vector<std::string> notes;
  };
  // Notes are cleared before each action, so each step checks only what that action produced; the
  // move to (700, 10) falls outside the 640-wide root and yields the leave.
  const std::vector<std::pair<std::function<void()>, Step>> steps = {
      {[&] { root_.DispatchMouseMove(0, MousePointParam(10, 10)); },
       {"hover without a button", &hover_, {"move 20 (10,10)"}}},
      {[&] { root_.DispatchLButtonDown(kMouseLeftButton, MousePointParam(10, 10)); },
       {"press", &pressed_, {}}},
      {[&] { root_.DispatchMouseMove(kMouseLeftButton, MousePointParam(12, 10)); },
       {"drag within", &pressed_, {"move 20 (12,10)"}}},
      {[&] { root_.DispatchLButtonUp(0, MousePointParam(12, 10)); },
       {"release over it", &hover_, {"click 20 (12,10)"}}},
      {[&] { root_.DispatchMouseMove(0, MousePointParam(700, 10)); },
       {"leave", &normal_, {"leave 20"}}},
  };
  for (const auto& [action, step] : steps) {
    window_.notes.clear();
    action();
    EXPECT_EQ(step.shown, button->shown_image()) << step.what;
    EXPECT_EQ(step.notes, window_.notes) << step.what;
  }
  // Each change of picture reached the engine once; repeats were not sent again.
  EXPECT_EQ((std::vector<const RenderBitmap*>{&normal_, &hover_, &pressed_, &hover_, &normal_}),
            Pictures(button));
}

TEST_F(KindsTest, PressMoveOffAndReleaseElsewhereClicksTheOtherElement) {
  ButtonElement* button = AddButton(20, 0, 0, 100, 50);
  auto* image = new ImageElement(21);
  image->Create(&root_, 200, 0, 100, 50, true);
  image->SetImage(&normal_, kZOrderImage, 0, 0, 100, 50);

  root_.DispatchMouseMove(0, MousePointParam(10, 10));
  root_.DispatchLButtonDown(kMouseLeftButton, MousePointParam(10, 10));
  EXPECT_EQ(&pressed_, button->shown_image());
  window_.notes.clear();
  // The image starts at x 200, so (210, 10) is (10, 10) in its own coordinates, as the notes show;
  // the release there clicks the image, not the pressed button.
  root_.DispatchMouseMove(kMouseLeftButton, MousePointParam(210, 10));
  EXPECT_EQ(&normal_, button->shown_image()) << "leaving shows the normal image";
  root_.DispatchLButtonUp(0, MousePointParam(210, 10));
  EXPECT_EQ((std::vector<std::string>{"leave 20", "move 21 (10,10)", "click 21 (10,10)"}),
            window_.notes);
  EXPECT_EQ(&normal_, button->shown_image());
}

TEST_F(KindsTest, DisabledButtonIsInertAndEnableShowsTheNormalImage) {
  ButtonElement* button = AddButton(20, 0, 0, 100, 50);
  button->Disable();
  EXPECT_FALSE(button->IsEnabled());
  EXPECT_EQ(&disabled_, button->shown_image());
  // Not even the hit test finds it; the root takes the click.
  root_.DispatchLButtonUp(0, MousePointParam(10, 10));
  EXPECT_EQ((std::vector<std::string>{"click 1000 (10,10)"}), window_.notes);
  // Even calls made straight to the handlers change neither the picture nor the notes, which stay
  // at one entry.
  button->OnMouseMove(0, ElementPoint{1, 1});
  button->OnLButtonUp(ElementPoint{1, 1});
  EXPECT_EQ(&disabled_, button->shown_image());
  EXPECT_EQ(1u, window_.notes.size());

  button->Enable();
  EXPECT_TRUE(button->IsEnabled());
  EXPECT_EQ(&normal_, button->shown_image());
  button->Enable();  // already enabled: nothing to show again
  // Three pictures: normal from SetImages, disabled, then normal on Enable; the second Enable
  // sends none.
  EXPECT_EQ(3u, Pictures(button).size());
}

TEST_F(KindsTest, ButtonWithoutDisabledImageIgnoresDisable) {
  ButtonElement* button = AddButton(20, 0, 0, 100, 50, /*with_disabled=*/false);
  auto* panel = new PanelElement(30);
  panel->Create(&root_, 0, 100, 200, 100, true);
  auto* inner = new ButtonElement(31);
  inner->Create(panel, 0, 0, 50, 50, true);
  inner->SetImages(&normal_, &hover_, &pressed_, nullptr);

  button->Disable();
  panel->Disable();  // reaches the inner button, which ignores it too
  EXPECT_TRUE(button->IsEnabled());
  EXPECT_TRUE(inner->IsEnabled());
  EXPECT_FALSE(panel->IsEnabled());
  EXPECT_EQ(&normal_, button->shown_image());
  root_.DispatchLButtonUp(0, MousePointParam(10, 10));
  // The panel starts at y 100, so (10, 110) is (10, 10) inside the inner button, which still takes
  // the click.
  root_.DispatchLButtonUp(0, MousePointParam(10, 110));
  EXPECT_EQ((std::vector<std::string>{"click 20 (10,10)", "click 31 (10,10)"}), window_.notes);
}

TEST_F(KindsTest, CheckSwapsNormalAndPressedEachTime) {
  ButtonElement* button = AddButton(20, 0, 0, 100, 50);
  button->Check();
  EXPECT_TRUE(button->IsChecked());
  EXPECT_EQ(&pressed_, button->GetNormalImage());
  EXPECT_EQ(&normal_, button->GetPressedImage());
  EXPECT_EQ(&pressed_, button->shown_image());
  // Each Check swaps the normal and pressed images; Uncheck clears the flag and, as the last
  // expectation shows, swaps once more, so pressed_ is shown.
  button->Check();  // swaps back, the flag stays
  EXPECT_TRUE(button->IsChecked());
  EXPECT_EQ(&normal_, button->GetNormalImage());
  EXPECT_EQ(&normal_, button->shown_image());
  button->Uncheck();
  EXPECT_FALSE(button->IsChecked());
  EXPECT_EQ(&pressed_, button->shown_image());
}

TEST_F(KindsTest, AButtonStateWithoutImageTakesThePictureOut) {
  auto* button = new ButtonElement(20);
  button->Create(&root_, 0, 0, 100, 50, true);
  button->SetImages(&normal_, nullptr, &pressed_, nullptr);
  // The id is read before the hover state removes the sink; the layer keeps this id, and returning
  // to normal makes a new sink under it.
  const int32_t id = button->layer()->id();
  button->OnMouseMove(0, ElementPoint{1, 1});  // the hover image is none
  EXPECT_EQ(nullptr, button->shown_image());
  EXPECT_EQ(nullptr, window_.module()->SinkOf(id));
  button->OnMouseLeave(0);
  EXPECT_EQ(&normal_, button->shown_image());
  EXPECT_NE(nullptr, window_.module()->SinkOf(id)) << "a new channel under the same id";
}

class TextTest : public KindsTest {
 protected:
  TextTest() { window_.SetTextRasterizer(&rasterizer_); }
  // The window is a base member and outlives `rasterizer_`, so it is told to drop the pointer
  // before that member goes.
  ~TextTest() override { window_.SetTextRasterizer(nullptr); }

  TextElement* AddText(uint16_t id, int x, int y, int w, int h, bool fixed = true) {
    // The `true` argument makes the text let clicks through to what lies beneath, as
    // LockedTextLetsTheMouseThrough shows against a text made with `false`.
    auto* text = new TextElement(id, true);
    text->Create(&root_, x, y, w, h, fixed);
    return text;
  }

  RecordingRasterizer rasterizer_;
};

TEST_F(TextTest, SetTextDrawsIntoABitmapTheLayerOwns) {
  TextElement* text = AddText(1032, 64, 36, 64, 36);
  text->SetTextColor(0xFFF2F4F7);
  text->SetText("robot-7");
  ASSERT_EQ(1u, rasterizer_.calls.size());
  const TextCall& call = rasterizer_.calls[0];
  EXPECT_EQ("robot-7", call.text);
  EXPECT_EQ(TextElement::kDefaultPrimaryFace, call.style.face);
  EXPECT_EQ(18, call.style.pixel_size);
  EXPECT_TRUE(call.style.bold);
  EXPECT_EQ(0xFFF2F4F7u, call.style.argb);
  EXPECT_EQ(0, call.x);
  EXPECT_EQ(18, call.center_y) << "the line is centred a font size below the origin";
  EXPECT_EQ(64, call.width);
  EXPECT_EQ(36, call.height);

  RenderLayer* layer = text->layer();
  ASSERT_NE(nullptr, layer);
  EXPECT_EQ(kLayerOwnedBitmap, layer->kind());
  EXPECT_EQ(kZOrderText, layer->z_order());
  ASSERT_NE(nullptr, layer->bitmap());
  // Index 18 * 64 is column 0 of row 18 in the 64-wide bitmap, the centre line the rasterizer was
  // given.
  EXPECT_EQ(0xFFF2F4F7u, layer->bitmap()->pixels[18 * 64]);
  float l, t, r, b;
  text->GetLayerRect(&l, &t, &r, &b);
  EXPECT_FLOAT_EQ(0.1f, l);
  EXPECT_FLOAT_EQ(0.2f, r);

  // Another text replaces the picture in the same channel.
  const RenderBitmap* first = layer->bitmap();
  text->SetFont(24, "Arial", "WenQuanYi Micro Hei");
  text->SetTextPos(4, 2);
  text->SetText("robot-8");
  EXPECT_EQ(2u, rasterizer_.calls.size());
  EXPECT_EQ("WenQuanYi Micro Hei", rasterizer_.calls[1].style.face);
  EXPECT_EQ(4, rasterizer_.calls[1].x);
  // The centre line is the text position's y plus the font size: 2 + 24 = 26.
  EXPECT_EQ(26, rasterizer_.calls[1].center_y);
  EXPECT_NE(first, layer->bitmap());
  const auto& sink_calls = window_.module()->SinkOf(layer->id())->calls;
  ASSERT_EQ(2u, sink_calls.size());
  // The second call is an update, so the new picture went into the existing channel.
  EXPECT_EQ("UpdateBitmap", sink_calls[1].op);
}

TEST_F(TextTest, EmptyTextRemovesThePictureUntilTheNextText) {
  TextElement* text = AddText(1032, 0, 0, 128, 36);
  text->SetText("");
  EXPECT_EQ(nullptr, text->layer()) << "nothing to remove yet";
  text->SetText("a");
  const int32_t id = text->layer()->id();
  text->SetText("");
  EXPECT_EQ(nullptr, window_.module()->SinkOf(id));
  // Empty text removes the sink and the bitmap but keeps the layer; the next text adds a channel
  // again, two adds in all.
  EXPECT_EQ(nullptr, text->layer()->bitmap());
  text->SetText("b");
  EXPECT_NE(nullptr, window_.module()->SinkOf(id));
  EXPECT_EQ(2u, window_.log.Ops("AddRenderBitmap").size());
}

TEST_F(TextTest, TextIsDrawnUpToItsFirstNul) {
  TextElement* text = AddText(1032, 0, 0, 128, 36);
  text->SetText(std::string("ab\0cd", 5));
  ASSERT_EQ(1u, rasterizer_.calls.size());
  EXPECT_EQ("ab", rasterizer_.calls[0].text);
  // The element keeps all five bytes; only the part before the NUL is drawn.
  EXPECT_EQ(5u, text->text().size());
}

TEST_F(TextTest, ScaleRedrawsAtTheElementsCurrentSize) {
  TextElement* fixed = AddText(1, 0, 0, 100, 20, /*fixed=*/true);
  TextElement* loose = AddText(2, 0, 100, 100, 20, /*fixed=*/false);
  fixed->SetText("fixed");
  loose->SetText("loose");
  rasterizer_.calls.clear();

  root_.Scale(2.f, 2.f);
  ASSERT_EQ(2u, rasterizer_.calls.size());
  // The fixed element is redrawn at its 100 x 20 size, while the loose one doubled to 200 x 40.
  EXPECT_EQ(100, rasterizer_.calls[0].width);
  EXPECT_EQ(20, rasterizer_.calls[0].height);
  EXPECT_EQ(200, rasterizer_.calls[1].width);
  EXPECT_EQ(40, rasterizer_.calls[1].height);
  // Each redraw goes into a fresh channel, sized by its first picture.
  EXPECT_EQ(4u, window_.log.Ops("AddRenderBitmap").size());
  EXPECT_EQ(2u, window_.log.Ops("DeleteRenderBitmap").size());

  // Scaling a text element that holds no text draws nothing.
  TextElement* empty = AddText(3, 0, 200, 10, 10);
  rasterizer_.calls.clear();
  empty->Scale(2.f, 2.f);
  EXPECT_TRUE(rasterizer_.calls.empty());
}

TEST_F(TextTest, HiddenTextStaysEmptyUntilDrawnAgain) {
  TextElement* text = AddText(1, 0, 0, 100, 20);
  text->SetText("x");
  text->Hide();
  EXPECT_EQ(nullptr, text->layer()->bitmap());
  text->Show();
  // Hide emptied the layer and Show brings no sink back; only drawing text again makes one.
  EXPECT_EQ(nullptr, text->layer()->sink());
  text->SetText("y");
  EXPECT_NE(nullptr, text->layer()->sink());
}

TEST_F(TextTest, ZeroSizedTextOrNoRasteriserDrawsNothingAndLeaksNothing) {
  TextElement* collapsed = AddText(1, 0, 0, 0, 20);
  // Zero width means no rasterizer call and no layer.
  collapsed->SetText("x");
  EXPECT_TRUE(rasterizer_.calls.empty());
  EXPECT_EQ(nullptr, collapsed->layer());

  window_.SetTextRasterizer(nullptr);
  TextElement* blank = AddText(2, 0, 0, 10, 10);
  blank->SetText("x");
  ASSERT_NE(nullptr, blank->layer());
  ASSERT_NE(nullptr, blank->layer()->bitmap()) << "a blank picture is handed on all the same";
  // Without a rasterizer the bitmap keeps its zero pixels.
  EXPECT_EQ(0u, blank->layer()->bitmap()->pixels[0]);
}

TEST_F(TextTest, LockedTextLetsTheMouseThrough) {
  AddButton(20, 0, 0, 100, 50);
  // Created after the button, this text lies in front of it yet passes the click to the button
  // beneath.
  TextElement* caption = AddText(1700, 0, 0, 100, 50);  // drawn in front of the button
  caption->SetText("call");
  root_.DispatchLButtonUp(0, MousePointParam(10, 10));
  EXPECT_EQ((std::vector<std::string>{"click 20 (10,10)"}), window_.notes);

  auto* open = new TextElement(1701, false);
  open->Create(&root_, 0, 0, 100, 50, true);
  open->SetText("open");
  window_.notes.clear();
  root_.DispatchLButtonUp(0, MousePointParam(10, 10));
  EXPECT_EQ((std::vector<std::string>{"click 1701 (10,10)"}), window_.notes);
}

TEST_F(KindsTest, AStreamLayerRefusesPictures) {
  // A video element: its layer is a stream.
  class StreamElement : public RenderElement {
   public:
    explicit StreamElement(uint16_t id) : RenderElement(id) {}
    void Attach() {
      // The layer is built by hand from the registry and given a stream, so this element's layer
      // holds no bitmap.
      RenderLayer* layer = LayerRegistry::Instance()->CreateLayer(kZOrderMainVideo);
      layer->AttachStream(kZOrderMainVideo, 0.f, 0.f, 1.f, 1.f);
      SetLayer(layer);
    }
  };
  auto* video = new StreamElement(1001);
  video->Create(&root_, 0, 0, 640, 360, true);
  video->Attach();
  Vxwebrtc::VideoRenderSink* sink = video->layer()->sink();
  ASSERT_NE(nullptr, sink);

  CountedBitmap::live = 0;
  // The stream layer refuses the bitmap and frees it: the live count is back to 0.
  EXPECT_FALSE(video->SetLayerBitmap(new CountedBitmap(2, 2), 10, 0.f, 0.f, 1.f, 1.f, true));
  EXPECT_EQ(0, CountedBitmap::live);
  video->SetBackground(&normal_);
  EXPECT_FALSE(video->SetLayerBitmap(nullptr, 0, 0.f, 0.f, 0.f, 0.f, true));
  // Neither a background, a null bitmap nor a resize replaces the stream's sink or adds or deletes
  // a bitmap channel.
  video->ResizeLayerSurface(10, 10);
  EXPECT_EQ(sink, video->layer()->sink());
  EXPECT_EQ(nullptr, video->layer()->bitmap());
  EXPECT_TRUE(window_.log.Ops("DeleteRenderBitmap").empty());
  EXPECT_TRUE(window_.log.Ops("AddRenderBitmap").empty());

  video->Hide();
  video->Show();
  // The incoming stream is added twice in all, the second time on Show, and the last StartRender
  // returned 0.
  EXPECT_EQ(2u, window_.log.Ops("AddIncomingRenderStream").size());
  EXPECT_EQ(0, window_.log.Ops("StartRender").back().result);
}

TEST_F(KindsTest, ChangingWhoOwnsAPictureStartsTheChannelOver) {
  auto* image = new ImageElement(5);
  image->Create(&root_, 0, 0, 64, 36, true);
  image->SetImage(&normal_, kZOrderImage, 0, 0, 64, 36);
  const int32_t id = image->layer()->id();

  // An owned picture given to a layer of borrowed ones is kept by the layer and freed later.
  CountedBitmap::live = 0;
  // The owned bitmap turns the layer into one that owns its pictures and stays alive in it, one
  // live instance, under the same z-order.
  EXPECT_TRUE(image->SetLayerBitmap(new CountedBitmap(2, 2), 0, 0.f, 0.f, 0.f, 0.f, true));
  EXPECT_EQ(1, CountedBitmap::live);
  EXPECT_EQ(kLayerOwnedBitmap, image->layer()->kind());
  EXPECT_EQ(kZOrderImage, image->layer()->z_order());
  EXPECT_NE(nullptr, window_.module()->SinkOf(id));

  // A borrowed picture given to a layer that owns its pictures is never freed by it.
  image->SetImage(&hover_, kZOrderImage, 0, 0, 64, 36);
  EXPECT_EQ(0, CountedBitmap::live);
  EXPECT_EQ(kLayerBorrowedBitmap, image->layer()->kind());
  EXPECT_EQ(&hover_, image->layer()->bitmap());
  image->Hide();
  // Hiding leaves a borrowed picture in the layer.
  EXPECT_EQ(&hover_, image->layer()->bitmap());
}

}  // namespace
}  // namespace render_test
