/*
 * Tests of how a render window forwards calls to its engine, builds and closes its scene, and
 * routes mouse messages, all run against the recording module and test window from scene_fakes.h.
 * Each test makes a TestRenderWindow, whose constructor calls Init and so makes it the current
 * window. It may hand the window a root through PrepareScene, which CreateScene gives up when the
 * engine starts. The window's EngineLog is shared by every module it makes, and each call is
 * tagged with its module's serial, so a test can tell which module saw a call across a restart.
 */
#include "src/render/render_window.h"

#include <gtest/gtest.h>

#include <memory>

#include "render/scene_fakes.h"
#include "src/render/button_element.h"
#include "src/render/image_element.h"
#include "src/render/text_element.h"

namespace render_test {
namespace {

// Until StartRenderEngine runs there is no module, so every forwarder answers nullptr or -1
// instead of calling anything.
TEST(RenderWindowTest, ForwardersAnswerAsRefusedWithoutAnEngine) {
  TestRenderWindow window;
  EXPECT_EQ(&window, CurrentRenderWindow());
  EXPECT_FALSE(window.has_engine());
  EXPECT_EQ(nullptr, window.AddRenderBitmap(7, 40, 0, 0, 1, 1));
  EXPECT_EQ(nullptr, window.AddIncomingRenderStream(7, 40, 0, 0, 1, 1));
  const int32_t refused[] = {
      window.DeleteRenderBitmap(7),
      window.DeleteIncomingRenderStream(7),
      window.StartRender(7),
      window.StopRender(7),
      window.ConfigureRenderer(7, 40, 0, 0, 1, 1),
  };
  // The array holds all five int32_t forwarders, so one loop checks every refusal.
  for (int32_t r : refused) EXPECT_EQ(-1, r);
}

TEST(RenderWindowTest, ForwardersPassFullIdsToTheEngine) {
  TestRenderWindow window;
  window.StartRenderEngine();
  ASSERT_TRUE(window.has_engine());
  // Ids that share their low 16 bits are still two layers.
  EXPECT_NE(nullptr, window.AddRenderBitmap(0x7FFF0001, 40, 0, 0, 1, 1));
  // 0x7FFE0001 and 0x7FFF0001 share the low half 0x0001, but RecordingModule keys channels by the
  // whole uint32_t, so both adds succeed.
  EXPECT_NE(nullptr, window.AddIncomingRenderStream(0x7FFE0001, 80, 0, 0, 1, 1));
  // Add refuses an id already in channels and logs the call with result 0.
  EXPECT_EQ(nullptr, window.AddRenderBitmap(0x7FFF0001, 40, 0, 0, 1, 1)) << "a live id is refused";
  EXPECT_EQ(0, window.StartRender(0x7FFE0001));
  // Run succeeds only for a channel added as a stream, so the bitmap's id gets -1.
  EXPECT_EQ(-1, window.StartRender(0x7FFF0001)) << "a bitmap is not a stream";
  EXPECT_EQ(0, window.ConfigureRenderer(0x7FFF0001, 50, 0.5f, 0.5f, 1, 1));
  // ConfigureRenderer overwrote the bitmap's z of 40 with 50 under the same full id.
  EXPECT_EQ(50u, window.module()->channels.at(0x7FFF0001).z);
  EXPECT_EQ(0, window.StopRender(0x7FFE0001));
  EXPECT_EQ(0, window.DeleteIncomingRenderStream(0x7FFE0001));
  EXPECT_EQ(0, window.DeleteRenderBitmap(0x7FFF0001));
  // Delete bumps misuse when a stream is deleted as a bitmap or the other way round, so zero shows
  // each delete matched its add.
  EXPECT_EQ(0, window.log.misuse);
}

TEST(RenderWindowTest, WithoutACurrentWindowHandlersNotifyNobody) {
  TestRenderWindow window;
  RenderElement root(1000);
  root.Create(nullptr, 0, 0, 640, 360, true);
  auto* button = new ButtonElement(20);
  button->Create(&root, 0, 0, 100, 50, true);
  {
    // Init on this second window takes the current slot away from `window`.
    RenderWindow other;
    other.Init();
  }  // destroying a window clears the current one, whichever it was
  ASSERT_EQ(nullptr, CurrentRenderWindow());
  root.DispatchMouseMove(0, MousePointParam(10, 10));
  root.DispatchLButtonUp(0, MousePointParam(10, 10));
  // x = 700 lies outside the 640-wide root, which is the move that would leave the button.
  root.DispatchMouseMove(0, MousePointParam(700, 10));
  EXPECT_TRUE(window.notes.empty());
  // The hover id stays 0, since no element was ever hovered through a notified move.
  EXPECT_EQ(0, root.GetHoverId());
}

TEST(RenderWindowTest, SceneSizeIsTheRootsOnceThereIsOne) {
  TestRenderWindow window;
  int w = 0, h = 0;
  // Before any root exists, the window reports 640 x 360.
  window.GetSceneSize(&w, &h);
  EXPECT_EQ(640, w);
  EXPECT_EQ(360, h);

  auto root = std::make_unique<RenderElement>(1000);
  root->Create(nullptr, 0, 0, 1280, 720, true);
  window.PrepareScene(std::move(root));
  window.StartRenderEngine();
  // Once the engine has built the scene, the size comes from the 1280 x 720 root.
  window.GetSceneSize(&w, &h);
  EXPECT_EQ(1280, w);
  EXPECT_EQ(720, h);
}

TEST(RenderWindowTest, MouseMessagesReachTheRootOnlyOnceItExists) {
  TestRenderWindow window;
  // No root yet, so these messages reach nothing and leave no note.
  window.OnLButtonUp(0, MousePointParam(10, 10));
  window.OnMouseMove(0, MousePointParam(10, 10));
  EXPECT_TRUE(window.notes.empty());

  auto root = std::make_unique<RenderElement>(1000);
  root->Create(nullptr, 0, 0, 640, 360, true);
  window.PrepareScene(std::move(root));
  window.StartRenderEngine();
  window.OnLButtonDown(0, MousePointParam(10, 10));
  window.OnLButtonUp(0, MousePointParam(10, 10));
  window.OnLButtonDblClk(0, MousePointParam(10, 10));
  window.OnRButtonDown(0, MousePointParam(10, 10));
  window.OnMouseMove(0, MousePointParam(10, 10));
  window.OnCaptureChanged(0, 0);
  // Button down and capture change add no note; the up becomes the click, and each of the other
  // three messages adds one note with the root's id.
  EXPECT_EQ((std::vector<std::string>{"click 1000 (10,10)", "dblclick 1000 (10,10)",
                                      "rdown 1000 (10,10)", "move 1000 (10,10)"}),
            window.notes);
}

TEST(RenderWindowTest, EngineStartBuildsAndShowsTheSceneOnce) {
  TestRenderWindow window;
  window.StartRenderEngine();  // no scene to build: an engine alone
  ASSERT_TRUE(window.has_engine());
  EXPECT_EQ(nullptr, window.root());
  // This pointer is kept to show that the second start below leaves the same module in place.
  RecordingModule* first = window.module();

  window.StartRenderEngine();  // refused while an engine exists
  EXPECT_EQ(first, window.module());
  EXPECT_EQ(nullptr, window.root());
  window.CloseRenderEngine();  // an engine without a scene is closed as well
  EXPECT_FALSE(window.has_engine());
}

TEST(RenderWindowTest, CloseTakesTheSceneOutBeforeTheEngine) {
  TestRenderWindow window;
  // Static so the borrowed picture outlives every layer that shows it.
  static const RenderBitmap picture(2, 2);
  auto root = std::make_unique<RenderElement>(1000);
  root->Create(nullptr, 0, 0, 640, 360, true);
  auto* image = new ImageElement(1);
  image->Create(root.get(), 0, 0, 64, 36, true);
  image->SetImage(&picture, kZOrderImage, 0, 0, 64, 36);  // no engine yet: stays detached
  window.PrepareScene(std::move(root));

  window.StartRenderEngine();
  // A borrowed picture given before the engine ran was not recorded; the layer stays empty.
  EXPECT_TRUE(window.module()->channels.empty());
  // With the engine running, setting the picture again adds exactly one bitmap channel.
  image->SetImage(&picture, kZOrderImage, 0, 0, 64, 36);
  ASSERT_EQ(1u, window.module()->channels.size());

  window.CloseRenderEngine();
  EXPECT_FALSE(window.has_engine());
  EXPECT_EQ(nullptr, window.root());
  // Close deleted the image's single bitmap from the module and left no layer in the registry.
  EXPECT_EQ(1u, window.log.Ops("DeleteRenderBitmap").size());
  EXPECT_EQ(0u, LayerRegistry::Instance()->size());
}

// A scene with a borrowed picture, a text, a button and a video stream, placed, then carried across
// an engine restart (as a full-screen switch does).
TEST(RenderWindowTest, LayersSurviveAnEngineRestartWithTheirPlaceAndOrder) {
  TestRenderWindow window;
  RecordingRasterizer rasterizer;
  window.SetTextRasterizer(&rasterizer);
  // A local element that makes its own stream layer; StartRender is sent only while some window is
  // current.
  class VideoElement : public RenderElement {
   public:
    using RenderElement::RenderElement;
    void Attach() {
      RenderLayer* layer = LayerRegistry::Instance()->CreateLayer(kZOrderMainVideo);
      layer->AttachStream(kZOrderMainVideo, 0.f, 0.f, 1.f, 1.f);
      SetLayer(layer);
      if (RenderWindow* w = CurrentRenderWindow()) w->StartRender(layer->id());
    }
  };
  // Static because layers borrow these pictures, and they must still be alive after the restart.
  static const RenderBitmap panel_picture(2, 2), normal(2, 2), hover(2, 2), pressed(2, 2);
  auto* root = new RenderElement(1000);
  root->Create(nullptr, 0, 0, 640, 360, true);
  window.PrepareScene(std::unique_ptr<RenderElement>(root));
  window.StartRenderEngine();

  auto* video = new VideoElement(1001);
  video->Create(root, 0, 0, 640, 360, true);
  video->Attach();
  auto* panel = new PanelElement(1100);
  panel->Create(root, 0, 0, 10, 10, true);
  panel->SetBackground(&panel_picture);
  panel->SetRelativeRect(0.25f, 0.5f, 0.75f, 1.f, 0);
  auto* button = new ButtonElement(1101);
  button->Create(panel, 10, 10, 64, 36, true);
  button->SetImages(&normal, &hover, &pressed, nullptr);
  auto* text = new TextElement(1106, true);
  text->Create(panel, 0, 0, 160, 20, true);
  text->SetText("robot");

  // A snapshot of each layer's id, z-order and rectangle, taken before the restart, to compare
  // with the new module's channels.
  struct Placed {
    const RenderElement* element;
    uint32_t id;
    uint32_t z;
    float l, t, r, b;
  };
  std::vector<Placed> before;
  for (const RenderElement* e :
       {static_cast<RenderElement*>(video), static_cast<RenderElement*>(panel),
        static_cast<RenderElement*>(button)}) {
    float l, t, r, b;
    e->GetLayerRect(&l, &t, &r, &b);
    before.push_back({e, static_cast<uint32_t>(e->layer()->id()),
                      static_cast<uint32_t>(e->layer()->z_order()), l, t, r, b});
  }
  // Clearing the calls leaves only those made by the restart for the checks below.
  window.log.calls.clear();

  window.RestartRenderEngine();
  RecordingModule* fresh = window.module();
  ASSERT_NE(nullptr, fresh);
  EXPECT_FALSE(window.engine_restarting());
  // CreateRenderModule calls ConfigureRenderer while engine_restarting is true; a single -1 means
  // it was asked once, mid-restart, and refused.
  EXPECT_EQ((std::vector<int32_t>{-1}), window.configure_during_restart)
      << "nothing moves against a module that is being replaced";

  // The old module saw every layer leave; the new one got each back under the same id, with the
  // same rectangle and z-order, and the stream started again.
  for (const ModuleCall& c : window.log.calls) {
    // rfind(prefix, 0) == 0 is a prefix test: serial 1 is the first module, serial 2 the one the
    // restart made.
    if (c.op.rfind("Delete", 0) == 0) {
      EXPECT_EQ(1, c.module) << c.op;
    } else if (c.op.rfind("Add", 0) == 0) {
      EXPECT_EQ(2, c.module) << c.op;
    }
  }
  EXPECT_EQ(0, window.log.misuse);
  for (const Placed& p : before) {
    auto it = fresh->channels.find(p.id);
    ASSERT_NE(fresh->channels.end(), it) << p.element->id();
    EXPECT_EQ(p.z, it->second.z) << p.element->id();
    EXPECT_EQ(p.l, it->second.left);
    EXPECT_EQ(p.t, it->second.top);
    EXPECT_EQ(p.r, it->second.right);
    EXPECT_EQ(p.b, it->second.bottom);
  }
  // before[0] is the video, so its stream must be running again on the fresh module.
  EXPECT_TRUE(fresh->channels.at(before[0].id).started);
  // The first sink call on each new layer carries the panel's background and the button's normal
  // picture.
  EXPECT_EQ(&panel_picture, fresh->SinkOf(before[1].id)->calls.at(0).bitmap);
  EXPECT_EQ(&normal, fresh->SinkOf(before[2].id)->calls.at(0).bitmap);
  // The text's own picture went with the old module; it shows again when next drawn.
  EXPECT_EQ(nullptr, fresh->SinkOf(text->layer()->id()));
  // Drawing the text again creates its sink on the fresh module.
  text->SetText("robot");
  EXPECT_NE(nullptr, fresh->SinkOf(text->layer()->id()));

  // Without a scene or an engine there is nothing to restart.
  window.CloseRenderEngine();
  window.RestartRenderEngine();
  EXPECT_FALSE(window.has_engine());
}

TEST(RenderWindowTest, ASceneBuiltWithoutAnEngineStaysDetachedAndGoesWithDestroyScene) {
  TestRenderWindow window;
  // CreateRenderModule will now return nullptr, so starting the engine builds the scene without a
  // module.
  window.set_make_engine(false);
  static const RenderBitmap picture(2, 2);
  auto* root = new RenderElement(1000);
  root->Create(nullptr, 0, 0, 640, 360, true);
  auto* image = new ImageElement(1);
  image->Create(root, 0, 0, 64, 36, true);
  image->SetImage(&picture, kZOrderImage, 0, 0, 64, 36);
  window.PrepareScene(std::unique_ptr<RenderElement>(root));

  window.StartRenderEngine();  // the factory made nothing
  EXPECT_FALSE(window.has_engine());
  ASSERT_EQ(root, window.root());
  // A layer made while there is no module has no sink.
  EXPECT_EQ(nullptr, image->layer()->sink());
  EXPECT_EQ(1u, LayerRegistry::Instance()->size());
  // DestroyScene reports true and deletes the root, which takes the image's layer out of the
  // registry.
  EXPECT_TRUE(window.DestroyScene());
  EXPECT_EQ(nullptr, window.root());
  EXPECT_EQ(0u, LayerRegistry::Instance()->size());
}

}  // namespace
}  // namespace render_test
