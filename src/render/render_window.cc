/*
 * Keeps one process-wide current render window, forwards layer requests to the video render module
 * it owns, and routes host-window messages to the scene's root element. Every forwarder answers as
 * refused (null or -1) while no module exists, which is how layers end up staying detached. The
 * expected order is Run (host window, then OnCreated, then the message loop), then
 * StartRenderEngine to build the module and show the scene. Teardown paths destroy the scene
 * before the module. RestartRenderEngine and SetFullScreen swap the module under a hidden scene
 * and then let OnSize rescale it.
 */
#include "src/render/render_window.h"

#include "rtc/base/logging.h"
#include "src/render/render_element.h"
#include "src/render/video_render_impl.h"

namespace {

// Written by Init and the destructor on the main thread before and after the user-interface thread
// runs; read by the scene on the user-interface thread.
RenderWindow* g_current_render_window = nullptr;

}  // namespace

// Null before Init and from the start of the destructor; layers treat a null window as detached.
RenderWindow* CurrentRenderWindow() {
  return g_current_render_window;
}

RenderWindow::RenderWindow() = default;

RenderWindow::~RenderWindow() {
  // Cleared first: the scene torn down below must not call into a window that is going away.
  g_current_render_window = nullptr;
  // The scene goes before the engine: its video elements leave their tracks, so no video thread
  // pushes into a sink of the deleted module.
  root_.reset();
  engine_.reset();
}

// Publishes this window as the current one for layers and WndProc; it cannot fail.
bool RenderWindow::Init() {
  g_current_render_window = this;
  return true;
}

// Before a scene exists, the size recorded by OnCreated or OnSize stands in for the root's size.
void RenderWindow::GetSceneSize(int* width, int* height) const {
  if (root_) {
    root_->GetSize(width, height);
  } else {
    *width = scene_width_;
    *height = scene_height_;
  }
}

// Registry ids (1 to 2147483647) and z-orders (1 to 100) are positive, so the unsigned casts keep
// their values.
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

// -1 without a module; otherwise whatever the module returns.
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

// Also refused while engine_restart_ is set, during the module swap; layers keep the values they
// stored and present them again when they reattach.
int32_t RenderWindow::ConfigureRenderer(int32_t id, int32_t z_order, float left, float top,
                                        float right, float bottom) {
  if (!engine_ || engine_restart_) return -1;
  return engine_->ConfigureRenderer(static_cast<uint32_t>(id), static_cast<uint32_t>(z_order), left,
                                    top, right, bottom);
}

// Mouse and capture messages reach only the root element; without a scene they are dropped.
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

void RenderWindow::OnMouseLeave() {
  if (root_) root_->DispatchMouseLeave();
}

void RenderWindow::OnCaptureChanged(uintptr_t wparam, intptr_t lparam) {
  if (root_) root_->DispatchCaptureChanged(wparam, lparam);
}

// The root tears its children down in Destroy before its pointer is released; the result is always
// true.
bool RenderWindow::DestroyScene() {
  if (root_) {
    root_->Destroy();
    root_.reset();
  }
  return true;
}

