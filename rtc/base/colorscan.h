// Finding one colour among 32-bit pixels: a window's colour key makes its pixels see-through, and
// both the window (to cut its shape) and the compositor that draws its pictures (to say which
// parts it drew without the key) ask this of every pixel they pass.
#pragma once

#include <cstdint>

namespace rtc {
inline namespace lite {

// Whether any of `count` pixels (0xAARRGGBB) has the colour `rgb` in its low 24 bits (red, green,
// blue); alpha is not compared. `rgb` above 24 bits is ignored.
bool AnyPixelOfColor(const uint32_t* pixels, int count, uint32_t rgb);

}  // namespace lite
}  // namespace rtc
