// The program's entry: the main window and the session controller on the main loop.
#include "platform/present/sdl_present.h"
#include "src/conductor/conductor.h"
#include "src/entry.h"
#include "src/windows/mainframe.h"

int main() {
  // Started as the probe of how to present, this answers and ends here.
  present::RunProbeIfAsked();
  return RunOrvalen<MainFrame, Conductor>(DefaultEntryHooks());
}
