// The renderer every SDL window of the program presents with.
//
// A real GPU renderer is used where one exists. Where SDL's accelerated renderer is OpenGL running
// on a software rasteriser (or there is none), drawing through it costs far more than copying the
// finished picture to the window, so the plain software path is used instead: SDL's software
// renderer on the window's own X11 framebuffer, with no OpenGL in between.
//
// The choice is made once, at the first window, from what SDL reports, and logged. The setting
// ORVALEN_PRESENT (environment) forces it: "gpu" or "software"; anything else, or unset, decides
// automatically. A program that calls RunProbeIfAsked first thing in main asks SDL in a child
// process of itself, so that a software rasteriser it turns down is never loaded into the program
// (its libraries and idle threads would stay for the program's whole run).
#pragma once

#include <string>
#include <string_view>

struct SDL_Window;
struct SDL_Renderer;

namespace present {

enum class Path { kAutomatic, kGpu, kSoftware };

// The forced path a setting's text names: "gpu", "software" (any case); anything else automatic.
Path ParsePathSetting(const char* text);

// Whether an OpenGL renderer string names a software rasteriser.
bool IsSoftwareRasterizer(std::string_view gl_renderer);

// A renderer for `window` on the path chosen for the process (deciding it at the first call);
// null when none can be made. User-interface thread.
SDL_Renderer* CreateRenderer(SDL_Window* window);

// First thing in main: when this process was started as the probe, answers it and ends the process;
// otherwise notes that the program can be started as one, and returns.
void RunProbeIfAsked();

// The path chosen so far (kAutomatic before the first window) and a line saying why.
Path ChosenPath();
std::string ChoiceReason();

}  // namespace present
