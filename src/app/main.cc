// The program's entry: the main window and the session controller on the main loop.
#include <malloc.h>

#include "platform/present/sdl_present.h"
#include "src/conductor/conductor.h"
#include "src/app/entry.h"
#include "src/windows/mainframe.h"

namespace {

// Each call starts its own media threads (capture, playout, decoders, the transport), and the C
// library gives a new thread a fresh allocator arena while it has fewer than eight per core.
// Memory freed in an arena stays with it, so call after call the program kept the high-water mark
// of every arena a call's threads had touched: the resident size grew by some 80 % over twenty
// calls. A few arenas, set before any thread starts, keep it flat and still spare the media
// threads most of the contention of a single one.
constexpr int kMallocArenas = 4;

}  // namespace

int main() {
  mallopt(M_ARENA_MAX, kMallocArenas);
  // Started as the probe of how to present, this answers and ends here.
  present::RunProbeIfAsked();
  return RunOrvalen<MainFrame, Conductor>(DefaultEntryHooks());
}
