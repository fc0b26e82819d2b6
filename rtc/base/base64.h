// Base64 (RFC 4648, standard alphabet) for every reader and writer of it in the program: the
// strict form that session descriptions carry their keys in, and the lenient prefix form the
// central server's body cipher reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtc {
inline namespace lite {

// The value of one character of the alphabet; -1 for any other, "=" included.
int Base64Value(char c);

// Characters that encoding `len` bytes gives, padding included.
constexpr size_t Base64EncodedLength(size_t len) { return (len + 2) / 3 * 4; }

// Writes Base64EncodedLength(len) characters (no terminating zero) and returns their number.
// Each group of three bytes is read whole before its four characters are written, so `out` may
// start inside `in` as long as it does not run ahead of the bytes still to be read.
size_t Base64EncodeTo(const uint8_t* in, size_t len, char* out);
std::string Base64Encode(const uint8_t* data, size_t len);

// Lenient: decodes from the start of `text` until the first character outside the alphabet ("="
// included), a lone last character, or `capacity` bytes written; returns the bytes written.
size_t Base64DecodePrefix(std::string_view text, uint8_t* out, size_t capacity);

// Strict: groups of four characters, padding at most two "=" at the very end; false on any other
// character or length, and `out` is left as it was.
bool Base64Decode(std::string_view text, std::vector<uint8_t>* out);

}  // namespace lite
}  // namespace rtc
