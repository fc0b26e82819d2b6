// Cost of the scene's per-message work: every mouse move hit-tests the whole tree, and every window
// resize scales it. The scene is shaped like a session scene: a root, a few panels with buttons and
// texts, and full-window videos underneath.
#include <benchmark/benchmark.h>

#include <memory>

#include "src/render/button_element.h"
#include "src/render/image_element.h"
#include "src/render/render_element.h"
#include "src/render/render_window.h"

namespace {

class Scene {
 public:
  explicit Scene(int panels) {
    window_.Init();
    root_.Create(nullptr, 0, 0, 1280, 720, true);
    for (int p = 0; p < panels; ++p) {
      auto* panel = new PanelElement(static_cast<uint16_t>(1100 + p * 10));
      panel->Create(&root_, (p % 4) * 320, (p / 4) * 120, 320, 120, true);
      panel->SetImage(&picture_, 60, 0, 0, 320, 120);
      for (int b = 0; b < 8; ++b) {
        auto* button = new ButtonElement(static_cast<uint16_t>(1100 + p * 10 + b + 1));
        button->Create(panel, b * 40, 40, 36, 36, true);
        button->SetImages(&picture_, &picture_, &picture_, nullptr);
      }
    }
  }
  RenderElement& root() { return root_; }

 private:
  RenderWindow window_;
  RenderBitmap picture_{2, 2};
  RenderElement root_{1000};
};

void BM_MouseMoveAcrossScene(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  int x = 0;
  for (auto _ : state) {
    x = (x + 7) % 1280;
    scene.root().DispatchMouseMove(0, MousePointParam(x, (x * 3) % 720));
  }
}
BENCHMARK(BM_MouseMoveAcrossScene)->Arg(4)->Arg(16);

void BM_ScaleScene(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  for (auto _ : state) scene.root().Scale(1.0f, 1.0f);
}
BENCHMARK(BM_ScaleScene)->Arg(4)->Arg(16);

}  // namespace
