// The debug console the configuration can ask for. A desktop program elsewhere would open a
// console window here; a Linux program already has its terminal (or none) and the program writes
// nothing to a console anyway, so opening one does nothing.
#pragma once

namespace platform {

// True: whatever console the process has is the one to use.
inline bool OpenDebugConsole() {
  return true;
}

}  // namespace platform
