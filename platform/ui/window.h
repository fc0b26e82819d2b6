// Toolkit windows and the user-interface thread's message loop.
//
// A Dispatcher belongs to one thread (the user-interface thread); every window created on that
// thread belongs to it. Other threads reach the windows only through PostMessage (queued, in order)
// and SendMessage (queued, the caller waits until the handler has run), both of which wake the
// loop. Modal loops and message boxes keep dispatching posted and sent messages and timers, so a
// thread that sends while a message box is open is answered.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/types.h"

namespace ui {

class Dispatcher;

class Window {
 public:
  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowHandle GetHWND() const { return handle_; }
  virtual std::string_view GetWindowClassName() const = 0;

  // Creates the window on the current thread's dispatcher; WM_CREATE reaches HandleMessage before
  // this returns. Returns 0 when there is no dispatcher or the native window cannot be made.
  WindowHandle Create(WindowHandle parent, std::string_view title, uint32_t style, uint32_t exstyle,
                      int x = 0, int y = 0, int cx = 0, int cy = 0);
  // A window drawn inside its parent's client area, above it (drop-down lists).
  WindowHandle CreateOverlay(WindowHandle parent, const Rect& rect_in_parent);

  void ShowWindow(bool show = true, bool take_focus = true);
  // Runs a modal loop until the window closes; the parent is disabled meanwhile. Returns the value
  // given to Close. A WM_QUIT seen inside ends the loop and is posted again for the outer loop.
  int ShowModal();
  // Posts WM_CLOSE with `result` as wparam.
  void Close(int result = IDOK);
  void CenterWindow();
  void ResizeClient(int cx, int cy);
  void MoveWindow(int x, int y);
  LRESULT SendMessage(uint32_t msg, WPARAM wparam = 0, LPARAM lparam = 0);
  bool PostMessage(uint32_t msg, WPARAM wparam = 0, LPARAM lparam = 0);
  bool SetTimer(uint32_t id, int period_ms);
  bool KillTimer(uint32_t id);

  // Screen rectangle of the window (of an overlay: in its parent's client coordinates).
  const Rect& GetWindowRect() const { return rect_; }
  Rect GetClientRect() const { return {0, 0, rect_.Width(), rect_.Height()}; }
  Point ScreenToClient(Point screen) const { return {screen.x - rect_.left, screen.y - rect_.top}; }
  Point ClientToScreen(Point client) const { return {client.x + rect_.left, client.y + rect_.top}; }
  const std::string& GetTitle() const { return title_; }
  uint32_t GetStyle() const { return style_; }
  void SetStyle(uint32_t style);
  // The picture file that the desktop shows for the window (title bar, task list); empty: none.
  const std::string& GetIcon() const { return icon_; }
  void SetIcon(const std::string& path);
  // A colour (0xRRGGBB) whose pixels the window asks to be see-through; none until set. Kept
  // for the backend, which applies it where its window system can.
  std::optional<uint32_t> GetColorKey() const { return color_key_; }
  void SetColorKey(uint32_t rgb) { color_key_ = rgb & 0xFFFFFFu; }
  WindowHandle GetParent() const { return parent_; }
  bool IsVisible() const { return visible_; }
  bool IsIconic() const { return iconic_; }
  bool IsZoomed() const { return zoomed_; }
  bool IsOverlay() const { return overlay_; }
  bool IsWindowEnabled() const { return enabled_; }
  void EnableWindow(bool enable) { enabled_ = enable; }
  bool IsModalRunning() const { return modal_running_; }
  Dispatcher* GetDispatcher() const { return dispatcher_; }

  // Backend data (the native window of the SDL backend).
  void* GetNativeData() const { return native_; }
  void SetNativeData(void* data) { native_ = data; }

