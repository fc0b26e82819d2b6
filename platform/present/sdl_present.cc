#include "platform/present/sdl_present.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "rtc/base/logging.h"

namespace present {

namespace {

constexpr char kSetting[] = "ORVALEN_PRESENT";
constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER

std::mutex g_mutex;
Path g_path = Path::kAutomatic;
std::string g_reason;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int SoftwareDriverIndex() {
  for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
    SDL_RendererInfo info;
    if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name &&
        std::string_view(info.name) == "software") {
      return i;
    }
  }
  return -1;
}

SDL_Renderer* CreateSoftware(SDL_Window* window) {
  const int index = SoftwareDriverIndex();
  return index < 0 ? nullptr : SDL_CreateRenderer(window, index, SDL_RENDERER_SOFTWARE);
}

SDL_Renderer* CreateAccelerated(SDL_Window* window) {
  return SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
}

std::string RendererName(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return std::string();
  return info.name;
}

// The OpenGL renderer string of the context that an OpenGL SDL renderer just made current.
std::string GlRendererString() {
  using GetString = const unsigned char* (*)(unsigned);
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* text = get ? get(kGlRenderer) : nullptr;
  return text ? reinterpret_cast<const char*>(text) : std::string();
}

// The first window: decides the path and returns its renderer.
SDL_Renderer* Decide(SDL_Window* window, Path forced) {
  if (forced == Path::kSoftware) {
    g_path = Path::kSoftware;
    g_reason = std::string("software (forced by ") + kSetting + ")";
    return CreateSoftware(window);
  }
  SDL_Renderer* renderer = CreateAccelerated(window);
  const std::string name = RendererName(renderer);
  if (forced == Path::kGpu) {
    g_path = Path::kGpu;
    g_reason = std::string("gpu (forced by ") + kSetting + "): " + (name.empty() ? "none" : name);
  } else if (!renderer) {
    g_path = Path::kSoftware;
    g_reason = std::string("software (no accelerated renderer: ") + SDL_GetError() + ")";
  } else if (name == "software") {
    g_path = Path::kSoftware;
    g_reason = "software (the only renderer SDL offers)";
  } else if (name.rfind("opengl", 0) == 0) {
    const std::string gl = GlRendererString();
    if (gl.empty() || IsSoftwareRasterizer(gl)) {
      g_path = Path::kSoftware;
      g_reason = "software (" + name + " renders on " + (gl.empty() ? "an unknown device" : gl) +
                 ")";
      SDL_DestroyRenderer(renderer);
      renderer = nullptr;
    } else {
      g_path = Path::kGpu;
      g_reason = "gpu (" + name + " on " + gl + ")";
    }
  } else {
    g_path = Path::kGpu;
    g_reason = "gpu (" + name + ")";
  }
  if (!renderer) renderer = CreateSoftware(window);
  LOG(LS_INFO) << "Present path: " << g_reason;
  return renderer;
}

}  // namespace

Path ParsePathSetting(const char* text) {
  if (!text) return Path::kAutomatic;
  const std::string value = Lower(text);
  if (value == "gpu") return Path::kGpu;
  if (value == "software") return Path::kSoftware;
  return Path::kAutomatic;
}

bool IsSoftwareRasterizer(std::string_view gl_renderer) {
  const std::string text = Lower(gl_renderer);
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (text.find(name) != std::string::npos) return true;
  }
  return false;
}

SDL_Renderer* CreateRenderer(SDL_Window* window) {
  if (!window) return nullptr;
  // A software renderer draws into the window's surface; SDL would by default show that surface
  // through an OpenGL texture, which on a software rasteriser is the cost this path avoids.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  std::lock_guard<std::mutex> lock(g_mutex);
  SDL_Renderer* renderer = nullptr;
  switch (g_path) {
    case Path::kAutomatic:
      renderer = Decide(window, ParsePathSetting(std::getenv(kSetting)));
      break;
    case Path::kGpu:
      renderer = CreateAccelerated(window);
      if (!renderer) renderer = CreateSoftware(window);
      break;
    case Path::kSoftware:
      renderer = CreateSoftware(window);
      break;
  }
  if (!renderer) LOG(LS_ERROR) << "SDL renderer cannot be made: " << SDL_GetError();
  return renderer;
}

Path ChosenPath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_path;
}

std::string ChoiceReason() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_reason;
}

}  // namespace present
