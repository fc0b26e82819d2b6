/*
 * Tests the layer registry, and the layers it creates, against a fake render engine. The registry
 * hands out ids counting down from kFirstId, wraps after 1 without reusing a live id, and starts
 * over when it empties. Each layer holds a z-order, a fractional rectangle and a kind: video
 * stream, borrowed bitmap or owned bitmap. Attach calls add an engine channel only while an engine
 * runs, Detach and Reattach take it out and bring it back, and Configure and ReplaceBitmap change
 * it in place. Checks read the engine call log, each sink's calls and a live count of owned
 * bitmaps.
 */
#include "src/render/render_layer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "render/scene_fakes.h"

namespace render_test {
namespace {

// The id a fresh or emptied registry hands out first.
constexpr int32_t kTop = LayerRegistry::kFirstId;

TEST(LayerRegistryTest, IdsCountDownFromTheTopAndStartOverWhenEmpty) {
  LayerRegistry registry;
  RenderLayer* a = registry.CreateLayer(40);
  RenderLayer* b = registry.CreateLayer(40);
  RenderLayer* c = registry.CreateLayer(40);
  EXPECT_EQ(kTop, a->id());
  EXPECT_EQ(kTop - 1, b->id());
  EXPECT_EQ(kTop - 2, c->id());

  // Removing some keeps counting down.
  registry.RemoveLayer(b->id());
  // A freed id is not reused while other layers live: after kTop-2 comes kTop-3, even though
  // kTop-1 is free.
  EXPECT_EQ(kTop - 3, registry.CreateLayer(40)->id());

  // An unknown id changes nothing while layers remain...
  registry.RemoveLayer(12345);
  // After four creations the next id is kTop-4: the unknown id neither moved the count nor removed
  // a layer.
  EXPECT_EQ(kTop - 4, registry.next_id());
  EXPECT_EQ(3u, registry.size());

  // ...and removing the last one starts over.
  registry.RemoveLayer(kTop);
  registry.RemoveLayer(kTop - 2);
  registry.RemoveLayer(kTop - 3);
  EXPECT_EQ(0u, registry.size());
  EXPECT_EQ(kTop, registry.next_id());
  EXPECT_EQ(kTop, registry.CreateLayer(40)->id());
}

TEST(LayerRegistryTest, UnknownIdOnAnEmptyRegistryResetsTheCount) {
  LayerRegistry registry;
  // On an empty registry, an unknown id also resets the count, from 77 back to kTop.
  registry.SetNextIdForTesting(77);
  registry.RemoveLayer(5);
  EXPECT_EQ(kTop, registry.next_id());
}

TEST(LayerRegistryTest, WrapsAfterIdOneAndNeverReusesALiveId) {
  LayerRegistry registry;
  RenderLayer* first = registry.CreateLayer(40);  // 2147483647, stays live
  // Forces the count down to 2, so the wrap is reached within three creations.
  registry.SetNextIdForTesting(2);
  EXPECT_EQ(2, registry.CreateLayer(40)->id());
  EXPECT_EQ(1, registry.CreateLayer(40)->id());
  // 0 is never handed out; the top id is still live, so the next free one is taken.
  RenderLayer* wrapped = registry.CreateLayer(40);
  EXPECT_EQ(kTop - 1, wrapped->id());
  EXPECT_EQ(first, registry.Find(kTop));
  EXPECT_EQ(kTop, first->id());
  // Four layers are live: first, 2, 1 and the wrapped kTop-1.
  EXPECT_EQ(4u, registry.size());
}

TEST(LayerRegistryTest, CreateStoresTheZOrderUncheckedAndStartsDetached) {
  LayerRegistry registry;
  // CreateLayer keeps 0 and 150, values that Configure would refuse. A new layer has no sink, is
  // of stream kind and covers 0,0 to 1,1.
  EXPECT_EQ(0, registry.CreateLayer(0)->z_order());
  RenderLayer* layer = registry.CreateLayer(150);
  EXPECT_EQ(150, layer->z_order());
  EXPECT_EQ(nullptr, layer->sink());
  EXPECT_EQ(kLayerVideoStream, layer->kind());
  const Rect r = RectOf(layer);
  EXPECT_EQ(0.f, r.l);
  EXPECT_EQ(0.f, r.t);
  EXPECT_EQ(1.f, r.r);
  EXPECT_EQ(1.f, r.b);
}

TEST(LayerRegistryTest, ConfigureKeepsTheZOrderOutsideOneToHundred) {
  struct Case {
    LayerZOrder given;
    LayerZOrder stored;
  };
  // Only z-orders from 1 to 100 are stored; 0, 101 and -5 leave the creation value of 40.
  const Case cases[] = {{0, 40}, {101, 40}, {-5, 40}, {1, 1}, {100, 100}, {55, 55}};
  for (const Case& c : cases) {
    LayerRegistry registry;
    RenderLayer* layer = registry.CreateLayer(40);
    layer->Configure(c.given, 0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_EQ(c.stored, layer->z_order()) << "z " << c.given;
    EXPECT_EQ(0.3f, RectOf(layer).r) << "the rectangle changes whatever the z-order";
  }
}

// Layers attached to a running engine.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.StartRenderEngine();  // no scene: an engine alone
    ASSERT_NE(nullptr, module());
  }
  // Every LayerTest must end with the fake engine's misuse count at 0.
  void TearDown() override { EXPECT_EQ(0, window_.log.misuse); }