// A second start is reported and changes nothing. If CreateScene returns null, the new module runs
// without a scene.
void RenderWindow::StartRenderEngine() {
  if (engine_) {
    LOG(LS_ERROR) << "Failed to Start RenderEngine!";
    if (window_) window_->ShowError("Failed to Start RenderEngine!", "Error!");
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
  // The scene goes first, so that no layer outlives the module it was attached to. An engine
  // without a scene is closed all the same: it would otherwise live on until the program ends.
  if (root_) {
    // Moved out before Destroy runs, so anything reaching the window during teardown finds root_
    // already null.
    std::unique_ptr<RenderElement> root = std::move(root_);
    root->Destroy();
    root.reset();
  }
  engine_.reset();
}

// Needs both a scene and a module. The scene is hidden under the old module and shown under the
// new one; engine_restart_ makes ConfigureRenderer and OnSize refuse in between.
void RenderWindow::RestartRenderEngine() {
  if (!root_ || !engine_) return;
  root_->Hide();
  engine_restart_ = true;
  engine_.reset();
  engine_ = CreateRenderModule();
  engine_restart_ = false;
  root_->Show();
}

std::unique_ptr<Vxwebrtc::VideoRenderModule> RenderWindow::CreateRenderModule() {
  // Reads full_screen_ at creation, so a restart after SetFullScreen builds the module for the new
  // mode.
  return Vxwebrtc::CreateVideoRenderModule(1, window_, full_screen_, Vxwebrtc::kRenderWindows);
}

// Scene, then module, then a close request posted to the host window rather than an immediate
// close; always returns true.
bool RenderWindow::Destroy() {
  if (root_) {
    // The scene goes before the engine, so that no layer outlives the module it was attached to.
    std::unique_ptr<RenderElement> root = std::move(root_);
    root->Destroy();
    root.reset();
    engine_.reset();
  }
  Close();
  return true;
}

// Blocks in the message loop; when the host window cannot be made, nothing runs.
void RenderWindow::Run() {
  window_ = CreateRenderWindow();
  if (!window_) return;
  OnCreated();
  MessageLoop();
}

// own_window_ owns the host window; window_ only points at it.
RenderHostWindow* RenderWindow::CreateRenderWindow() {
  own_window_ = MakeHostWindow();
  if (!own_window_) {
    LOG(LS_ERROR) << "Failed to register window class!";
    ShowWindowError("Failed to register window class!", "Error!");
    return nullptr;
  }
  return own_window_.get();
}

// The client size becomes the base that OnSize scales from. Without a host window it stays 0 x 0,
// and OnSize then ignores every size.
void RenderWindow::OnCreated() {
  int width = 0;
  int height = 0;
  if (window_) window_->GetClientSize(&width, &height);
  // Nothing has a scene at this moment; one left over is destroyed properly all the same.
  DestroyScene();
  scene_width_ = width;
  scene_height_ = height;
}

// Runs the loop at most once: once it returns, quit_ makes later calls return 0 at once.
uintptr_t RenderWindow::MessageLoop() {
  if (quit_ || !window_) return 0;
  const uintptr_t result = window_->RunMessageLoop();
  quit_ = true;
  return result;
}

void RenderWindow::OnDestroy(uintptr_t /*wparam*/, intptr_t /*lparam*/) {
  DestroyScene();
  quit_ = true;
}

bool RenderWindow::Close() {
  if (window_) window_->PostMessage(render_message::kClose, 0, 0);
  return true;
}

// Dispatches to the current render window, not to the window argument; with no current window
// every message is dropped, and each one returns 0.
intptr_t RenderWindow::WndProc(RenderHostWindow* /*window*/, uint32_t message, uintptr_t wparam,
                               intptr_t lparam) {
  RenderWindow* current = CurrentRenderWindow();
  if (!current) return 0;
  switch (message) {
    case render_message::kDestroy:
      current->OnDestroy(wparam, lparam);
      break;
    case render_message::kSize:
      current->OnSize(wparam, lparam);
      break;
    case render_message::kKeyDown:
      current->OnKeyDown(wparam, lparam);
      break;
    case render_message::kKeyUp:
      current->OnKeyUp(wparam, lparam);
      break;
    case render_message::kMouseMove:
      current->OnMouseMove(wparam, lparam);
      break;
    case render_message::kLButtonDown:
      current->OnLButtonDown(wparam, lparam);
      break;
    case render_message::kLButtonUp:
      current->OnLButtonUp(wparam, lparam);
      break;
    case render_message::kLButtonDblClk:
      current->OnLButtonDblClk(wparam, lparam);
      break;
    case render_message::kRButtonDown:
      current->OnRButtonDown(wparam, lparam);
      break;
    case render_message::kCaptureChanged:
      // Only a capture that this window really lost ends the scene's drag.
      if (!current->window_ || !current->window_->HasCapture()) {
        current->OnCaptureChanged(wparam, lparam);
      }
      break;
    default:
      break;
  }
  return 0;
}

// Width is in the low 16 bits of lparam and height in the high 16 bits.
void RenderWindow::OnSize(uintptr_t /*wparam*/, intptr_t lparam) {
  const int width = static_cast<int>(static_cast<uint32_t>(lparam) & 0xFFFFu);
  const int height = static_cast<int>((static_cast<uint32_t>(lparam) >> 16) & 0xFFFFu);
  // Minimising (0 x 0) is ignored, so restoring scales by the ratio to the last real size.
  if (!window_ || width == 0 || height == 0 || engine_restart_ || scene_width_ == 0 ||
      scene_height_ == 0) {
    return;
  }
  // Scale factors relative to the last real size, for example 800 x 600 resized to 1000 x 600
  // gives fx 1.25 and fy 1.0, and the scene is then scaled only if both scene and module exist.
  const float fx = static_cast<float>(static_cast<double>(width) / scene_width_);
  const float fy = static_cast<float>(static_cast<double>(height) / scene_height_);
  scene_width_ = width;
  scene_height_ = height;
  if (root_ && engine_) root_->Scale(fx, fy);
}

// Entering full screen saves the client size in 16 bits, matching the size message's packing, and
// switches the host style before the module restarts, then posts a maximised size message with the
// screen size. Leaving restores the style and posts the saved size, so OnSize scales the scene
// back by the ratio.
void RenderWindow::SetFullScreen(bool on) {
  if (on == full_screen_) return;
  full_screen_ = on;
  if (on && window_) {
    int width = 0;
    int height = 0;
    window_->GetClientSize(&width, &height);
    saved_client_width_ = static_cast<uint16_t>(width);
    saved_client_height_ = static_cast<uint16_t>(height);
    saved_style_ = true;
    window_->SetFullScreenStyle(true);
  }
  RestartRenderEngine();
  if (!window_) return;
  if (!on && saved_style_) {
    window_->SetFullScreenStyle(false);
    window_->PostMessage(render_message::kSize, render_message::kSizeRestored,
                         render_message::SizeParam(saved_client_width_, saved_client_height_));
  } else {
    int screen_width = 0;
    int screen_height = 0;
    window_->GetScreenSize(&screen_width, &screen_height);
    window_->PostMessage(render_message::kSize, render_message::kSizeMaximized,
                         render_message::SizeParam(screen_width, screen_height));
  }
}
