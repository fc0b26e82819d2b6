// The program's entry: the main window and the session controller on the main loop.
#include "src/conductor/conductor.h"
#include "src/entry.h"
#include "src/windows/mainframe.h"

int main() { return RunOrvalen<MainFrame, Conductor>(DefaultEntryHooks()); }
