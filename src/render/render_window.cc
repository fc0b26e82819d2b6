#include "src/render/render_window.h"

#include "rtc/base/logging.h"
#include "src/render/render_element.h"

namespace {

// Written by Init and the destructor on the main thread before and after the user-interface thread
// runs; read by the scene on the user-interface thread.
RenderWindow* g_current_render_window = nullptr;

}  // namespace

RenderWindow* CurrentRenderWindow() {
  return g_current_render_window;
}

RenderWindow::RenderWindow() = default;

RenderWindow::~RenderWindow() {
  // Cleared first: the scene torn down with the members below must not call into a window that is
  // going away.
  g_current_render_window = nullptr;
}

bool RenderWindow::Init() {
  g_current_render_window = this;
  return true;
}

void RenderWindow::GetSceneSize(int* width, int* height) const {
  if (root_) {
    root_->GetSize(width, height);
  } else {
    *width = scene_width_;
    *height = scene_height_;
  }
}

Vxwebrtc::VideoRenderSink* RenderWindow::AddRenderBitmap(int32_t id, int32_t z_order, float left,
                                                         float top, float right, float bottom) {
  if (!engine_) return nullptr;
  return engine_->AddRenderBitmap(static_cast<uint32_t>(id), static_cast<uint32_t>(z_order), left,
                                  top, right, bottom);
}

Vxwebrtc::VideoRenderSink* RenderWindow::AddIncomingRenderStream(int32_t id, int32_t z_order,
                                                                 float left, float top, float right,
                                                                 float bottom) {
  if (!engine_) return nullptr;
  return engine_->AddIncomingRenderStream(static_cast<uint32_t>(id), static_cast<uint32_t>(z_order),
                                          left, top, right, bottom);
}

int32_t RenderWindow::DeleteRenderBitmap(int32_t id) {
  if (!engine_) return -1;
  return engine_->DeleteRenderBitmap(static_cast<uint32_t>(id));
}

int32_t RenderWindow::DeleteIncomingRenderStream(int32_t id) {
  if (!engine_) return -1;
  return engine_->DeleteIncomingRenderStream(static_cast<uint32_t>(id));
}

int32_t RenderWindow::StartRender(int32_t id) {
  if (!engine_) return -1;
  return engine_->StartRender(static_cast<uint32_t>(id));
}

int32_t RenderWindow::StopRender(int32_t id) {
  if (!engine_) return -1;
  return engine_->StopRender(static_cast<uint32_t>(id));
}

int32_t RenderWindow::ConfigureRenderer(int32_t id, int32_t z_order, float left, float top,
                                        float right, float bottom) {
  if (!engine_ || engine_restart_) return -1;
  return engine_->ConfigureRenderer(static_cast<uint32_t>(id), static_cast<uint32_t>(z_order), left,
                                    top, right, bottom);
}

void RenderWindow::OnLButtonDown(uintptr_t wparam, intptr_t lparam) {
  if (root_) root_->DispatchLButtonDown(wparam, lparam);
}

void RenderWindow::OnLButtonUp(uintptr_t wparam, intptr_t lparam) {
  if (root_) root_->DispatchLButtonUp(wparam, lparam);
}

void RenderWindow::OnLButtonDblClk(uintptr_t wparam, intptr_t lparam) {
  if (root_) root_->DispatchLButtonDblClk(wparam, lparam);
}

void RenderWindow::OnRButtonDown(uintptr_t wparam, intptr_t lparam) {
  if (root_) root_->DispatchRButtonDown(wparam, lparam);
}

void RenderWindow::OnMouseMove(uintptr_t wparam, intptr_t lparam) {
  if (root_) root_->DispatchMouseMove(wparam, lparam);
}

void RenderWindow::OnCaptureChanged(uintptr_t wparam, intptr_t lparam) {
  if (root_) root_->DispatchCaptureChanged(wparam, lparam);
}

bool RenderWindow::DestroyScene() {
  if (root_) {
    root_->Destroy();
    root_.reset();
  }
  return true;
}

void RenderWindow::StartRenderEngine() {
  if (engine_) {
    LOG(LS_ERROR) << "Failed to Start RenderEngine!";
    return;
  }
  engine_ = CreateRenderModule();
  if (!root_) {
    root_.reset(CreateScene());
    if (!root_) return;
  }
  root_->Show();
}

void RenderWindow::CloseRenderEngine() {
  if (!root_) return;
  // The scene goes first, so that no layer outlives the module it was attached to.
  std::unique_ptr<RenderElement> root = std::move(root_);
  root->Destroy();
  root.reset();
  engine_.reset();
}

void RenderWindow::RestartRenderEngine() {
  if (!root_ || !engine_) return;
  root_->Hide();
  engine_restart_ = true;
  engine_.reset();
  engine_ = CreateRenderModule();
  engine_restart_ = false;
  root_->Show();
}
