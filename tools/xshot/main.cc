// Saves the whole screen of an X display as a PNG file, or prints the colour of one pixel.
//
//   xshot OUT.png                        the screen of $DISPLAY
//   xshot --pixel X Y [X Y ...]          prints "RRGGBB" of each screen pixel, one a line
//   xshot --count X Y W H RRGGBB TOL     prints how many pixels of the rectangle are within TOL
//                                        of the colour in each of red, green and blue
//   xshot --cursor                       prints the pointer's cursor as "W H XHOT YHOT SUM": its
//                                        size, hot spot and a checksum of its picture, so that a
//                                        test tells one cursor from another (a screenshot has none)
//   xshot --ping WINDOW                  asks the window every 20 ms whether its thread still
//                                        takes events (the window manager's ping), until SIGTERM
//                                        or SIGINT; then prints "LONGEST PINGS ANSWERED": the
//                                        longest any ping waited for its answer in ms (one still
//                                        unanswered counts as its age), how many were sent and
//                                        answered. How long the window's thread was held at most.
//
// One picture of the screen serves every pixel asked for, so that a test reads many points of
// one moment.
//
// Exit status: 0 done, 1 no display or no picture, 2 bad arguments.
#include <SDL2/SDL_image.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The low byte of a mask's first set bit, as a shift.
int ShiftOf(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

uint32_t Argb(XImage* image, int x, int y) {
  const unsigned long p = XGetPixel(image, x, y);
  const uint32_t r = (p & image->red_mask) >> ShiftOf(image->red_mask);
  const uint32_t g = (p & image->green_mask) >> ShiftOf(image->green_mask);
  const uint32_t b = (p & image->blue_mask) >> ShiftOf(image->blue_mask);
  return 0xFF000000u | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

bool ParseInt(const char* text, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 0 || v > 100000) return false;
  *out = static_cast<int>(v);
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: xshot OUT.png | xshot --pixel X Y [X Y ...] | "
               "xshot --count X Y W H RRGGBB TOL | xshot --cursor | xshot --ping WINDOW\n");
  return 2;
}

int Channel(uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

int PrintCursor(Display* display) {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) {
    std::fprintf(stderr, "xshot: no cursor pictures on this display\n");
    return 1;
  }
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (!cursor) {
    std::fprintf(stderr, "xshot: no cursor\n");
    return 1;
  }
  // FNV-1a over the pixels (each a 32-bit ARGB value held in an unsigned long).
  uint32_t sum = 2166136261u;
  for (size_t i = 0; i < static_cast<size_t>(cursor->width) * cursor->height; ++i) {
    sum = (sum ^ static_cast<uint32_t>(cursor->pixels[i])) * 16777619u;
  }
  std::printf("%u %u %u %u %08X\n", cursor->width, cursor->height, cursor->xhot, cursor->yhot, sum);
  XFree(cursor);
  return 0;
}

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

