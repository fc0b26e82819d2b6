// Notifications from controls to their window, and notification maps that route them by type and
// control name to handlers, chained to a base map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/types.h"

namespace ui {

class Control;

struct TNotifyUI {
  std::string type;
  // Cleared when the sender goes away while the notification is being delivered.
  Control* sender = nullptr;
  // The sender's name when it was sent (maps route by it).
  int64_t timestamp = 0;
  Point pt;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  std::string sender_name;
};

// Receives the notifications of a window's controls.
class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

// Sees a window's messages before its paint manager does.
class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled) = 0;
};

// Routes a notification through a chain of maps: the first entry whose type matches and whose
// control name matches (an empty name matches every control) takes it, and dispatch stops there.
class NotifyPump {
 public:
  using Handler = void (*)(NotifyPump* self, TNotifyUI& msg);
  struct MapEntry {
    std::string_view type;
    std::string_view control;  // empty: any control
    Handler handler;
  };
  struct Map {
    const Map* base;
    std::vector<MapEntry> entries;
  };

  virtual ~NotifyPump() = default;
  // The map that dispatch starts with; the default has no entries and no base.
  virtual const Map* GetNotifyMap() const;
  // True when some entry took the notification.
  bool LoopDispatch(TNotifyUI& msg);

  // A handler that calls a member of the window class T (so the window's own override runs).
  template <class T, void (T::*Method)(TNotifyUI&)>
  static void Call(NotifyPump* self, TNotifyUI& msg) {
    (static_cast<T*>(self)->*Method)(msg);
  }
};

}  // namespace ui
