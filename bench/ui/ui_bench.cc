// Costs that the robot list and the message link pay on the user-interface thread: building and
// laying out rows from skin XML, hit testing, and messages crossing from another thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ui/builder.h"
#include "platform/ui/color_key_shape.h"
#include "platform/ui/headless.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/window.h"
#include "rtc/base/cpufeatures.h"
#include "src/windows/windowbase.h"

namespace {

constexpr const char* kRow = R"(
<HorizontalLayout height="180" childpadding="20">
  <VerticalLayoutEx name="ItemPlate1" width="360" inset="10,10,10,10">
    <HorizontalLayout height="38"><Label name="nameLab1" text="机器人"/></HorizontalLayout>
    <HorizontalLayout height="10"><Label name="nameLab2"/></HorizontalLayout>
    <Button name="connectBtn" float="true" pos="130,50,230,150"/>
    <Label name="statusLab"/>
  </VerticalLayoutEx>
  <VerticalLayoutEx name="ItemPlate2" width="360"><Label name="nameLab1"/></VerticalLayoutEx>
  <VerticalLayoutEx name="ItemPlate3" width="360"><Label name="nameLab1"/></VerticalLayoutEx>
</HorizontalLayout>)";

struct Callback : ui::IDialogBuilderCallback {
  ui::Control* CreateControl(std::string_view name) override { return CreateCustomControl(name); }
};

void BM_BuildAndLayOutRobotRows(benchmark::State& state) {
  Callback callback;
  for (auto _ : state) {
    ui::VerticalLayout list;
    for (int r = 0; r < state.range(0); ++r) {
      ui::DialogBuilder builder;
      builder.CreateFromString(kRow, &callback, nullptr, &list);
    }
    list.Layout({0, 0, 1280, 720});
    benchmark::DoNotOptimize(list.FindControlAt({640, 100}));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildAndLayOutRobotRows)->Arg(1)->Arg(10)->Arg(40);

class Sink : public ui::Window {
 public:
  std::string_view GetWindowClassName() const override { return "Sink"; }
  ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM w, ui::LPARAM l) override {
    if (msg == ui::WM_APP + 1) ++count;
    return ui::Window::HandleMessage(msg, w, l);
  }
  int64_t count = 0;
};

void BM_PostedMessagesFromAnotherThread(benchmark::State& state) {
  ui::Dispatcher dispatcher(std::make_unique<ui::HeadlessBackend>());
  Sink sink;
  ui::WindowHandle h = sink.Create(0, "sink", ui::WS_POPUP, 0);
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int64_t target = sink.count + n;
    std::thread poster([h, n] {
      for (int i = 0; i < n; ++i) ui::PostMessage(h, ui::WM_APP + 1, static_cast<ui::WPARAM>(i));
    });
    while (sink.count < target) dispatcher.RunOnce(10);
    poster.join();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PostedMessagesFromAnotherThread)->Arg(1000)->UseRealTime();

// The shape a colour key cuts, over a 1280 x 720 picture such as the main window shows in a session:
// "keyless" (a video scene: the common case, one look at each pixel), "keyed" (a key pixel in the
// top-left corner, so that every row's spans are worked out: what every picture cost before the
// keyless look); "sse2": 1 scans with SSE2 only, 0 with AVX2 where there is.
void BM_ColorKeyShape(benchmark::State& state) {
  rtc::AllowAvx2ForTesting(state.range(1) == 0);
  constexpr uint32_t kKey = 0x7ACCC8;
  std::vector<uint32_t> pixels(1280 * 720);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = 0xFF000000u | ((static_cast<uint32_t>(i) * 2654435761u) >> 8);
    if ((pixels[i] & 0xFFFFFFu) == kKey) pixels[i] ^= 1;
  }
  if (state.range(0)) pixels[0] = kKey;
  bool keyed = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ui::OpaqueRects(pixels.data(), 1280, 720, 1280, kKey, &keyed));
  }
  state.SetItemsProcessed(state.iterations());
  rtc::AllowAvx2ForTesting(true);
}
BENCHMARK(BM_ColorKeyShape)->ArgNames({"keyed", "sse2"})->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace
