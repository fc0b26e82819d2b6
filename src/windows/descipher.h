// The account file's block cipher: DES (FIPS 46) in electronic-codebook mode over 8-byte blocks,
// with a padding rule of its own for the last block. It is deliberately not interchangeable with a
// standard DES library, and every file the program writes depends on it staying exactly as it is:
// - bits enter and leave each block least significant first (bit 1 of the standard's numbering is
//   the least significant bit of byte 0), which is the same as reversing the bits of every key,
//   input and output byte around a standard DES;
// - one entry of PC-2 (kDesPc2) differs from the published table.
// The work is done on arrays of one byte per bit; the account file is a few hundred bytes.
#pragma once

#include <cstdint>

constexpr int kDesBlockSize = 8;
constexpr int kDesKeySize = 8;
constexpr int kDesRounds = 16;

// Enciphers n plaintext bytes under the 8-byte key. `out` must hold n rounded up to a multiple of 8
// bytes; *out_len receives that length. A last partial block of r bytes is completed with zero
// bytes up to position 6 and the value 8 - r in position 7; a whole last block gets no padding, and
// an empty plaintext gives no output. Returns 1, or -1 (with *out_len 0) for a negative n.
int DesEncrypt(const uint8_t* in, int n, const uint8_t key[kDesKeySize], uint8_t* out,
               int* out_len);

// Deciphers n bytes into `out`, which must hold n bytes; all n are written, padding included.
// *out_len receives the plaintext length: 8 for every block but the last, and for the last 8 - b
// when its last byte b is 1 to 7 and the bytes from position 8 - b to 6 are all zero, otherwise 8.
// Returns 1, or -1 with *out_len 0 when n is negative or not a multiple of 8. A wrong key is not
// detected: it yields garbage of some length from 1 to 8 in the last block.
int DesDecrypt(const uint8_t* in, int n, const uint8_t key[kDesKeySize], uint8_t* out,
               int* out_len);

// The internal steps, for the functions above and their tests.

// Round keys K1 to K16 of 48 bits each, one byte per bit.
struct DesRoundKeys {
  uint8_t k[kDesRounds][48];
};

// The program's PC-2. Entry 48 names register bit 31, which entry 27 names too, in place of the
// published 32: bit 31 enters every round key twice and bit 32 never enters.
extern const uint8_t kDesPc2[48];

// 8 bytes to 64 bits, least significant bit of each byte first, and back.
void DesBytesToBits(const uint8_t bytes[8], uint8_t bits[64]);
void DesBitsToBytes(const uint8_t bits[64], uint8_t bytes[8]);

// Round keys from the 64 key bits with the program's PC-2, or with the PC-2 given.
void DesMakeSubkeys(const uint8_t key_bits[64], DesRoundKeys* keys);
void DesMakeSubkeys(const uint8_t key_bits[64], const uint8_t pc2[48], DesRoundKeys* keys);

// One block, 8 bytes in, 8 bytes out (`in` and `out` may be the same array).
void DesEncryptBlock(const uint8_t in[8], const DesRoundKeys& keys, uint8_t out[8]);
void DesDecryptBlock(const uint8_t in[8], const DesRoundKeys& keys, uint8_t out[8]);
