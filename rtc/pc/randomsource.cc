/*
 * Fills buffers from the kernel's getrandom and derives ICE characters and nonzero SSRCs from
 * those bytes.
 */
#include "rtc/pc/randomsource.h"

#include <sys/random.h>

namespace rtc {
inline namespace lite {

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> out(n);
  size_t got = 0;
  while (got < n) {
    // A call may return fewer bytes than asked, or fail; a nonpositive result adds nothing and the
    // loop asks again for the rest.
    ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r > 0) got += static_cast<size_t>(r);
  }
  return out;
}

std::string RandomIceChars(size_t n) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // 256 is a multiple of 64, so masking to six bits maps every byte onto one of the 64 characters
  // with equal odds.
  for (uint8_t b : RandomBytes(n)) out.push_back(kChars[b & 63]);
  return out;
}

uint32_t RandomSsrc() {
  uint32_t v = 0;
  // A draw of four zero bytes is redrawn, so 0 never comes out.
  while (v == 0) {
    std::vector<uint8_t> b = RandomBytes(4);
    v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }
  return v;
}

}  // namespace lite
}  // namespace rtc
