// One X display (a test's private Xvfb) seen through Xlib: its viewable top windows by title,
// its whole screen as pixels, and a wait for its window events. Xlib's macros stay in the .cc.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/types.h"

namespace windows_test {

class XDisplay {
 public:
  XDisplay() = default;
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // Connects to `name` (":N"); false when it cannot.
  bool Open(const std::string& name);
  // The viewable top-level windows with their UTF-8 titles.
  std::vector<std::pair<unsigned long, std::string>> Windows();
  // The first viewable window titled `title`, 0 for none.
  unsigned long Find(const std::string& title);
  // The whole screen as 0xFFRRGGBB pixels, rows top-down.
  bool Shoot(std::vector<uint32_t>* pixels, ui::Size* size);
  // Waits up to `ms` for window events on the screen (a window mapped or unmapped), then drops
  // them: the caller looks at the state again.
  void Wait(int ms);

 private:
  void* display_ = nullptr;
};

}  // namespace windows_test
