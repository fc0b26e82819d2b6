/*
 * Implements the DES block cipher described in the header on arrays holding one bit per byte.
 * DesBytesToBits spreads each 8-byte block into 64 bit-bytes, Permute applies the fixed tables to
 * them, and DesBitsToBytes packs the result back. DesEncrypt and DesDecrypt build the sixteen
 * round keys once per call from the 8-byte key (PC-1, a rotation per round, then PC-2). They then
 * pass each 8-byte block through CipherBlock on its own and handle the last block's padding
 * themselves. Decryption is the same block routine with the round keys taken in reverse order.
 */
#include "src/windows/descipher.h"

#include <cstring>

// Every table holds the 1-based bit numbers of FIPS 46.
// clang-format off
const uint8_t kDesPc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 31,
};

namespace {

constexpr uint8_t kIp[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr uint8_t kIpInverse[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25,
};

constexpr uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

constexpr uint8_t kPermutation[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

constexpr uint8_t kPc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

constexpr uint8_t kShifts[kDesRounds] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kSBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};
// clang-format on

// out[i] = in[table[i] - 1] for the n entries of the table.
void Permute(const uint8_t* in, const uint8_t* table, int n, uint8_t* out) {
  // Table entries are 1-based, hence the minus one. Each entry must lie within `in`: 64 for IP, IP
  // inverse and PC-1, 32 for E and P, and 56 for PC-2.
  for (int i = 0; i < n; ++i) out[i] = in[table[i] - 1];
}

void RotateLeft(uint8_t* half, int count) {
  uint8_t head[2];
  std::memcpy(head, half, count);
  std::memmove(half, half + count, 28 - count);
  std::memcpy(half + 28 - count, head, count);
}

// f(R, K): expansion, key mixing, S-boxes and P.
void Feistel(const uint8_t r[32], const uint8_t k[48], uint8_t out[32]) {
  uint8_t x[48];
  // Expansion makes 48 bits from R's 32 by repeating the edge bits of each group of four, so the
  // result lines up bit for bit with the 48-bit round key.
  Permute(r, kExpansion, 48, x);
  for (int i = 0; i < 48; ++i) x[i] ^= k[i];
  uint8_t s[32];
  for (int g = 0; g < 8; ++g) {
    // Each S-box reads six bits: the outer two (b[0], b[5]) choose the row and the inner four
    // choose the column. Example: bits 1,0,1,1,0,1 give row 3 and column 6.
    const uint8_t* b = x + 6 * g;
    const int row = (b[0] << 1) | b[5];
    const int col = (b[1] << 3) | (b[2] << 2) | (b[3] << 1) | b[4];
    const uint8_t v = kSBoxes[g][row][col];
    // The 4-bit S-box value is written most significant bit first, so 6 becomes 0,1,1,0.
    for (int j = 0; j < 4; ++j) s[4 * g + j] = (v >> (3 - j)) & 1;
  }
  Permute(s, kPermutation, 32, out);
}

// The sixteen rounds with the round keys taken in the given direction.
void CipherBlock(const uint8_t in[8], const DesRoundKeys& keys, bool decrypt, uint8_t out[8]) {
  uint8_t bits[64];
  uint8_t block[64];
  // All of `in` is read into `bits` before anything is written to `out`, which is what lets the
  // two be the same array.
  DesBytesToBits(in, bits);
  Permute(bits, kIp, 64, block);
  // `l` and `r` point into `block`, so the swap below exchanges the halves in place and the final
  // permutation reads them where they lie.
  uint8_t* l = block;
  uint8_t* r = block + 32;
  for (int round = 0; round < kDesRounds; ++round) {
    // Decryption differs only in the key order: round 0 uses K16 and round 15 uses K1.
    const uint8_t* k = keys.k[decrypt ? kDesRounds - 1 - round : round];
    uint8_t f[32];
    Feistel(r, k, f);
    for (int i = 0; i < 32; ++i) l[i] ^= f[i];
    // No swap follows the sixteenth round, which leaves R16 before L16 as the final permutation
    // expects. This is also what lets the same routine undo itself with the keys reversed.
    if (round != kDesRounds - 1) {
      uint8_t t[32];
      std::memcpy(t, l, 32);
      std::memcpy(l, r, 32);
      std::memcpy(r, t, 32);
    }
  }
  Permute(block, kIpInverse, 64, bits);
  DesBitsToBytes(bits, out);
}

// The key bytes take the same least-significant-first bit order as the data. PC-1 never reads bits
// 8, 16, ... 64, so the most significant bit of each key byte has no effect.
void MakeKeys(const uint8_t key[kDesKeySize], DesRoundKeys* keys) {
  uint8_t bits[64];
  DesBytesToBits(key, bits);
  DesMakeSubkeys(bits, keys);
}

}  // namespace

void DesBytesToBits(const uint8_t bytes[8], uint8_t bits[64]) {
  // bits[8 * j + k] is bit k of byte j, so byte 0x01 becomes 1,0,0,0,0,0,0,0.
  for (int j = 0; j < 8; ++j)
    for (int k = 0; k < 8; ++k) bits[8 * j + k] = (bytes[j] >> k) & 1;
}

void DesBitsToBytes(const uint8_t bits[64], uint8_t bytes[8]) {
  for (int j = 0; j < 8; ++j) {
    uint8_t b = 0;
    // `& 1` keeps only the low bit of each entry, so higher bits in `bits` are ignored.
    for (int k = 0; k < 8; ++k) b |= static_cast<uint8_t>((bits[8 * j + k] & 1) << k);
    bytes[j] = b;
  }
}

void DesMakeSubkeys(const uint8_t key_bits[64], DesRoundKeys* keys) {
  DesMakeSubkeys(key_bits, kDesPc2, keys);
}

void DesMakeSubkeys(const uint8_t key_bits[64], const uint8_t pc2[48], DesRoundKeys* keys) {
  uint8_t cd[56];  // C (bits 1-28) followed by D (bits 29-56)
  // PC-1 selects the 56 key bits that feed the schedule and lays them out as the two 28-bit
  // halves.
  Permute(key_bits, kPc1, 56, cd);
  for (int round = 0; round < kDesRounds; ++round) {
    // C and D rotate separately, and the rotations build on one another from round to round. The
    // kShifts entries add up to 28, so both halves are back at their start after round 16.
    RotateLeft(cd, kShifts[round]);
    RotateLeft(cd + 28, kShifts[round]);
    // PC-2 reads 48 of the 56 register bits into this round's key, after this round's rotation.
    Permute(cd, pc2, 48, keys->k[round]);
  }
}

void DesEncryptBlock(const uint8_t in[8], const DesRoundKeys& keys, uint8_t out[8]) {
  CipherBlock(in, keys, false, out);
}

void DesDecryptBlock(const uint8_t in[8], const DesRoundKeys& keys, uint8_t out[8]) {
  CipherBlock(in, keys, true, out);
}

int DesEncrypt(const uint8_t* in, int n, const uint8_t key[kDesKeySize], uint8_t* out,
               int* out_len) {
  if (n < 0) {
    *out_len = 0;
    return -1;
  }
  // Example: n = 13 gives one full block and rest 5. *out_len is then 16, and the last block holds
  // the 5 bytes, zeros at positions 5 and 6, and 3 at position 7.
  const int full = n / kDesBlockSize;
  const int rest = n % kDesBlockSize;
  *out_len = (full + (rest ? 1 : 0)) * kDesBlockSize;
  // Empty input writes nothing, with *out_len already 0, and still returns 1.
  if (n == 0) return 1;

  DesRoundKeys keys;
  MakeKeys(key, &keys);
  for (int i = 0; i < full; ++i)
    DesEncryptBlock(in + i * kDesBlockSize, keys, out + i * kDesBlockSize);
  if (rest) {
    // Zero-initialised, so every byte between the data and position 7 is a padding zero. With rest
    // 7 no zero is left and position 7 holds 1.
    uint8_t last[kDesBlockSize] = {};
    std::memcpy(last, in + full * kDesBlockSize, rest);
    last[kDesBlockSize - 1] = static_cast<uint8_t>(kDesBlockSize - rest);
    DesEncryptBlock(last, keys, out + full * kDesBlockSize);
  }
  return 1;
}

int DesDecrypt(const uint8_t* in, int n, const uint8_t key[kDesKeySize], uint8_t* out,
               int* out_len) {
  *out_len = 0;
  // Ciphertext must come in whole blocks; on rejection *out_len stays 0 and nothing is written.
  if (n < 0 || n % kDesBlockSize != 0) return -1;
  if (n == 0) return 1;

  DesRoundKeys keys;
  MakeKeys(key, &keys);
  const int blocks = n / kDesBlockSize;
  for (int i = 0; i < blocks; ++i)
    DesDecryptBlock(in + i * kDesBlockSize, keys, out + i * kDesBlockSize);

  // A last block that looks padded is cut; any other counts whole.
  const uint8_t* last = out + (blocks - 1) * kDesBlockSize;
  // The pad byte is read as signed, so values 128 to 255 become negative and fail the range test
  // just as 0 and 8 to 127 do.
  const int b = static_cast<int8_t>(last[kDesBlockSize - 1]);
  int kept = kDesBlockSize;
  if (b >= 1 && b <= 7) {
    bool zeros = true;
    // Checks positions 8 - b to 6; with b = 1 the range is empty, so a final byte of 1 alone
    // counts as padding. Example: a block ending 0,0,3 keeps its first 5 bytes.
    for (int i = kDesBlockSize - b; i < kDesBlockSize - 1; ++i) zeros = zeros && last[i] == 0;
    if (zeros) kept = kDesBlockSize - b;
  }
  *out_len = (blocks - 1) * kDesBlockSize + kept;
  return 1;
}