int g_x_errors = 0;
int CountXError(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

// The window manager's liveness check, made without one: the window's toolkit answers a
// _NET_WM_PING by sending it back to the root window, from the thread that reads its events.
int Ping(Display* display, const char* id_text) {
  char* end = nullptr;
  const Window window = static_cast<Window>(std::strtoul(id_text, &end, 0));
  if (!*id_text || *end || window == 0) return Usage();
  XSetErrorHandler(CountXError);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  Atom* offered = nullptr;
  int count = 0;
  bool answers = false;
  if (XGetWMProtocols(display, window, &offered, &count)) {
    for (int i = 0; i < count; ++i) answers = answers || offered[i] == ping;
    XFree(offered);
  }
  if (!answers) {
    std::fprintf(stderr, "xshot: window %s does not answer pings\n", id_text);
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  using Clock = std::chrono::steady_clock;
  auto ms_since = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  };
  std::map<long, Clock::time_point> waiting;  // serial -> sent
  long next = 1, sent = 0, answered = 0;
  long long longest = 0;
  Clock::time_point due = Clock::now();
  while (!g_stop && g_x_errors == 0) {
    if (Clock::now() >= due) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(ping);
      event.xclient.data.l[1] = next;  // the answer carries it back
      event.xclient.data.l[2] = static_cast<long>(window);
      XSendEvent(display, window, False, NoEventMask, &event);
      XFlush(display);
      waiting[next++] = Clock::now();
      ++sent;
      due += std::chrono::milliseconds(20);
    }
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != protocols ||
          static_cast<Atom>(event.xclient.data.l[0]) != ping) {
        continue;
      }
      auto it = waiting.find(event.xclient.data.l[1]);
      if (it == waiting.end()) continue;
      longest = std::max<long long>(longest, ms_since(it->second));
      waiting.erase(it);
      ++answered;
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
    poll(&p, 1, static_cast<int>(std::clamp<long long>(wait.count(), 0, 20)));
  }
  for (const auto& [serial, when] : waiting) longest = std::max<long long>(longest, ms_since(when));
  std::printf("%lld %ld %ld\n", longest, sent, answered);
  if (g_x_errors > 0) {
    std::fprintf(stderr, "xshot: the window went away\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  enum class Mode { kSave, kPixel, kCount } mode = Mode::kSave;
  std::vector<int> numbers;
  uint32_t colour = 0;
  if (argc >= 2 && std::strcmp(argv[1], "--pixel") == 0) {
    mode = Mode::kPixel;
    if (argc < 4 || (argc - 2) % 2 != 0) return Usage();
    for (int i = 2; i < argc; ++i) {
      int v = 0;
      if (!ParseInt(argv[i], &v)) return Usage();
      numbers.push_back(v);
    }
  } else if (argc >= 2 && std::strcmp(argv[1], "--count") == 0) {
    mode = Mode::kCount;
    if (argc != 8) return Usage();
    for (int i : {2, 3, 4, 5, 7}) {
      int v = 0;
      if (!ParseInt(argv[i], &v)) return Usage();
      numbers.push_back(v);
    }
    char* end = nullptr;
    colour = static_cast<uint32_t>(std::strtoul(argv[6], &end, 16));
    if (std::strlen(argv[6]) != 6 || *end) return Usage();
  } else if (argc == 2 && std::strcmp(argv[1], "--cursor") == 0) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      std::fprintf(stderr, "xshot: no display\n");
      return 1;
    }
    const int status = PrintCursor(display);
    XCloseDisplay(display);
    return status;
  } else if (argc == 3 && std::strcmp(argv[1], "--ping") == 0) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      std::fprintf(stderr, "xshot: no display\n");
      return 1;
    }
    const int status = Ping(display, argv[2]);
    XCloseDisplay(display);
    return status;
  } else if (argc != 2 || argv[1][0] == '-') {
    return Usage();
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "xshot: no display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "xshot: no picture\n");
    XCloseDisplay(display);
    return 1;
  }
  const int width = attributes.width, height = attributes.height;
  int status = 0;
  if (mode == Mode::kPixel) {
    for (size_t i = 0; i + 1 < numbers.size() && status == 0; i += 2) {
      const int x = numbers[i], y = numbers[i + 1];
      if (x >= width || y >= height) {
        status = 2;
      } else {
        std::printf("%06X\n", Argb(image, x, y) & 0xFFFFFFu);
      }
    }
  } else if (mode == Mode::kCount) {
    const int x0 = numbers[0], y0 = numbers[1], tolerance = numbers[4];
    const int x1 = std::min(width, x0 + numbers[2]), y1 = std::min(height, y0 + numbers[3]);
    long count = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const uint32_t p = Argb(image, x, y);
        bool near = true;
        for (int shift : {16, 8, 0}) near = near && std::abs(Channel(p, shift) - Channel(colour, shift)) <= tolerance;
        if (near) ++count;
      }
    }
    std::printf("%ld\n", count);
  } else {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        pixels[static_cast<size_t>(y) * width + x] = Argb(image, x, y);
      }
    }
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        pixels.data(), width, height, 32, width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface || IMG_SavePNG(surface, argv[1]) != 0) {
      std::fprintf(stderr, "xshot: cannot write %s\n", argv[1]);
      status = 1;
    }
    if (surface) SDL_FreeSurface(surface);
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  return status;
}