  RecordingModule* module() { return window_.module(); }
  std::vector<ModuleCall> Ops(const std::string& op) { return window_.log.Ops(op); }

  TestRenderWindow window_;
  // Declared after window_, so the layers are destroyed before the window and engine whose
  // channels they remove.
  LayerRegistry registry_;
};

TEST_F(LayerTest, AttachBitmapAddsAChannelAndFillsIt) {
  RenderBitmap picture(4, 4);
  RenderLayer* layer = registry_.CreateLayer(0);
  // A picture passed with the last argument false attaches as borrowed: one AddRenderBitmap with
  // the layer id, z 40 and the rectangle, then SetBitmap on the new sink. The creation z-order of
  // 0 is replaced by 40.
  layer->AttachBitmap(&picture, 40, 0.1f, 0.2f, 0.5f, 0.6f, false);
  ASSERT_NE(nullptr, layer->sink());
  EXPECT_EQ(kLayerBorrowedBitmap, layer->kind());
  EXPECT_EQ(&picture, layer->bitmap());
  const auto adds = Ops("AddRenderBitmap");
  ASSERT_EQ(1u, adds.size());
  EXPECT_EQ(static_cast<uint32_t>(layer->id()), adds[0].id);
  EXPECT_EQ(40u, adds[0].z);
  EXPECT_EQ(0.5f, adds[0].right);
  FakeSink* sink = module()->SinkOf(layer->id());
  ASSERT_EQ(1u, sink->calls.size());
  EXPECT_EQ("SetBitmap", sink->calls[0].op);
  EXPECT_EQ(&picture, sink->calls[0].bitmap);
}

TEST_F(LayerTest, AttachBitmapOnAnAttachedLayerChangesNothing) {
  RenderBitmap first(4, 4), second(4, 4);
  RenderLayer* layer = registry_.CreateLayer(40);
  layer->AttachBitmap(&first, 40, 0.f, 0.f, 0.5f, 0.5f, false);
  // Ignored as a whole: the picture, z-order and rectangle stay as the first call set them, and no
  // second channel is added.
  layer->AttachBitmap(&second, 60, 0.5f, 0.5f, 1.f, 1.f, false);
  EXPECT_EQ(&first, layer->bitmap());
  EXPECT_EQ(40, layer->z_order());
  EXPECT_EQ(0.5f, RectOf(layer).r);
  EXPECT_EQ(1u, Ops("AddRenderBitmap").size());
}

TEST_F(LayerTest, AttachBitmapWithoutBitmapStoresGeometryAndStaysDetached) {
  RenderLayer* layer = registry_.CreateLayer(40);
  // A null picture with the owned flag still records the kind, z-order and rectangle, but makes no
  // engine call.
  layer->AttachBitmap(nullptr, 70, 0.25f, 0.25f, 0.75f, 0.75f, true);
  EXPECT_EQ(nullptr, layer->sink());
  EXPECT_EQ(kLayerOwnedBitmap, layer->kind());
  EXPECT_EQ(70, layer->z_order());
  EXPECT_EQ(0.75f, RectOf(layer).b);
  EXPECT_TRUE(window_.log.calls.empty());
}

TEST_F(LayerTest, AttachStreamOnALayerHoldingABitmapChangesNothing) {
  RenderBitmap picture(4, 4);
  RenderLayer* layer = registry_.CreateLayer(40);
  layer->AttachBitmap(&picture, 40, 0.f, 0.f, 0.5f, 0.5f, false);
  // The bitmap layer keeps its kind and z-order, and no stream is added.
  layer->AttachStream(80, 0.f, 0.f, 1.f, 1.f);
  EXPECT_EQ(kLayerBorrowedBitmap, layer->kind());
  EXPECT_EQ(40, layer->z_order());
  EXPECT_TRUE(Ops("AddIncomingRenderStream").empty());
}

TEST_F(LayerTest, AttachStreamTwiceKeepsTheFirstStream) {
  RenderLayer* layer = registry_.CreateLayer(80);
  layer->AttachStream(80, 0.f, 0.f, 1.f, 1.f);
  Vxwebrtc::VideoRenderSink* sink = layer->sink();
  ASSERT_NE(nullptr, sink);
  // The second attach keeps the same sink and adds nothing; removing the layer then deletes its
  // stream channel.
  layer->AttachStream(80, 0.f, 0.f, 1.f, 1.f);
  EXPECT_EQ(sink, layer->sink());
  EXPECT_EQ(1u, Ops("AddIncomingRenderStream").size());
  registry_.RemoveLayer(layer->id());
  EXPECT_TRUE(module()->channels.empty()) << "the stream leaves with its layer";
}

TEST_F(LayerTest, BitmapOperationsOnAStreamLayerAreIgnored) {
  RenderLayer* layer = registry_.CreateLayer(80);
  layer->AttachStream(80, 0.f, 0.f, 1.f, 1.f);
  Vxwebrtc::VideoRenderSink* sink = layer->sink();
  const size_t calls = window_.log.calls.size();

  RenderBitmap picture(4, 4);
  // Neither a picture nor null reaches the sink or the engine on a stream layer.
  layer->ReplaceBitmap(&picture, nullptr);
  layer->ReplaceBitmap(nullptr, nullptr);
  EXPECT_EQ(sink, layer->sink()) << "a null picture must not take the stream out";
  EXPECT_EQ(nullptr, layer->bitmap());
  EXPECT_TRUE(module()->SinkOf(layer->id())->calls.empty());
  EXPECT_EQ(calls, window_.log.calls.size());

  // Detached, the layer still refuses to become a bitmap and comes back as a stream.
  layer->Detach();
  layer->AttachBitmap(&picture, 40, 0.f, 0.f, 0.5f, 0.5f, false);
  EXPECT_EQ(kLayerVideoStream, layer->kind());
  EXPECT_EQ(nullptr, layer->bitmap());
  // Reattach adds a second stream channel and no bitmap, and removal deletes a stream again.
  layer->Reattach();
  ASSERT_EQ(2u, Ops("AddIncomingRenderStream").size());
  EXPECT_TRUE(Ops("AddRenderBitmap").empty());
  registry_.RemoveLayer(layer->id());
  EXPECT_EQ(2u, Ops("DeleteIncomingRenderStream").size());
  EXPECT_TRUE(Ops("DeleteRenderBitmap").empty());
}

TEST_F(LayerTest, OwnedBitmapsAreNeverLost) {
  // The live count is shared by every test, so it is reset before counting.
  CountedBitmap::live = 0;
  // Refused by the module: the bitmap is not kept, so it is freed.
  module()->refuse_adds = true;
  RenderLayer* refused = registry_.CreateLayer(10);
  // The module refuses the add, so the owned picture is freed at once, and the layer stays
  // detached but of owned kind.
  refused->AttachBitmap(new CountedBitmap(4, 4), 10, 0.f, 0.f, 1.f, 1.f, true);
  EXPECT_EQ(0, CountedBitmap::live);
  EXPECT_EQ(nullptr, refused->sink());
  EXPECT_EQ(kLayerOwnedBitmap, refused->kind());
  module()->refuse_adds = false;

  // Attached: the layer keeps it, frees it when replaced, detached and destroyed.
  RenderLayer* layer = registry_.CreateLayer(10);
  layer->AttachBitmap(new CountedBitmap(4, 4), 10, 0.f, 0.f, 1.f, 1.f, true);
  EXPECT_EQ(1, CountedBitmap::live);
  auto* second = new CountedBitmap(4, 4);
  // Replacing an owned picture frees the old one: the count stays at 1, with second held.
  layer->ReplaceBitmap(second, nullptr);
  EXPECT_EQ(1, CountedBitmap::live);
  EXPECT_EQ(second, layer->bitmap());
  layer->ReplaceBitmap(second, nullptr);  // the same picture again is not freed under the sink
  EXPECT_EQ(1, CountedBitmap::live);
  EXPECT_EQ(second, layer->bitmap());

  // Detached, a replacement has no channel to go to: the old and the new one are freed.
  layer->Detach();
  EXPECT_EQ(0, CountedBitmap::live);
  layer->ReplaceBitmap(new CountedBitmap(4, 4), nullptr);
  EXPECT_EQ(0, CountedBitmap::live);
  EXPECT_EQ(nullptr, layer->bitmap());

  // Destroyed with its layer.
  RenderLayer* attached = registry_.CreateLayer(10);
  attached->AttachBitmap(new CountedBitmap(4, 4), 10, 0.f, 0.f, 1.f, 1.f, true);
  EXPECT_EQ(1, CountedBitmap::live);
  // Removing the layer from the registry frees the owned picture it held.
  registry_.RemoveLayer(attached->id());
  EXPECT_EQ(0, CountedBitmap::live);
}

TEST_F(LayerTest, ReplaceBitmapOnADetachedLayerForgetsTheOldPicture) {
  RenderBitmap old_picture(4, 4), new_picture(4, 4);
  RenderLayer* layer = registry_.CreateLayer(40);
  layer->AttachBitmap(&old_picture, 40, 0.f, 0.f, 1.f, 1.f, false);
  // Refusing adds from here shows that no re-attach happens. Replacing with null deletes the
  // bitmap channel, and a picture given afterwards is not kept on the detached layer.
  module()->refuse_adds = true;  // a later re-attach would fail
  layer->ReplaceBitmap(nullptr, nullptr);
  EXPECT_EQ(nullptr, layer->sink());
  EXPECT_EQ(1u, Ops("DeleteRenderBitmap").size());
  layer->ReplaceBitmap(&new_picture, nullptr);
  EXPECT_EQ(nullptr, layer->bitmap());
  EXPECT_EQ(nullptr, layer->sink());
}

TEST_F(LayerTest, HidingAndShowingKeepsBorrowedPicturesAndDropsOwnedOnes) {
  RenderBitmap borrowed(4, 4);
  RenderLayer* image = registry_.CreateLayer(40);
  image->AttachBitmap(&borrowed, 40, 0.1f, 0.1f, 0.2f, 0.2f, false);
  RenderLayer* text = registry_.CreateLayer(10);
  text->AttachBitmap(new RenderBitmap(4, 4), 10, 0.3f, 0.3f, 0.4f, 0.4f, true);

  // Detach deletes both channels. The borrowed picture is kept, but the owned one is dropped, so
  // Reattach brings back only the image layer, with its old rectangle and the same picture in a
  // new sink.
  image->Detach();
  text->Detach();
  EXPECT_EQ(2u, Ops("DeleteRenderBitmap").size());
  EXPECT_EQ(&borrowed, image->bitmap());
  EXPECT_EQ(nullptr, text->bitmap());

  image->Reattach();
  text->Reattach();
  const auto adds = Ops("AddRenderBitmap");
  ASSERT_EQ(3u, adds.size()) << "only the borrowed picture comes back";
  EXPECT_EQ(static_cast<uint32_t>(image->id()), adds[2].id);
  EXPECT_EQ(0.2f, adds[2].bottom);
  FakeSink* sink = module()->SinkOf(image->id());
  ASSERT_EQ(1u, sink->calls.size());
  EXPECT_EQ(&borrowed, sink->calls[0].bitmap);
  EXPECT_EQ(nullptr, text->sink());
}

TEST_F(LayerTest, DestructionDeletesTheEngineObjectByKind) {
  RenderBitmap borrowed(4, 4);
  RenderLayer* bitmap_layer = registry_.CreateLayer(40);
  bitmap_layer->AttachBitmap(&borrowed, 40, 0.f, 0.f, 1.f, 1.f, false);
  RenderLayer* stream_layer = registry_.CreateLayer(80);
  stream_layer->AttachStream(80, 0.f, 0.f, 1.f, 1.f);
  const int32_t bitmap_id = bitmap_layer->id();
  const int32_t stream_id = stream_layer->id();

  // Each kind leaves through its own delete call, carrying the layer id.
  registry_.RemoveLayer(bitmap_id);
  registry_.RemoveLayer(stream_id);
  ASSERT_EQ(1u, Ops("DeleteRenderBitmap").size());
  EXPECT_EQ(static_cast<uint32_t>(bitmap_id), Ops("DeleteRenderBitmap")[0].id);
  ASSERT_EQ(1u, Ops("DeleteIncomingRenderStream").size());
  EXPECT_EQ(static_cast<uint32_t>(stream_id), Ops("DeleteIncomingRenderStream")[0].id);
  EXPECT_TRUE(module()->channels.empty());
}

TEST_F(LayerTest, NonFiniteRectanglesAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  RenderLayer* layer = registry_.CreateLayer(40);
  // Only this finite configure is applied and sent. A NaN or an infinity on any side leaves z 50
  // and right 0.2.
  layer->Configure(50, 0.1f, 0.1f, 0.2f, 0.2f);
  layer->Configure(60, nan, 0.f, 1.f, 1.f);
  layer->Configure(60, 0.f, 0.f, inf, 1.f);
  EXPECT_EQ(50, layer->z_order());
  EXPECT_EQ(0.2f, RectOf(layer).r);
  EXPECT_EQ(1u, Ops("ConfigureRenderer").size());

  CountedBitmap::live = 0;
  // A non-finite rectangle in an attach adds no channel, and the owned picture passed with it is
  // still freed.
  layer->AttachBitmap(new CountedBitmap(2, 2), 40, 0.f, nan, 1.f, 1.f, true);
  EXPECT_EQ(0, CountedBitmap::live);
  EXPECT_TRUE(Ops("AddRenderBitmap").empty());
  layer->AttachStream(80, inf, 0.f, 1.f, 1.f);
  EXPECT_TRUE(Ops("AddIncomingRenderStream").empty());
}

TEST_F(LayerTest, VideoThreadsReadTheSinkWhileTheLayerComesAndGoes) {
  RenderLayer* layer = registry_.CreateLayer(80);
  layer->AttachStream(80, 0.f, 0.f, 1.f, 1.f);
  std::atomic<bool> done{false};
  // The video thread keeps reading the sink while the main thread detaches, reattaches and
  // configures. Once the loop ends, the layer must hold a sink.
  std::thread video([&] {
    // What a frame delivery does first: read the sink under the layer lock.
    while (!done.load()) layer->sink();
  });
  for (int i = 0; i < 2000; ++i) {
    layer->Detach();
    layer->Reattach();
    // A z-order of 0 is out of range, so each pass changes only the rectangle.
    layer->Configure(0, 0.f, 0.f, 0.5f, 0.5f);
  }
  done = true;
  video.join();
  EXPECT_NE(nullptr, layer->sink());
}

TEST(LayerWithoutEngineTest, StoresSettingsAndAttachesWhenTheEngineComes) {
  TestRenderWindow window;  // current, but no engine yet
  LayerRegistry registry;
  RenderLayer* layer = registry.CreateLayer(80);
  // With no engine, the attach only records its settings and leaves the sink null. The later
  // Configure, Detach and ReplaceBitmap run without an engine as well.
  layer->AttachStream(50, 0.f, 0.5f, 0.5f, 1.f);
  EXPECT_EQ(nullptr, layer->sink());
  layer->Configure(60, 0.5f, 0.5f, 1.f, 1.f);
  EXPECT_EQ(60, layer->z_order());
  layer->Detach();
  layer->ReplaceBitmap(nullptr, nullptr);  // ignored on a stream layer

  // An owned picture given while no engine runs is freed, not leaked.
  CountedBitmap::live = 0;
  RenderLayer* text = registry.CreateLayer(10);
  text->AttachBitmap(new CountedBitmap(4, 4), 10, 0.f, 0.f, 1.f, 1.f, true);
  EXPECT_EQ(0, CountedBitmap::live);
  EXPECT_EQ(nullptr, text->bitmap());

  // Once the engine starts, Reattach adds the stream with the last configured values: z 60 and
  // left 0.5, not the 50 given at attach.
  window.StartRenderEngine();
  layer->Reattach();
  const auto adds = window.log.Ops("AddIncomingRenderStream");
  ASSERT_EQ(1u, adds.size());
  EXPECT_EQ(60u, adds[0].z);
  EXPECT_EQ(0.5f, adds[0].left);
  EXPECT_NE(nullptr, layer->sink());
}

}  // namespace
}  // namespace render_test
