// The render window's services for the scene, and the engine it owns.
//
// Exactly one render window is current in the process. Layers and elements never hold the window
// or the video render module: they reach the engine, the scene size and the element notifications
// through CurrentRenderWindow(). The forwarders answer as if refused while no engine runs, so the
// scene can be built, changed and kept across engine restarts without one.
//
// All of it runs on the user-interface thread; Init and the destructor run on the main thread
// before that thread starts and after it has ended.
#pragma once

#include <cstdint>
#include <memory>

#include "src/render/render_bitmap.h"
#include "src/render/video_render_module.h"

class RenderElement;

// A point in element-local pixels.
struct ElementPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const ElementPoint&) const = default;
};

class RenderWindow {
 public:
  static constexpr int kDefaultSceneWidth = 640;
  static constexpr int kDefaultSceneHeight = 360;

  RenderWindow();
  // Clears the current render window, whichever window it is.
  virtual ~RenderWindow();
  RenderWindow(const RenderWindow&) = delete;
  RenderWindow& operator=(const RenderWindow&) = delete;

  // Makes this window the current render window.
  virtual bool Init();

  // The size that all fractions of the scene are measured against: the root's size when a root
  // exists, else the stored scene size.
  void GetSceneSize(int* width, int* height) const;

  // Forwarders to the engine; without one the adds answer null and the others -1.
  Vxwebrtc::VideoRenderSink* AddRenderBitmap(int32_t id, int32_t z_order, float left, float top,
                                             float right, float bottom);
  Vxwebrtc::VideoRenderSink* AddIncomingRenderStream(int32_t id, int32_t z_order, float left,
                                                     float top, float right, float bottom);
  int32_t DeleteRenderBitmap(int32_t id);
  int32_t DeleteIncomingRenderStream(int32_t id);
  int32_t StartRender(int32_t id);
  int32_t StopRender(int32_t id);
  // Also refused while the engine restarts, so that the scene is not moved against a module that
  // is being replaced.
  int32_t ConfigureRenderer(int32_t id, int32_t z_order, float left, float top, float right,
                            float bottom);

  // Element notifications; the base does nothing.
  virtual void OnElementClick(uint16_t /*id*/, const ElementPoint& /*point*/) {}
  virtual void OnElementDblClick(uint16_t /*id*/, const ElementPoint& /*point*/) {}
  virtual void OnElementRButtonDown(uint16_t /*id*/, const ElementPoint& /*point*/) {}
  virtual void OnElementMouseMove(uint16_t /*id*/, const ElementPoint& /*point*/) {}
  virtual void OnElementMouseLeave(uint16_t /*id*/) {}

  // Window mouse messages go to the scene root's dispatch; without a root they are ignored.
  virtual void OnLButtonDown(uintptr_t wparam, intptr_t lparam);
  virtual void OnLButtonUp(uintptr_t wparam, intptr_t lparam);
  virtual void OnLButtonDblClk(uintptr_t wparam, intptr_t lparam);
  virtual void OnRButtonDown(uintptr_t wparam, intptr_t lparam);
  virtual void OnMouseMove(uintptr_t wparam, intptr_t lparam);
  virtual void OnCaptureChanged(uintptr_t wparam, intptr_t lparam);

  // The scene a derived window builds when the engine starts; none in the base.
  virtual RenderElement* CreateScene() { return nullptr; }
  // The scene goes (its layers leave the engine), the engine stays.
  virtual bool DestroyScene();

  // Creates the engine and shows the scene, building it first when there is none. Refused while
  // an engine exists.
  void StartRenderEngine();
  // The scene goes, then the engine. Without a scene nothing happens.
  void CloseRenderEngine();
  // Replaces the engine by a fresh one, keeping the scene: every layer leaves the old module and
  // joins the new one with its id, rectangle and z-order.
  void RestartRenderEngine();

  RenderElement* root() const { return root_.get(); }
  bool has_engine() const { return engine_ != nullptr; }
  bool engine_restarting() const { return engine_restart_; }

  // The text rasteriser that text elements draw with; not owned. None: text is not drawn.
  void SetTextRasterizer(TextRasterizer* rasterizer) { text_rasterizer_ = rasterizer; }
  TextRasterizer* text_rasterizer() const { return text_rasterizer_; }

 protected:
  // Makes the engine for this window; null when none can be made.
  virtual std::unique_ptr<Vxwebrtc::VideoRenderModule> CreateRenderModule() { return nullptr; }

  void SetSceneSize(int width, int height) {
    scene_width_ = width;
    scene_height_ = height;
  }

 private:
  int scene_width_ = kDefaultSceneWidth;
  int scene_height_ = kDefaultSceneHeight;
  std::unique_ptr<RenderElement> root_;
  bool engine_restart_ = false;
  std::unique_ptr<Vxwebrtc::VideoRenderModule> engine_;
  TextRasterizer* text_rasterizer_ = nullptr;
};

// The current render window, or null.
RenderWindow* CurrentRenderWindow();
