// The window backend on a thread of its own, as the program runs it: what SDL keeps for that
// thread goes with the backend, so the thread's end leaves nothing behind. Checked by the leak
// checker (the asan preset); other builds skip it.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include "platform/ui/sdl_backend.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

TEST(SdlBackendThreadTest, ABackendEndedOnItsOwnThreadLeavesNothingOfThatThreadBehind) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the leak checker";
#else
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  bool ok = false;
  std::string error;
  std::thread ui([&] {
    ui::SdlBackend backend;
    ok = backend.ok();
    error = backend.error();
    // As start-up does on a display without some optional part (input methods, say).
    SDL_SetError("an optional part is missing");
  });
  ui.join();
  if (!ok) GTEST_SKIP() << "SDL cannot start: " << error;
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check()) << "the report above says what was left";
#endif
}

}  // namespace