  // The message handler. The base answers as the desktop's default procedure does (below).
  virtual LRESULT HandleMessage(uint32_t msg, WPARAM wparam, LPARAM lparam);
  // After the window is gone (WM_DESTROY handled, handle released).
  virtual void OnFinalMessage(WindowHandle handle);
  // The toolkit's paint manager of this window, when it has one (for painting and input).
  virtual class PaintManager* GetPaintManager() { return nullptr; }
  // A picture file that the pointer shows over the window (its hot spot in the middle); empty:
  // the arrow. User-interface thread.
  virtual std::string GetCursorImage() const { return std::string(); }
  // A finished picture (0xAARRGGBB, rows top-down) that the backend shows scaled over the client
  // area instead of the controls; false while the window has none. A picture given is the
  // backend's until it calls ReleasePicture (another thread may be waiting to draw in it): after
  // each true answer, once, as soon as it is done with the pixels. User-interface thread.
  virtual bool GetPicture(const uint32_t** /*pixels*/, int* /*width*/, int* /*height*/) {
    return false;
  }
  virtual void ReleasePicture() {}
  // While the picture is held: the System V shared memory segment its pixels lie in, from their
  // first pixel on, so that the backend can have the display read them without a copy; -1 when
  // they are in plain memory.
  virtual int GetPictureSegment() { return -1; }
  // A number that changes whenever the picture's pixels change, so that a backend uploads a
  // picture only once; 0: not known (the picture is taken anew at every paint).
  virtual uint64_t GetPictureSerial() { return 0; }
  // The rectangles of the picture that changed since the picture of serial `since` (empty: none),
  // so that a backend uploads and scans no more than those; false when that is not known (the
  // whole picture). `unkeyed`, unless null, gets a flag for each rectangle: true where the
  // drawing side found none of the window's colour key in it (false: not known), so that the
  // backend need not look through it for the key. User-interface thread.
  virtual bool GetPictureDamage(uint64_t /*since*/, std::vector<Rect>* /*rects*/,
                                std::vector<bool>* /*unkeyed*/) {
    return false;
  }

 protected:
  // Default handling: WM_CLOSE destroys the window (its wparam becomes the modal result),
  // WM_SYSCOMMAND minimises, maximises, restores or closes (with IDCANCEL as the result),
  // WM_NCHITTEST answers client.
  LRESULT DefWindowProc(uint32_t msg, WPARAM wparam, LPARAM lparam);

 private:
  friend class Dispatcher;
  Dispatcher* dispatcher_ = nullptr;
  WindowHandle handle_ = 0;
  WindowHandle parent_ = 0;
  std::string title_;
  uint32_t style_ = 0;
  std::string icon_;
  std::optional<uint32_t> color_key_;
  uint32_t exstyle_ = 0;
  Rect rect_;
  bool visible_ = false;
  bool iconic_ = false;
  bool zoomed_ = false;
  bool overlay_ = false;
  bool enabled_ = true;
  bool modal_running_ = false;
  int modal_result_ = 0;
  void* native_ = nullptr;
};

// The user-interface thread's loop.
class Dispatcher {
 public:
  explicit Dispatcher(std::unique_ptr<Backend> backend);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // The dispatcher of the calling thread, or nullptr.
  static Dispatcher* Current();
  Backend& backend() { return *backend_; }
  bool IsCurrent() const { return std::this_thread::get_id() == thread_; }

  // Runs until WM_QUIT; returns its exit code.
  int Run();
  // Handles what is pending now (sent and posted messages, tasks, input, due timers, painting)
  // without waiting. Returns false once WM_QUIT has been taken.
  bool ProcessPending();
  // Waits up to timeout_ms for work, then handles it; false once WM_QUIT has been taken.
  bool RunOnce(int timeout_ms);
  void PostQuit(int code);
  // Any thread: whether messages or tasks are queued.
  bool HasPending();
  bool QuitRequested() const { return quit_; }

  // Any thread (messages to windows go through ui::PostMessage and ui::SendMessage).
  void PostTask(std::function<void()> task);
  void Wake();

