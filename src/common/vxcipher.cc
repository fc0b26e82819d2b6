/*
 * Implements the body cipher. A key text seeds an RC4 state, the bytes are XORed with its
 * keystream, and the result is base64-encoded; decryption decodes first, then runs RC4 over the
 * decoded bytes. The checked entry points validate arguments and capacities before calling the raw
 * forms. Encryption parks the enciphered bytes inside the output area, so no second buffer is
 * needed. Each call builds its own state, so calls share nothing.
 */
#include "common/vxcipher.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "rtc/base/base64.h"

namespace {

// Keeps every length computed below inside an int.
constexpr int kMaxPlainLength = 0x3FFFFFFF / 2;

void KeyFromText(Rc4State* state, const char* key) {
  // strnlen stops at 127 characters even when no zero comes before them.
  size_t len = strnlen(key, kMaxCipherKeyLength);
  rc4_set_key(state, static_cast<int>(len), reinterpret_cast<const uint8_t*>(key));
}

}  // namespace

void rc4_set_key(Rc4State* state, int key_length, const uint8_t* key) {
  state->x = 0;
  state->y = 0;
  for (int i = 0; i < 256; ++i) state->m[i] = static_cast<uint32_t>(i);
  if (key_length <= 0) return;  // the identity permutation: no key, no schedule
  uint8_t j = 0;
  // j wraps modulo 256 through its uint8_t type, and k cycles through the key bytes.
  for (int i = 0, k = 0; i < 256; ++i) {
    uint32_t a = state->m[i];
    j = static_cast<uint8_t>(j + a + key[k]);
    state->m[i] = state->m[j];
    state->m[j] = a;
    if (++k >= key_length) k = 0;
  }
}

void rc4_crypt(Rc4State* state, size_t n, const uint8_t* in, uint8_t* out) {
  uint8_t x = state->x;
  uint8_t y = state->y;
  uint32_t* m = state->m;
  for (size_t i = 0; i < n; ++i) {
    x = static_cast<uint8_t>(x + 1);
    uint32_t a = m[x];
    y = static_cast<uint8_t>(y + a);
    uint32_t b = m[y];
    m[x] = b;
    m[y] = a;
    // The keystream byte is m[(a + b) mod 256], taken after the swap.
    out[i] = static_cast<uint8_t>(in[i] ^ m[static_cast<uint8_t>(a + b)]);
  }
  state->x = x;
  state->y = y;
}

int base64_encode(const uint8_t* in, int n, char* out, int capacity) {
  if (n < 0 || capacity < 0) return 0;
  const int q = capacity / 4;
  const int r = n % 3;
  // q counts the whole groups that capacity holds. For n = 4 two groups are needed, so capacity 7
  // (q = 1, r = 1) is refused and 8 is accepted.
  if (q < n / 3 || (q == n / 3 && r != 0)) return 0;
  // The encrypt path encodes from an offset inside the output area itself, which the shared
  // encoder allows: it reads each group whole before writing its characters.
  return static_cast<int>(rtc::Base64EncodeTo(in, static_cast<size_t>(n), out));
}

int base64_decode(const char* in, int n, uint8_t* out, int capacity) {
  if (n <= 0 || capacity <= 0) return 0;
  return static_cast<int>(rtc::Base64DecodePrefix(std::string_view(in, static_cast<size_t>(n)), out,
                                                  static_cast<size_t>(capacity)));
}

int EncryptCapacityNeeded(int n) {
  // The parked bytes start at offset `groups` and run n bytes. For n = 1 this gives max(4, 2) = 4;
  // for n = 300 it gives max(400, 400).
  const int groups = n / 3 + (n % 3 != 0);
  return std::max(4 * groups, groups + n);
}

int rc4_base64_encrypt(const uint8_t* in, int n, char* out, const char* key) {
  Rc4State state;
  KeyFromText(&state, key);
  const int groups = (n + 2) / 3;
  // The characters of group i end at 4i + 3, which is before group i + 1 starts at groups + 3(i +
  // 1), because i < groups. So no input byte is overwritten before it is read.
  uint8_t* parked = reinterpret_cast<uint8_t*>(out) + groups;
  rc4_crypt(&state, static_cast<size_t>(n), in, parked);
  return base64_encode(parked, n, out, 4 * groups);
}

int rc4_base64_decrypt(const char* in, int n, uint8_t* out, const char* key) {
  Rc4State state;
  KeyFromText(&state, key);
  // Four characters give at most three bytes, so n is enough room for the decoded bytes.
  int m = base64_decode(in, n, out, n);
  rc4_crypt(&state, static_cast<size_t>(m), out, out);
  return m;
}

int encrypt_payload(const uint8_t* in, int n, char* out, int* capacity, const char* key) {
  if (!in || !out || !capacity || !key || n < 1 || key[0] == '\0') return 0;
  if (n > kMaxPlainLength) return 0;
  // Twice the plain length covers every length but one byte, whose four characters need more.
  const int needed = std::max(2 * n, EncryptCapacityNeeded(n));
  if (*capacity < needed) {
    *capacity = needed;
    return 0;
  }
  *capacity = rc4_base64_encrypt(in, n, out, key);
  return *capacity;
}

int decrypt_payload(const char* in, int n, uint8_t* out, int* capacity, const char* key) {
  if (!in || !out || !capacity || !key || n < 1 || key[0] == '\0') return 0;
  if (*capacity < n) {
    *capacity = n;
    return 0;
  }
  *capacity = rc4_base64_decrypt(in, n, out, key);
  return *capacity;
}
