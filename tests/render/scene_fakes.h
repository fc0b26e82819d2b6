// Test doubles for the render scene: a video render module that records every call and keeps the
// live streams and bitmaps by their full ids, a render window that builds such modules and records
// the element notifications, a text rasteriser that records what it is asked to draw, and bitmaps
// that count themselves so tests see what was freed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/render/render_element.h"
#include "src/render/render_window.h"
#include "src/render/video_render_module.h"

namespace render_test {

// A rectangle in fractions of the scene.
struct Rect {
  float l, t, r, b;
};

inline Rect RectOf(const RenderLayer* layer) {
  Rect r{};
  layer->GetRect(&r.l, &r.t, &r.r, &r.b);
  return r;
}

inline Rect LayerRect(const RenderElement* e) {
  Rect r{};
  e->GetLayerRect(&r.l, &r.t, &r.r, &r.b);
  return r;
}

// A bitmap that knows how many of its kind are alive.
struct CountedBitmap : RenderBitmap {
  CountedBitmap(int w, int h) : RenderBitmap(w, h) { ++live; }
  ~CountedBitmap() override { --live; }
  static inline int live = 0;
};

struct SinkCall {
  std::string op;  // "SetBitmap", "UpdateBitmap", "FrameSizeChange"
  const RenderBitmap* bitmap = nullptr;
  int width = 0;
  int height = 0;
};

class FakeSink : public Vxwebrtc::VideoRenderSink {
 public:
  int32_t RenderFrame(uint32_t, webrtc::I420VideoFrame&) override { return 0; }
  int32_t SetBitmap(const RenderBitmap* bitmap, const Vxwebrtc::ColorKey*) override {
    calls.push_back({"SetBitmap", bitmap});
    return 0;
  }
  int32_t UpdateBitmap(const RenderBitmap* bitmap, const Vxwebrtc::ColorKey*) override {
    calls.push_back({"UpdateBitmap", bitmap});
    return 0;
  }
  int32_t FrameSizeChange(int width, int height, int) override {
    calls.push_back({"FrameSizeChange", nullptr, width, height});
    return 0;
  }
  std::vector<SinkCall> calls;
};

// What a module holds for one live id.
struct Channel {
  bool stream = false;
  bool started = false;
  uint32_t z = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
  std::unique_ptr<FakeSink> sink;
};

struct ModuleCall {
  int module = 0;  // serial of the module that saw the call
  std::string op;
  uint32_t id = 0;
  uint32_t z = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
  int32_t result = 0;  // 1 for an add that returned a sink, 0 for a refused add
};

// Shared by every module a window makes, so that a test sees calls across engine restarts.
struct EngineLog {
  std::vector<ModuleCall> calls;
  // Calls that the real module would have applied to the wrong object: a stream deleted as a
  // bitmap or the other way round.
  int misuse = 0;
  std::vector<ModuleCall> Ops(const std::string& op) const {
    std::vector<ModuleCall> out;
    for (const auto& c : calls) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }
};

class RecordingModule : public Vxwebrtc::VideoRenderModule {
 public:
  RecordingModule(EngineLog* log, int serial) : log_(log), serial_(serial) {}

  Vxwebrtc::VideoRenderSink* AddIncomingRenderStream(uint32_t id, uint32_t z, float l, float t,
                                                     float r, float b) override {
    return Add("AddIncomingRenderStream", true, id, z, l, t, r, b);
  }
  Vxwebrtc::VideoRenderSink* AddRenderBitmap(uint32_t id, uint32_t z, float l, float t, float r,
                                             float b) override {
    return Add("AddRenderBitmap", false, id, z, l, t, r, b);
  }
  int32_t DeleteRenderBitmap(uint32_t id) override {
    return Delete("DeleteRenderBitmap", false, id);
  }
  int32_t DeleteIncomingRenderStream(uint32_t id) override {
    return Delete("DeleteIncomingRenderStream", true, id);
  }
  int32_t StartRender(uint32_t id) override { return Run("StartRender", id, true); }
  int32_t StopRender(uint32_t id) override { return Run("StopRender", id, false); }
  int32_t ConfigureRenderer(uint32_t id, uint32_t z, float l, float t, float r, float b) override {
    auto it = channels.find(id);
    const int32_t result = it == channels.end() ? -1 : 0;
    if (it != channels.end()) {
      it->second.z = z;
      it->second.left = l;
      it->second.top = t;
      it->second.right = r;
      it->second.bottom = b;
    }
    log_->calls.push_back({serial_, "ConfigureRenderer", id, z, l, t, r, b, result});
    return result;
  }

