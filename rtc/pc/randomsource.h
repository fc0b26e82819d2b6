// Randomness for what the peer must not guess: SRTP master keys, ICE credentials, SSRCs and the
// data channel's first sequence number and timestamp offset. All from the kernel's source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtc {
inline namespace lite {

std::vector<uint8_t> RandomBytes(size_t n);
// ICE characters (letters, digits, '+' and '/'), each equally likely.
std::string RandomIceChars(size_t n);
// Never 0.
uint32_t RandomSsrc();

}  // namespace lite
}  // namespace rtc
