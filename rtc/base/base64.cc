/*
 * Encodes each three bytes as four alphabet characters, padding a final one or two bytes with "=".
 * Decoding comes in two modes. The prefix decoder walks four characters at a time and can return a
 * partial last group. The strict decoder first checks the length, the padding and every character,
 * then uses the prefix decoder and requires it to fill exactly the size it computed.
 */
#include "rtc/base/base64.h"

namespace rtc {
inline namespace lite {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

// Maps the alphabet in order: 'A' is 0, 'a' is 26, '0' is 52.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

size_t Base64EncodeTo(const uint8_t* in, size_t len, char* out) {
  size_t o = 0;
  size_t i = 0;
  // Whole groups come first; with len 5 there is one group, and rest is 2.
  for (; i + 3 <= len; i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  const size_t rest = len - i;
  // One leftover byte gives two characters (its 8 bits plus four zero bits), then two "=". For
  // example, 'M' (0x4D) gives "TQ==".
  if (rest == 1) {
    const uint32_t v = uint32_t{in[i]} << 16;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = '=';
  }
  return o;
}

std::string Base64Encode(const uint8_t* data, size_t len) {
  std::string out(Base64EncodedLength(len), '\0');
  out.resize(Base64EncodeTo(data, len, out.data()));
  return out;
}

size_t Base64DecodePrefix(std::string_view text, uint8_t* out, size_t capacity) {
  const size_t n = text.size();
  size_t o = 0;
  // At least two characters must remain, because one character holds only six bits, less than a
  // byte.
  for (size_t i = 0; n - i >= 2 && o < capacity; i += 4) {
    const int a = Base64Value(text[i]);
    const int b = Base64Value(text[i + 1]);
    if (a < 0 || b < 0) break;
    out[o++] = static_cast<uint8_t>((a << 2) | (b >> 4));
    // Each further character adds one byte: two characters give one byte, three give two, four
    // give three.
    if (i + 2 >= n || o >= capacity) break;
    const int c = Base64Value(text[i + 2]);
    if (c < 0) break;
    out[o++] = static_cast<uint8_t>(((b & 15) << 4) | (c >> 2));
    if (i + 3 >= n || o >= capacity) break;
    const int d = Base64Value(text[i + 3]);
    if (d < 0) break;
    out[o++] = static_cast<uint8_t>(((c & 3) << 6) | d);
  }
  return o;
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>* out) {
  if (text.size() % 4 != 0) return false;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::string_view body = text.substr(0, text.size() - pad);
  for (char c : body) {
    if (Base64Value(c) < 0) return false;
  }
  // For example, "TQ==" gives 4 / 4 * 3 - 2 = 1 byte.
  std::vector<uint8_t> bytes(text.size() / 4 * 3 - pad);
  const size_t written = Base64DecodePrefix(body, bytes.data(), bytes.size());
  // Any shortfall from the computed size fails, and `out` is assigned only after this check.
  if (written != bytes.size()) return false;
  *out = std::move(bytes);
  return true;
}

}  // namespace lite
}  // namespace rtc
