// The central-server body cipher: RC4 under a key text, then base64 (RFC 4648, standard alphabet,
// "=" padding, no line breaks). Lengths are byte counts; key texts are zero-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

struct Rc4State {
  uint8_t x;
  uint8_t y;
  uint32_t m[256];
};

// A key text is used up to this many characters; the rest of a longer one is ignored.
constexpr int kMaxCipherKeyLength = 127;

void rc4_set_key(Rc4State* state, int key_length, const uint8_t* key);
// XORs n bytes with the keystream; `in` and `out` may be the same area.
void rc4_crypt(Rc4State* state, size_t n, const uint8_t* in, uint8_t* out);

// Encodes n bytes; returns the characters written (4 per started group of three bytes), or 0 and
// writes nothing when `capacity` cannot hold them. No terminating zero is written.
int base64_encode(const uint8_t* in, int n, char* out, int capacity);
// Decodes up to n characters; stops at the first character outside the alphabet ("=" included)
// or when the output is full. Returns the bytes written.
int base64_decode(const char* in, int n, uint8_t* out, int capacity);

// Characters that encrypting n bytes gives: 4 * ((n + 2) / 3).
constexpr int EncodedLength(int n) { return 4 * ((n + 2) / 3); }
// Output area that rc4_base64_encrypt needs for n bytes: the encoded text, and the enciphered
// bytes parked behind the first (n + 2) / 3 bytes while they are encoded.
int EncryptCapacityNeeded(int n);

// RC4 with the key text, then base64 into `out` (at least EncryptCapacityNeeded(n) bytes; `in`
// must not overlap it). Returns the encoded length.
int rc4_base64_encrypt(const uint8_t* in, int n, char* out, const char* key);
// base64 decoding into `out` (capacity n), then RC4 in place. Returns the plain length.
int rc4_base64_decrypt(const char* in, int n, uint8_t* out, const char* key);

// Checked forms. 0 when an argument is missing, n < 1 or the key text is empty; when *capacity is
// too small, stores the capacity needed and returns 0; otherwise stores the result in *capacity
// and returns it.
int encrypt_payload(const uint8_t* in, int n, char* out, int* capacity, const char* key);
int decrypt_payload(const char* in, int n, uint8_t* out, int* capacity, const char* key);
