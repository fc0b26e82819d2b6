/*
 * WindowImplBase routes each window message down a fixed chain: HandleMessage sends the listed
 * messages to virtual On* handlers, then to HandleCustomMessage, then to the paint manager's
 * PreMessageHandler and MessageHandler, and finally to the default procedure, stopping at the
 * first that claims it. On WM_CREATE the default OnCreate builds the skin into paint_manager_,
 * listens to its notifications, centres the window and then calls InitWindow. Control
 * notifications reach Notify, which runs the notification map, whose "click" entry leads to
 * OnClick. MessageBoxWindow builds its controls in code instead of from a skin, and MessageBox
 * runs one modally and turns its close code into IDOK or IDCANCEL.
 */
#include "platform/ui/windowimpl.h"

#include "platform/ui/control.h"
#include "rtc/base/logging.h"

namespace ui {

WindowImplBase::WindowImplBase() = default;

// Runs in the base destructor, before the paint_manager_ member is destroyed; nothing is done when
// there is no handle or no current dispatcher.
WindowImplBase::~WindowImplBase() {
  // The window goes while the paint manager still exists.
  if (GetHWND() && GetDispatcher()) GetDispatcher()->DestroyWindow(GetHWND());
}

const NotifyPump::Map* WindowImplBase::GetNotifyMap() const {
  // Static, so it is built once and shared by every WindowImplBase; its single entry binds "click"
  // notifications to OnClick through NotifyPump::Call.
  static const Map map{nullptr, {{"click", "", &NotifyPump::Call<WindowImplBase, &WindowImplBase::OnClick>}}};
  return &map;
}

void WindowImplBase::OnClick(TNotifyUI& msg) {
  // Notifications without a sender are ignored; names other than these four are left to subclasses
  // that override OnClick.
  if (!msg.sender) return;
  const std::string& name = msg.sender->GetName();
  if (name == "closebtn") {
    // The close button ends the window with IDOK, the code MessageBox also treats as OK.
    Close(IDOK);
  } else if (name == "minbtn") {
    // Minimise, maximise and restore are sent as WM_SYSCOMMAND, so OnSysCommand and the default
    // procedure see them as they would see a system-menu command.
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (name == "maxbtn") {
    SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  } else if (name == "restorebtn") {
    SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  }
}

// LoopDispatch runs the entries of GetNotifyMap(), so subclasses add notifications by overriding
// that map rather than Notify.
void WindowImplBase::Notify(TNotifyUI& msg) { LoopDispatch(msg); }

// Leaves every message unhandled, so this filter changes nothing unless a subclass overrides it.
LRESULT WindowImplBase::MessageHandler(uint32_t, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

// Null tells the builder that this callback supplies no control for that class name.
Control* WindowImplBase::CreateControl(std::string_view) { return nullptr; }

bool WindowImplBase::BuildSkin() {
  // Init comes first because the builder is handed paint_manager_ to create its controls into.
  paint_manager_.Init(this);
  DialogBuilder builder;
  Control* root = builder.Create(GetSkinFile(), this, &paint_manager_, nullptr);
  // On failure the builder's error text is kept in build_error_ and nothing is attached, so
  // paint_manager_ has no root.
  if (!root) {
    build_error_ = builder.GetError();
    return false;
  }
  paint_manager_.AttachDialog(root);
  paint_manager_.AddNotifier(this);
  Size init = paint_manager_.GetInitSize();
  // A skin without a positive initial size keeps the size the window was created with; for
  // example, 0 by 300 is ignored.
  if (init.cx > 0 && init.cy > 0) ResizeClient(init.cx, init.cy);
  return true;
}

LRESULT WindowImplBase::OnCreate(uint32_t, WPARAM, LPARAM, bool& handled) {
  // Marked handled even when BuildSkin fails, because the failure is only recorded in
  // build_error_; centring and InitWindow still run.
  handled = true;
  BuildSkin();
  CenterWindow();
  InitWindow();
  return 0;
}

// Each generated handler reports unhandled and returns 0, so HandleMessage passes those messages
// further down its chain.
#define UI_NOT_HANDLED(name)                                                      \
  LRESULT WindowImplBase::name(uint32_t, WPARAM, LPARAM, bool& handled) {         \
    handled = false;                                                              \
    return 0;                                                                     \
  }
UI_NOT_HANDLED(OnClose)
UI_NOT_HANDLED(OnDestroy)
UI_NOT_HANDLED(OnSysCommand)
UI_NOT_HANDLED(OnKillFocus)
UI_NOT_HANDLED(OnSetFocus)
UI_NOT_HANDLED(OnLButtonDown)
UI_NOT_HANDLED(OnLButtonUp)
UI_NOT_HANDLED(OnMouseMove)
UI_NOT_HANDLED(HandleCustomMessage)
#undef UI_NOT_HANDLED

LRESULT WindowImplBase::OnNcHitTest(uint32_t, WPARAM, LPARAM, bool& handled) {
  // Because handled stays false, HandleMessage discards the HTCLIENT result and the message goes
  // on to HandleCustomMessage and the paint manager.
  handled = false;
  return HTCLIENT;
}

LRESULT WindowImplBase::OnSize(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  LRESULT r = 0;
  // The paint manager sees the resize here and its result is dropped; handled stays false, so
  // WM_SIZE then continues down HandleMessage's chain.
  paint_manager_.MessageHandler(msg, wparam, lparam, r);
  handled = false;
  return 0;
}

LRESULT WindowImplBase::HandleMessage(uint32_t msg, WPARAM wparam, LPARAM lparam) {
  // Starts true so that each On* handler only has to clear it; the default case clears it for
  // messages that are not listed.
  bool handled = true;
  LRESULT r = 0;
  switch (msg) {
    case WM_CREATE: r = OnCreate(msg, wparam, lparam, handled); break;
    case WM_CLOSE: r = OnClose(msg, wparam, lparam, handled); break;
    case WM_DESTROY: r = OnDestroy(msg, wparam, lparam, handled); break;
    case WM_NCHITTEST: r = OnNcHitTest(msg, wparam, lparam, handled); break;
    case WM_SIZE: r = OnSize(msg, wparam, lparam, handled); break;
    case WM_SYSCOMMAND: r = OnSysCommand(msg, wparam, lparam, handled); break;
    case WM_KILLFOCUS: r = OnKillFocus(msg, wparam, lparam, handled); break;
    case WM_SETFOCUS: r = OnSetFocus(msg, wparam, lparam, handled); break;
    case WM_LBUTTONDOWN: r = OnLButtonDown(msg, wparam, lparam, handled); break;
    case WM_LBUTTONUP: r = OnLButtonUp(msg, wparam, lparam, handled); break;
    case WM_MOUSEMOVE: r = OnMouseMove(msg, wparam, lparam, handled); break;
    default: handled = false; break;
  }
  if (handled) return r;
  handled = false;
  r = HandleCustomMessage(msg, wparam, lparam, handled);
  if (handled) return r;
  // PreMessageHandler gets the first chance and can swallow a message before MessageHandler sees
  // it; each one returns true when it has produced r.
  if (paint_manager_.PreMessageHandler(msg, wparam, lparam, r)) return r;
  if (paint_manager_.MessageHandler(msg, wparam, lparam, r)) return r;
  // Nothing claimed the message, so the platform's default procedure answers it.
  return DefWindowProc(msg, wparam, lparam);
}

// ---------------------------------------------------------------------------------------------
// Message box

namespace {

// A modal box with a title row, the text and one or two buttons, built directly in OnCreate
// without a skin file.
class MessageBoxWindow : public WindowImplBase {
 public:
  MessageBoxWindow(std::string_view text, std::string_view caption, uint32_t type)
      : text_(text), caption_(caption), type_(type) {}
  std::string_view GetWindowClassName() const override { return "MessageBox"; }
  // Never read, because the overridden OnCreate does not call BuildSkin.
  std::string GetSkinFile() const override { return std::string(); }

  LRESULT OnCreate(uint32_t, WPARAM, LPARAM, bool& handled) override {
    handled = true;
    paint_manager_.Init(this);
    // The 32 matches the title label's height and the band OnNcHitTest reports as caption.
    paint_manager_.SetCaptionRect({0, 0, 0, 32});
    auto* root = new VerticalLayout;
    root->SetBkColor(0xFF2B323A);
    root->SetBorderColor(0xFF3A434D);
    root->SetBorderSize(1);
    auto* title = new Label;
    title->SetName("msgtitle");
    title->SetText(caption_);
    title->SetFixedHeight(32);
    title->SetAttribute("textpadding", "12,0,12,0");
    title->SetTextColor(0xFFA7B0BA);
    root->Add(title);
    auto* text = new Text;
    text->SetName("msgtext");
    text->SetText(text_);
    text->SetAttribute("textpadding", "16,0,16,0");
    // The icon bits (type_ & 0xF0) choose the error colour only for MB_ICONERROR; every other icon
    // keeps the normal text colour.
    text->SetTextColor((type_ & 0xF0) == MB_ICONERROR ? 0xFFE5484D : 0xFFF2F4F7);
    root->Add(text);
    auto* row = new HorizontalLayout;
    row->SetFixedHeight(48);
    row->SetInset({0, 8, 12, 8});
    row->SetChildPadding(8);
    row->Add(new Control);
    // Captures row by reference; each call creates one fixed-width button and appends it to the
    // row.
    auto add_button = [&](const char* name, const char* label) {
      auto* b = new Button;
      b->SetName(name);
      b->SetText(label);
      b->SetFixedWidth(88);
      b->SetBkColor(0xFF2D8CFF);
      b->SetTextColor(0xFFF2F4F7);
      b->SetAttribute("align", "center");
      row->Add(b);
    };
    add_button("okbtn", "确定");
    // The low four bits select the button set: only MB_OKCANCEL adds a cancel button, and every
    // other value shows OK alone.
    if ((type_ & 0x0F) == MB_OKCANCEL) add_button("cancelbtn", "取消");
    root->Add(row);
    paint_manager_.AttachDialog(root);
    paint_manager_.AddNotifier(this);
    // The client size is fixed and does not depend on the length of the text.
    ResizeClient(360, 168);
    CenterWindow();
    // OK is the default button: Return presses it until Tab moves the focus on.
    if (Control* ok = paint_manager_.FindControl("okbtn")) ok->SetFocus();
    return 0;
  }

  void Notify(TNotifyUI& msg) override {
    // This override replaces WindowImplBase::Notify, so the base notification map and OnClick
    // never run for the box; only clicks on its two buttons matter.
    if (msg.type != "click" || !msg.sender) return;
    if (msg.sender->GetName() == "okbtn") Close(IDOK);
    else if (msg.sender->GetName() == "cancelbtn") Close(IDCANCEL);
  }

  // Handles only Return and Escape key-downs; every other message stays unhandled and flows on to
  // the paint manager.
  LRESULT HandleCustomMessage(uint32_t msg, WPARAM wparam, LPARAM, bool& handled) override {
    handled = false;
    if (msg != WM_KEYDOWN) return 0;
    if (wparam == VK_RETURN) {
      handled = true;
      // The button that has the focus, as a click on it would.
      auto* focused = paint_manager_.GetFocus();
      auto* button = focused ? static_cast<Button*>(focused->GetInterface("Button")) : nullptr;
      // With no focused button, or when Activate returns false, Return closes with IDOK.
      if (!button || !button->Activate()) Close(IDOK);
    } else if (wparam == VK_ESCAPE) {
      handled = true;
      // Escape means cancel in an OK/Cancel box and OK otherwise, the same rule MessageBox applies
      // when the box is closed without a button.
      Close((type_ & 0x0F) == MB_OKCANCEL ? IDCANCEL : IDOK);
    }
    return 0;
  }

  LRESULT OnNcHitTest(uint32_t, WPARAM, LPARAM lparam, bool& handled) override {
    handled = true;
    // Converts the screen point in lparam to client coordinates: y = 10 gives HTCAPTION, y = 40
    // gives HTCLIENT, and a point above the client area (negative y) gives HTCLIENT.
    Point pt = ScreenToClient(PointFromLParam(lparam));
    return pt.y >= 0 && pt.y < 32 ? HTCAPTION : HTCLIENT;
  }

 private:
  std::string text_;
  std::string caption_;
  uint32_t type_;
};

}  // namespace

// Returns 0 when there is no current dispatcher or the window cannot be created; otherwise returns
// IDOK or IDCANCEL.
int MessageBox(WindowHandle owner, std::string_view text, std::string_view caption,
               uint32_t type) {
  if (!Dispatcher::Current()) return 0;
  // Lives on the stack because ShowModal blocks until the box closes; the base destructor then
  // destroys the window.
  MessageBoxWindow box(text, caption, type);
  // Shown by its modal loop, once the desktop knows it is modal.
  if (!box.Create(owner, caption, WS_POPUP, 0)) return 0;
  int result = box.ShowModal();
  // Closing without a button (the window manager's close) counts as the safe answer.
  if (result != IDOK && result != IDCANCEL) result = (type & 0x0F) == MB_OKCANCEL ? IDCANCEL : IDOK;
  return result;
}

}  // namespace ui