  // User-interface thread only.
  Window* FromHandle(WindowHandle handle) const;
  std::vector<Window*> Windows() const;
  bool SetTimer(WindowHandle window, uint32_t id, int period_ms);
  bool KillTimer(WindowHandle window, uint32_t id);
  bool HasTimer(WindowHandle window, uint32_t id) const;
  bool DestroyWindow(WindowHandle handle);
  WindowHandle GetFocusWindow() const { return focus_; }
  void SetFocusWindow(WindowHandle handle);
  // Deletes a window object once no handler can be running on it (after the current message,
  // outside every nested loop). The window must already be destroyed.
  void DeleteSoon(Window* window);
  void InvalidateWindow(WindowHandle handle);
  // Input from the backend (or a test), in the client coordinates of the native window `target`.
  // Overlays, capture, disabled windows and caption dragging are resolved here.
  // `screen` is the pointer's screen position when the backend knows it better than the window's
  // last known place (while a window is being dragged).
  void DeliverMouse(WindowHandle target, uint32_t msg, Point client, WPARAM wparam = 0,
                    const Point* screen = nullptr);
  // `shift`: whether Shift is held with the key (IsShiftDown while it is handled).
  void DeliverKey(uint32_t msg, WPARAM wparam, bool shift = false);
  void DeliverText(std::string_view utf8);
  // Whether Shift was held with the key being handled, as the keyboard's state is read while a key
  // message is handled.
  bool IsShiftDown() const { return shift_down_; }
  void DeliverMouseLeave(WindowHandle target);
  // The window system gave the keyboard to the native window `target`, or took it from it
  // (`gained` false) and gave it to no window of this thread: another program's window, or none.
  // A gain moves the focus there (to the modal window that blocks it, if one does); a loss takes
  // the focus from whichever window inside `target` holds it, so that `target` becomes inactive.
  void DeliverFocus(WindowHandle target, bool gained);
  // The window system put the native window `target` at `top_left` (its window manager moved it,
  // or the user did through the window manager): the window's rectangle takes the place as it is,
  // so that nothing later puts the window back where the toolkit last put it.
  void DeliverMove(WindowHandle target, Point top_left);
  // The window system minimised the native window `target` (the user did, through the window
  // manager), or showed it again (`minimized` false): the window is iconic until shown again, so
  // that a move or a new size does not bring it back.
  void DeliverMinimize(WindowHandle target, bool minimized);

 private:
  friend class Window;
  friend bool PostMessage(WindowHandle, uint32_t, WPARAM, LPARAM);
  friend LRESULT SendMessage(WindowHandle, uint32_t, WPARAM, LPARAM);
  struct SendState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    LRESULT result = 0;
  };
  struct Item {
    WindowHandle target = 0;
    uint32_t msg = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    std::shared_ptr<SendState> send;
    std::function<void()> task;
  };
  struct Timer {
    int period = 0;
    int64_t due = 0;
  };

  // Queues an item (sent ones before posted ones) and wakes the loop; false once closed.
  bool Enqueue(Item item);
  WindowHandle Register(Window* window);
  void Unregister(Window* window);
  LRESULT Deliver(WindowHandle target, uint32_t msg, WPARAM wparam, LPARAM lparam);
  bool TakeOne(Item* item);
  bool FireTimers();
  int NextTimerTimeout() const;
  void PaintDirty();
  Window* OverlayAt(Window* native, Point client, Point* local);

  std::unique_ptr<Backend> backend_;
  std::thread::id thread_;
  std::map<WindowHandle, Window*> windows_;
  std::map<std::pair<WindowHandle, uint32_t>, Timer> timers_;
  WindowHandle focus_ = 0;
  WindowHandle capture_ = 0;
  WindowHandle hover_ = 0;
  std::map<WindowHandle, int> modal_results_;
  bool shift_down_ = false;
  bool dragging_ = false;
  // While a window is dragged by its caption: the pointer's place in it when the drag began.
  Point drag_grip_;
  bool quit_ = false;
  int quit_code_ = 0;
  std::vector<WindowHandle> dirty_;
  std::vector<std::unique_ptr<Window>> graveyard_;
  int depth_ = 0;

  // Shared with other threads.
  std::mutex mutex_;
  std::deque<Item> queue_;
  bool closed_ = false;
};

// Any thread. A message to a window that is gone is dropped (Post returns false, Send returns 0).
bool PostMessage(WindowHandle window, uint32_t msg, WPARAM wparam = 0, LPARAM lparam = 0);
LRESULT SendMessage(WindowHandle window, uint32_t msg, WPARAM wparam = 0, LPARAM lparam = 0);
bool IsWindow(WindowHandle window);
// User-interface thread.
void PostQuitMessage(int code);
bool DestroyWindow(WindowHandle window);
bool SetTimer(WindowHandle window, uint32_t id, int period_ms);
bool KillTimer(WindowHandle window, uint32_t id);
// A modal box with a text, an OK button ("okbtn") and, with MB_OKCANCEL, a cancel button
// ("cancelbtn"). Its loop keeps dispatching; returns IDOK or IDCANCEL.
int MessageBox(WindowHandle owner, std::string_view text, std::string_view caption, uint32_t type);

}  // namespace ui
