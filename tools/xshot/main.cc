// Saves the whole screen of an X display as a PNG file, or prints the colour of one pixel.
//
//   xshot OUT.png            the screen of $DISPLAY
//   xshot --pixel X Y        prints "RRGGBB" of that screen pixel
//
// Exit status: 0 done, 1 no display or no picture, 2 bad arguments.
#include <SDL2/SDL_image.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
  const bool pixel = argc == 4 && std::strcmp(argv[1], "--pixel") == 0;
  if (!pixel && argc != 2) {
    std::fprintf(stderr, "usage: xshot OUT.png | xshot --pixel X Y\n");
    return 2;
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
  int status = 0;
  if (pixel) {
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    if (x < 0 || y < 0 || x >= attributes.width || y >= attributes.height) {
      status = 2;
    } else {
      std::printf("%06X\n", Argb(image, x, y) & 0xFFFFFFu);
    }
  } else {
    std::vector<uint32_t> pixels(static_cast<size_t>(attributes.width) * attributes.height);
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        pixels[static_cast<size_t>(y) * attributes.width + x] = Argb(image, x, y);
      }
    }
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        pixels.data(), attributes.width, attributes.height, 32, attributes.width * 4,
        SDL_PIXELFORMAT_ARGB8888);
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
