// How the program's windows reach the screen: the setting that forces a path, the renderers that
// count as software rasterisers, and the choice made at the first window.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/present/sdl_present.h"

namespace {

TEST(PresentChoiceTest, SettingAndRendererNames) {
  const struct {
    const char* text;
    present::Path path;
  } settings[] = {{"gpu", present::Path::kGpu},           {"GPU", present::Path::kGpu},
                  {"software", present::Path::kSoftware}, {"Software", present::Path::kSoftware},
                  {"", present::Path::kAutomatic},        {"opengl", present::Path::kAutomatic},
                  {nullptr, present::Path::kAutomatic}};
  for (const auto& c : settings) {
    EXPECT_EQ(c.path, present::ParsePathSetting(c.text)) << (c.text ? c.text : "(unset)");
  }
  const struct {
    const char* renderer;
    bool software;
  } renderers[] = {{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
                   {"softpipe", true},
                   {"Mesa DRI swrast", true},
                   {"Software Rasterizer", true},
                   {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                   {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", false},
                   {"", false}};
  for (const auto& c : renderers) {
    EXPECT_EQ(c.software, present::IsSoftwareRasterizer(c.renderer)) << c.renderer;
  }
}

// Forced to software, the first window decides for the process and says why; later windows
// follow without deciding again.
TEST(PresentChoiceTest, ForcedSoftwarePathIsUsedForEveryWindow) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("ORVALEN_PRESENT", "software", 1);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL cannot start: " << SDL_GetError();
  SDL_Window* windows[2] = {SDL_CreateWindow("a", 0, 0, 64, 32, SDL_WINDOW_HIDDEN),
                            SDL_CreateWindow("b", 0, 0, 64, 32, SDL_WINDOW_HIDDEN)};
  for (SDL_Window* window : windows) {
    ASSERT_TRUE(window);
    SDL_Renderer* renderer = present::CreateRenderer(window);
    ASSERT_TRUE(renderer);
    SDL_RendererInfo info;
    ASSERT_EQ(0, SDL_GetRendererInfo(renderer, &info));
    EXPECT_STREQ("software", info.name);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
  }
  if (present::ChosenPath() == present::Path::kSoftware) {
    EXPECT_NE(std::string::npos, present::ChoiceReason().find("forced by ORVALEN_PRESENT"));
  }
  unsetenv("ORVALEN_PRESENT");
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
