// Picture files (PNG and the other formats SDL2_image reads) decoded into 32-bit pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ImagePixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // 0xAARRGGBB, rows top-down, no padding
};

// False (with the decoder's reason in `error`) when the file cannot be read or decoded.
bool LoadImageFile(const std::string& path, ImagePixels* out, std::string* error);

}  // namespace platform
