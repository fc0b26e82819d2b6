/*
 * Chooses, once per process, whether SDL windows render on the GPU or with SDL's software
 * renderer, and makes each window's renderer on that path. CreateRenderer holds g_mutex, and at
 * its first call Decide reads the setting and, in automatic mode, asks SDL which accelerated
 * renderer it would use. It asks in a child process only when RunProbeIfAsked has marked this
 * process as the parent, and otherwise in this process. The child, started from /proc/self/exe
 * with the probe variable set, answers with one tab-separated line that AskSdlInChild parses.
 * Later calls reuse g_path and fall back to the software renderer when the accelerated one cannot
 * be made.
 */
#include "platform/present/sdl_present.h"

#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/base/logging.h"

namespace present {

namespace {

constexpr char kSetting[] = "ORVALEN_PRESENT";
// Set in the environment of the child that asks SDL.
constexpr char kProbeVariable[] = "ORVALEN_PRESENT_PROBE";
// The child's whole answer must arrive within this time; past it the child is killed and Decide
// asks SDL in this process instead.
constexpr int kProbeTimeoutMs = 10000;
constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER

// Guards g_path, g_reason and g_child_probe.
std::mutex g_mutex;
Path g_path = Path::kAutomatic;
std::string g_reason;
bool g_child_probe = false;

// What SDL reports: the accelerated renderer's name ("" when there is none) and, for OpenGL, the
// renderer string of its context.
struct Report {
  std::string renderer;
  std::string gl;
};

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Finds the driver named "software" by its index; with none, CreateSoftware returns null.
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
  // glGetString is looked up through SDL and only called when found; a missing function or a null
  // answer gives an empty string.
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* text = get ? get(kGlRenderer) : nullptr;
  return text ? reinterpret_cast<const char*>(text) : std::string();
}

// Asks SDL on `window`: the accelerated renderer, left in *renderer (null when none).
Report AskSdl(SDL_Window* window, SDL_Renderer** renderer) {
  Report report;
  *renderer = CreateAccelerated(window);
  report.renderer = RendererName(*renderer);
  // Only a renderer whose name starts with "opengl" has a GL context to ask; for any other
  // renderer gl stays empty.
  if (report.renderer.rfind("opengl", 0) == 0) report.gl = GlRendererString();
  return report;
}

// Asks SDL in a child process of this program (RunProbeIfAsked answers there). False when the
// child cannot be started or does not answer in time.
bool AskSdlInChild(Report* report) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe, and both of its own copies of the ends are
  // closed, so the parent sees end of file once the child exits.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  // The whole environment is passed on with the probe variable added, so the child's
  // RunProbeIfAsked answers instead of running the program.
  env_text.push_back(std::string(kProbeVariable) + "=1");
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char program[] = "/proc/self/exe";
  char* argv[] = {program, nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return false;
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeTimeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    // Each poll waits only for the time left before the deadline; a timeout, a poll error, end of
    // file or more than 4096 bytes ends the reading.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > 4096) break;
  }
  close(out[0]);
  int status = 0;
  // A child still running once reading has stopped is killed and then reaped, so none is left
  // behind.
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  // "probe\t<renderer>\t<gl renderer>\n"
  const size_t first = text.find('\t');
  const size_t second = first == std::string::npos ? first : text.find('\t', first + 1);
  const size_t end = second == std::string::npos ? second : text.find('\n', second + 1);
  // For "probe\topengl\tX\n": first is 5, second 12 and end 14, which gives renderer "opengl" and
  // gl "X"; any other shape makes the child's answer count as none.
  if (text.compare(0, first, "probe") != 0 || end == std::string::npos) return false;
  report->renderer = text.substr(first + 1, second - first - 1);
  report->gl = text.substr(second + 1, end - second - 1);
  return true;
}

// The first window: decides the path and returns its renderer.
SDL_Renderer* Decide(SDL_Window* window, Path forced) {
  SDL_Renderer* renderer = nullptr;
  // A forced software path asks SDL nothing; renderer stays null, and CreateSoftware below makes
  // it.
  if (forced == Path::kSoftware) {
    g_path = Path::kSoftware;
    g_reason = std::string("software (forced by ") + kSetting + ")";
  } else if (forced == Path::kGpu) {
    // A forced GPU path keeps whatever accelerated renderer SDL gives, even one on a software
    // rasteriser.
    renderer = CreateAccelerated(window);
    const std::string name = RendererName(renderer);
    g_path = Path::kGpu;
    g_reason = std::string("gpu (forced by ") + kSetting + "): " + (name.empty() ? "none" : name);
  } else {
    Report report;
    // When the child cannot answer, SDL is asked here, and the renderer made in asking can be kept
    // for this window.
    const bool asked_child = g_child_probe && AskSdlInChild(&report);
    if (!asked_child) report = AskSdl(window, &renderer);
    const std::string& name = report.renderer;
    if (name.empty()) {
      g_path = Path::kSoftware;
      g_reason = "software (no accelerated renderer)";
    } else if (name == "software") {
      g_path = Path::kSoftware;
      g_reason = "software (the only renderer SDL offers)";
    } else if (name.rfind("opengl", 0) == 0 &&
               (report.gl.empty() || IsSoftwareRasterizer(report.gl))) {
      g_path = Path::kSoftware;
      g_reason = "software (" + name + " renders on " +
                 (report.gl.empty() ? std::string("an unknown device") : report.gl) + ")";
    } else {
      g_path = Path::kGpu;
      g_reason = "gpu (" + name + (report.gl.empty() ? "" : " on " + report.gl) + ")";
    }
    if (asked_child) g_reason += ", as a child process found";
    // A renderer made while asking is dropped when software was chosen; when the child did the
    // asking, none exists here, so the GPU path makes one.
    if (g_path == Path::kSoftware && renderer) {
      SDL_DestroyRenderer(renderer);
      renderer = nullptr;
    } else if (g_path == Path::kGpu && !renderer) {
      renderer = CreateAccelerated(window);
    }
  }
  // Also the fallback when the GPU path was chosen or forced but no accelerated renderer could be
  // made; g_path stays kGpu.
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
  // Lowercased text is searched anywhere, so "LLVMpipe" inside a longer string counts.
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
  // Decide sets g_path on every branch, so only the first call sees kAutomatic.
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

void RunProbeIfAsked() {
  // Not started as the probe: notes that a child probe can be started, and returns to main.
  if (!std::getenv(kProbeVariable)) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_child_probe = true;
    return;
  }
  std::string renderer, gl;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
    // A hidden 16 by 16 window exists only to hold a renderer; when video or the window fails,
    // both names stay empty, which the parent reads as no accelerated renderer.
    if (SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 16, 16, SDL_WINDOW_HIDDEN)) {
      SDL_Renderer* made = nullptr;
      const Report report = AskSdl(window, &made);
      renderer = report.renderer;
      gl = report.gl;
      if (made) SDL_DestroyRenderer(made);
      SDL_DestroyWindow(window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // Tabs and line ends cannot appear in either name; the parent reads one line.
  for (std::string* text : {&renderer, &gl}) {
    std::replace(text->begin(), text->end(), '\t', ' ');
    std::replace(text->begin(), text->end(), '\n', ' ');
  }
  std::printf("probe\t%s\t%s\n", renderer.c_str(), gl.c_str());
  std::fflush(stdout);
  // Ends at once, without atexit handlers or static destructors, after stdout was flushed by hand
  // so that the line reaches the parent.
  std::_Exit(0);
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
