// One per window: the root of its control tree, names, hover, capture and focus, notifications,
// fonts, default attributes, the caption strip and layout. It turns the window's mouse and key
// messages into control events.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/notify.h"
#include "platform/ui/painter.h"
#include "platform/ui/types.h"

namespace ui {

class Window;

class PaintManager {
 public:
  PaintManager();
  ~PaintManager();
  PaintManager(const PaintManager&) = delete;
  PaintManager& operator=(const PaintManager&) = delete;

  // The folder that relative image and skin file names are looked up in (backslashes allowed; they
  // are read as slashes). Shared by every window of the process.
  static void SetResourcePath(std::string_view path);
  static std::string GetResourcePath();
  // A file name made absolute against the resource folder; absolute names stay as they are.
  static std::string ResolvePath(std::string_view file);
  // Makes every window load its images again (a skin changed on disk).
  static void ReloadImages();
  static int ImageGeneration();

  void Init(Window* window);
  Window* GetWindow() const { return window_; }
  // Takes ownership of the root; the previous root is destroyed.
  bool AttachDialog(Control* root);
  Control* GetRoot() const { return root_.get(); }

  Control* FindControl(std::string_view name) const;
  Control* FindControl(Point pt) const;
  static Control* FindSubControlByName(Control* parent, std::string_view name);

  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  void AddPreMessageFilter(IMessageFilterUI* filter);
  void RemovePreMessageFilter(IMessageFilterUI* filter);
  // Delivers a notification to every notifier: at once, or (async) after the current message.
  // Returns false when the sender was removed while the notification was delivered; the caller
  // (usually the sender itself) must then not touch it any more.
  bool SendNotify(Control* sender, std::string_view type, WPARAM wparam = 0, LPARAM lparam = 0,
                  bool async = false);
  bool SendNotify(TNotifyUI& msg, bool async = false);

  Control* GetFocus() const { return focus_; }
  void SetFocus(Control* control);
  // The controls under the pointer, innermost first.
  const std::vector<Control*>& GetHotPath() const { return hot_path_; }
  Control* GetCapture() const { return capture_; }

  const Rect& GetCaptionRect() const { return caption_; }
  void SetCaptionRect(const Rect& r) { caption_ = r; }
  Size GetInitSize() const { return init_size_; }
  void SetInitSize(Size s) { init_size_ = s; }
  Size GetMinInfo() const { return min_info_; }
  void SetMinInfo(Size s) { min_info_ = s; }

  void AddDefaultAttributeList(std::string_view control_class, std::string_view list);
  std::string GetDefaultAttributeList(std::string_view control_class) const;

  void AddFont(int id, const FontInfo& font, bool is_default);
  // The font of an id; -1 or an unknown id gives the default font.
  const FontInfo& GetFont(int id) const;

  // Layout and painting.
  void NeedUpdate();
  void Invalidate();
  bool IsDirty() const { return dirty_; }
  // Lays the tree out in the window's client rectangle when something asked for it.
  void UpdateLayout();
  void Paint(Painter& painter);
  // Text measurement for controls (the caret of an edit); headless windows measure with a fixed
  // advance per character.
  Size MeasureText(std::string_view text, int font) const;
  void SetMeasurer(Painter* painter) { measurer_ = painter; }

  // The window's mouse, key and size messages become control events here. Returns true when the
  // message needs nothing more.
  bool MessageHandler(uint32_t msg, WPARAM wparam, LPARAM lparam, LRESULT& result);
  bool PreMessageHandler(uint32_t msg, WPARAM wparam, LPARAM lparam, LRESULT& result);

  // Called when a control goes away, so that no manager keeps a pointer to it.
  static void ForgetControl(Control* control);

 private:
  void SetHotPath(std::vector<Control*> path);
  void DeliverAsync();
  void Forget(Control* control);
  bool DispatchUp(Control* from, Event& event, Control** taker);
  // To the next (or previous) control of the Tab order, in the tree's order, round the window.
  void MoveFocus(bool forward);

  Window* window_ = nullptr;
  std::unique_ptr<Control> root_;
  std::vector<INotifyUI*> notifiers_;
  std::vector<IMessageFilterUI*> pre_filters_;
  std::vector<TNotifyUI> async_;
  Control* focus_ = nullptr;
  Control* capture_ = nullptr;
  std::vector<Control*> hot_path_;
  std::vector<Control*> leaving_;
  std::vector<Control*> entering_;
  std::vector<Control*> watched_;
  std::vector<TNotifyUI*> delivering_;
  // The thread whose controls this manager holds: the one that made it, then the one of the window
  // it was attached to (a window's object may be made on another thread than its own).
  std::thread::id owner_thread_ = std::this_thread::get_id();
  Rect caption_;
  Size init_size_;
  Size min_info_;
  std::map<std::string, std::string, std::less<>> defaults_;
  std::map<int, FontInfo> fonts_;
  FontInfo default_font_{"WenQuanYi Micro Hei", 12, false};
  bool need_layout_ = true;
  bool dirty_ = true;
  Painter* measurer_ = nullptr;
  Rect laid_out_in_;
};

}  // namespace ui