  FakeSink* SinkOf(uint32_t id) {
    auto it = channels.find(id);
    return it == channels.end() ? nullptr : it->second.sink.get();
  }

  std::map<uint32_t, Channel> channels;  // keyed by the full id
  bool refuse_adds = false;

 private:
  Vxwebrtc::VideoRenderSink* Add(const char* op, bool stream, uint32_t id, uint32_t z, float l,
                                 float t, float r, float b) {
    const bool refused = refuse_adds || channels.count(id) != 0;
    log_->calls.push_back({serial_, op, id, z, l, t, r, b, refused ? 0 : 1});
    if (refused) return nullptr;
    Channel& c = channels[id];
    c.stream = stream;
    c.z = z;
    c.left = l;
    c.top = t;
    c.right = r;
    c.bottom = b;
    c.sink = std::make_unique<FakeSink>();
    return c.sink.get();
  }
  int32_t Delete(const char* op, bool stream, uint32_t id) {
    auto it = channels.find(id);
    const int32_t result = it == channels.end() ? -1 : 0;
    log_->calls.push_back({serial_, op, id, 0, 0, 0, 0, 0, result});
    if (it == channels.end()) return -1;
    if (it->second.stream != stream) ++log_->misuse;
    channels.erase(it);
    return 0;
  }
  int32_t Run(const char* op, uint32_t id, bool start) {
    auto it = channels.find(id);
    const bool ok = it != channels.end() && it->second.stream;
    log_->calls.push_back({serial_, op, id, 0, 0, 0, 0, 0, ok ? 0 : -1});
    if (!ok) return -1;
    it->second.started = start;
    return 0;
  }

  EngineLog* log_;
  int serial_;
};

// A render window whose engine is a RecordingModule and whose notifications are recorded as text,
// e.g. "click 7 (3,4)", "move 7 (3,4)", "leave 7".
class TestRenderWindow : public RenderWindow {
 public:
  TestRenderWindow() { Init(); }

  void OnElementClick(uint16_t id, const ElementPoint& p) override { Note("click", id, &p); }
  void OnElementDblClick(uint16_t id, const ElementPoint& p) override { Note("dblclick", id, &p); }
  void OnElementRButtonDown(uint16_t id, const ElementPoint& p) override { Note("rdown", id, &p); }
  void OnElementMouseMove(uint16_t id, const ElementPoint& p) override { Note("move", id, &p); }
  void OnElementMouseLeave(uint16_t id) override { Note("leave", id, nullptr); }

  RenderElement* CreateScene() override { return scene_.release(); }

  // The scene the next engine start builds (the window takes it over).
  void PrepareScene(std::unique_ptr<RenderElement> root) { scene_ = std::move(root); }
  RecordingModule* module() const { return module_; }
  void set_make_engine(bool make) { make_engine_ = make; }
  using RenderWindow::SetSceneSize;

  EngineLog log;
  std::vector<std::string> notes;
  // What ConfigureRenderer answered when asked while a new module was being made.
  std::vector<int32_t> configure_during_restart;

 protected:
  std::unique_ptr<Vxwebrtc::VideoRenderModule> CreateRenderModule() override {
    if (engine_restarting())
      configure_during_restart.push_back(ConfigureRenderer(1, 1, 0, 0, 1, 1));
    if (!make_engine_) {
      module_ = nullptr;
      return nullptr;
    }
    auto module = std::make_unique<RecordingModule>(&log, ++serial_);
    module_ = module.get();
    return module;
  }

 private:
  void Note(const char* what, uint16_t id, const ElementPoint* p) {
    std::string s = std::string(what) + " " + std::to_string(id);
    if (p) s += " (" + std::to_string(p->x) + "," + std::to_string(p->y) + ")";
    notes.push_back(s);
  }

  std::unique_ptr<RenderElement> scene_;
  RecordingModule* module_ = nullptr;
  bool make_engine_ = true;
  int serial_ = 0;
};

struct TextCall {
  std::string text;
  TextStyle style;
  int x = 0;
  int center_y = 0;
  int width = 0;
  int height = 0;
};

class RecordingRasterizer : public TextRasterizer {
 public:
  void DrawTextLine(RenderBitmap& target, std::string_view text, const TextStyle& style, int x,
                    int center_y) override {
    calls.push_back({std::string(text), style, x, center_y, target.width, target.height});
    // Marks the line's centre so that a test can tell a drawn bitmap from a blank one.
    if (center_y >= 0 && center_y < target.height && x >= 0 && x < target.width) {
      target.pixels[static_cast<size_t>(center_y) * target.width + x] = style.argb;
    }
  }
  std::vector<TextCall> calls;
};

}  // namespace render_test
