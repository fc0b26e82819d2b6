/*
 * Decodes a picture with SDL2_image, converts it to 32-bit ARGB and copies it into a packed pixel
 * vector; on any failure `out` is left untouched.
 */
#include "platform/media/image_file.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstring>

namespace platform {

bool LoadImageFile(const std::string& path, ImagePixels* out, std::string* error) {
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (!loaded) {
    if (error) *error = IMG_GetError();
    return false;
  }
  // Converting first means each pixel is one uint32_t, whatever format the file held.
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  if (!argb) {
    if (error) *error = SDL_GetError();
    return false;
  }
  ImagePixels pixels;
  pixels.width = argb->w;
  pixels.height = argb->h;
  pixels.argb.resize(static_cast<size_t>(argb->w) * static_cast<size_t>(argb->h));
  SDL_LockSurface(argb);
  for (int y = 0; y < argb->h; ++y) {
    // Copy row by row: a surface row spans `pitch` bytes, which may exceed width × 4 (a 3-pixel
    // row needs 12 bytes).
    std::memcpy(pixels.argb.data() + static_cast<size_t>(y) * static_cast<size_t>(argb->w),
                static_cast<const uint8_t*>(argb->pixels) + static_cast<size_t>(y) * static_cast<size_t>(argb->pitch),
                static_cast<size_t>(argb->w) * sizeof(uint32_t));
  }
  SDL_UnlockSurface(argb);
  SDL_FreeSurface(argb);
  *out = std::move(pixels);
  return true;
}

}  // namespace platform
