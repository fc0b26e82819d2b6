// The toolkit's standard window base: a window that owns a paint manager and is at once its
// notification pump, notification receiver, message filter and builder callback.
//
// HandleMessage dispatches create, close, destroy, hit test, size, focus and mouse messages to
// the virtual operations below; what they leave unhandled goes to HandleCustomMessage, then to
// the paint manager, then to the default procedure.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/builder.h"
#include "platform/ui/notify.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/window.h"

namespace ui {

class WindowImplBase : public Window,
                       public NotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  PaintManager* GetPaintManager() override { return &paint_manager_; }
  const Map* GetNotifyMap() const override;

  virtual std::string GetSkinFolder() const { return std::string(); }
  virtual std::string GetSkinFile() const = 0;
  // After the skin is built.
  virtual void InitWindow() {}
  // "click" from "closebtn" closes with IDOK, "minbtn" minimises, "maxbtn" maximises,
  // "restorebtn" restores.
  virtual void OnClick(TNotifyUI& msg);

  // INotifyUI: runs the notification map.
  void Notify(TNotifyUI& msg) override;
  // IMessageFilterUI: nothing by default.
  LRESULT MessageHandler(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled) override;
  // IDialogBuilderCallback: no custom controls by default.
  Control* CreateControl(std::string_view class_name) override;

  LRESULT HandleMessage(uint32_t msg, WPARAM wparam, LPARAM lparam) override;

  virtual LRESULT OnCreate(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnClose(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnDestroy(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnNcHitTest(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnSize(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnSysCommand(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnKillFocus(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnSetFocus(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnLButtonDown(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnLButtonUp(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT OnMouseMove(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled);
  virtual LRESULT HandleCustomMessage(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled);

 protected:
  // The standard creation: build GetSkinFile() with this window as callback, attach it, listen to
  // its notifications, centre, InitWindow. Returns false when the skin did not build.
  bool BuildSkin();
  PaintManager paint_manager_;
  std::string build_error_;
};

}  // namespace ui
