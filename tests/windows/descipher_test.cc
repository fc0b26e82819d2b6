/*
 * Tests a DES block cipher and the buffer functions built on it. The block helpers turn an 8-byte
 * key into a bit array with DesBytesToBits, derive round keys with DesMakeSubkeys under a chosen
 * PC-2 table, and encipher or decipher one block. Encrypt and Decrypt wrap DesEncrypt and
 * DesDecrypt, which pad a short last block, decipher whole blocks and report the plaintext length
 * separately from the bytes they write. The tests compare the program's PC-2 with the published
 * one, fix known answers that stored data depends on, and trace padding and its removal, input
 * checks, in-place use and round trips.
 */
#include "src/windows/descipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte. A trailing odd digit is dropped, and std::stoi throws on a
// non-hex pair.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Copies the characters only, without a terminating zero.
Bytes FromText(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Moves bit i to bit 7-i. For example, 0x01 becomes 0x80 and 0x0F becomes 0xF0.
uint8_t ReverseBits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

Bytes ReverseEachByte(Bytes b) {
  for (uint8_t& x : b) x = ReverseBits(x);
  return b;
}

// The table of FIPS 46 that the program's PC-2 departs from.
// clang-format off
constexpr uint8_t kPublishedPc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};
// clang-format on

DesRoundKeys RoundKeys(const Bytes& key, const uint8_t* pc2 = kDesPc2) {
  // The bit array holds one element per key bit, 64 for the 8 key bytes.
  uint8_t key_bits[64];
  DesBytesToBits(key.data(), key_bits);
  DesRoundKeys keys;
  DesMakeSubkeys(key_bits, pc2, &keys);
  return keys;
}

// Enciphers exactly one 8-byte block under the given PC-2 table, so `block` must hold at least 8
// bytes.
Bytes EncryptBlock(const Bytes& key, const Bytes& block, const uint8_t* pc2) {
  Bytes out(8);
  DesEncryptBlock(block.data(), RoundKeys(key, pc2), out.data());
  return out;
}

Bytes Encrypt(const Bytes& key, const Bytes& plain) {
  // The 0xEE fill marks bytes that DesEncrypt leaves untouched. The vector is then cut to the
  // reported length, and a negative length leaves it empty.
  Bytes out(plain.size() + 8, 0xEE);
  int len = -1;
  EXPECT_EQ(DesEncrypt(plain.data(), static_cast<int>(plain.size()), key.data(), out.data(), &len),
            1);
  out.resize(static_cast<size_t>(std::max(len, 0)));
  return out;
}

// Deciphers and returns the reported plaintext length; `all` receives every deciphered byte.
int Decrypt(const Bytes& key, const Bytes& cipher, Bytes* all = nullptr) {
  // The output is as long as the ciphertext, because padding is removed only from the reported
  // length; the padding bytes remain in `all`.
  Bytes out(cipher.size());
  int len = -1;
  EXPECT_EQ(
      DesDecrypt(cipher.data(), static_cast<int>(cipher.size()), key.data(), out.data(), &len), 1);
  if (all) *all = out;
  return len;
}

const Bytes kKey = FromText("operator");

struct KnownAnswer {
  const char* key;
  const char* plain;
  const char* cipher;
};

// With the published PC-2 the block cipher is standard DES behind a reversal of the bits of every
// byte: the known answers of FIPS 81 and the NBS validation set hold for it.
TEST(DesCipherTest, PublishedTableGivesStandardDesWithBitsReversed) {
  const KnownAnswer cases[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
      {"3000000000000000", "1000000000000001", "958E6E627A05557B"},
  };
  for (const KnownAnswer& c : cases) {
    SCOPED_TRACE(c.key);
    // Reversing each byte on the way in and on the way out maps the standard's bit numbering onto
    // the order in which this cipher reads bits.
    const Bytes key = ReverseEachByte(FromHex(c.key));
    const Bytes plain = ReverseEachByte(FromHex(c.plain));
    const Bytes cipher = EncryptBlock(key, plain, kPublishedPc2);
    EXPECT_EQ(ReverseEachByte(cipher), FromHex(c.cipher));

    // Deciphering with the same round keys must restore the bit-reversed plaintext, not the hex
    // text itself.
    Bytes back(8);
    DesDecryptBlock(cipher.data(), RoundKeys(key, kPublishedPc2), back.data());
    EXPECT_EQ(back, plain);
  }
}

TEST(DesCipherTest, ProgramTableNamesOneRegisterBitTwice) {
  int differing = 0;
  for (int i = 0; i < 48; ++i) differing += kDesPc2[i] != kPublishedPc2[i];
  EXPECT_EQ(differing, 1);

  // Counts how often each register bit 1 to 56 is named; index 0 stays unused. Replacing one entry
  // with an already named bit leaves that bit named twice and the replaced bit unnamed.
  std::vector<int> uses(57, 0);
  for (uint8_t bit : kDesPc2) ++uses[bit];
  EXPECT_EQ(std::count(uses.begin() + 1, uses.end(), 2), 1);
  EXPECT_EQ(std::count(uses.begin() + 1, uses.end(), 0), 9);  // the published 8, and one more
}

// Answers worked out with a separate textbook implementation; every stored account file depends
// on these staying the same.
TEST(DesCipherTest, KnownAnswersOfTheProgramsCipher) {
  // The 13-byte plaintext becomes two blocks (16 cipher bytes), so padding is covered as well.
  const KnownAnswer cases[] = {
      {"operator", "Orvalen!", "3b659998ad8e4054"},
      {"abcdefgh", "0123456789ABC", "5ee830f25151861b4c605b2204ddcc34"},
  };
  for (const KnownAnswer& c : cases) {
    SCOPED_TRACE(c.plain);
    const Bytes key = FromText(c.key);
    const Bytes cipher = Encrypt(key, FromText(c.plain));
    EXPECT_EQ(cipher, FromHex(c.cipher));
    Bytes all;
    const int len = Decrypt(key, cipher, &all);
    // Only the reported length is compared; the bytes after it are the padding.
    EXPECT_EQ(Bytes(all.begin(), all.begin() + len), FromText(c.plain));
  }
  // The changed round keys matter: the published table gives other bytes.
  EXPECT_NE(EncryptBlock(kKey, FromText("Orvalen!"), kPublishedPc2), FromHex("3b659998ad8e4054"));
}

// Flipping 0x80 in every key byte leaves the ciphertext unchanged, while flipping 0x01 of one byte
// changes it. Under the bit reversal, the high bit is the one the key schedule drops.
TEST(DesCipherTest, HighBitOfEachKeyByteDoesNotCount) {
  Bytes key = kKey;
  for (uint8_t& b : key) b ^= 0x80;
  EXPECT_EQ(Encrypt(key, FromText("Orvalen!")), Encrypt(kKey, FromText("Orvalen!")));
  Bytes other = kKey;
  other[3] ^= 0x01;
  EXPECT_NE(Encrypt(other, FromText("Orvalen!")), Encrypt(kKey, FromText("Orvalen!")));
}

// A short last block is filled with zeros and ends in the pad count. For n=13, three bytes are
// added (0, 0, 3) and the ciphertext is 16 bytes; for n=16, no block is added.
TEST(DesCipherTest, PartialLastBlockIsPaddedAndCutAgain) {
  struct Case {
    int n;
    int cipher_len;
    Bytes last_block_tail;  // the deciphered last block's bytes behind the plaintext
  } cases[] = {
      {1, 8, {0, 0, 0, 0, 0, 0, 7}}, {13, 16, {0, 0, 3}}, {15, 16, {1}}, {16, 16, {}},
      {21, 24, {0, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Bytes plain(static_cast<size_t>(c.n));
    for (int i = 0; i < c.n; ++i) plain[static_cast<size_t>(i)] = static_cast<uint8_t>('a' + i);
    const Bytes cipher = Encrypt(kKey, plain);
    ASSERT_EQ(static_cast<int>(cipher.size()), c.cipher_len);

    Bytes all;
    EXPECT_EQ(Decrypt(kKey, cipher, &all), c.n);
    Bytes expected = plain;
    expected.insert(expected.end(), c.last_block_tail.begin(), c.last_block_tail.end());
    // The deciphered buffer keeps the padding bytes, while the returned length stops at n.
    EXPECT_EQ(all, expected);
  }
}

// How much of a deciphered last block counts, for whole blocks enciphered as they are.
TEST(DesCipherTest, LastBlockCountsWholeUnlessItLooksPadded) {
  // A last byte k from 1 to 7, with the k-1 bytes before it all zero, is read as padding, so 8-k
  // bytes count. For "ends 3, zeros before", that gives 8-3=5. A last byte of 0, 8, 0x83 or '\n'
  // (10), or a nonzero byte in that run, keeps all 8.
  struct Case {
    const char* name;
    Bytes last;
    int counted;
  } cases[] = {
      {"ends 3, zeros before", {'a', 'b', 'c', 'd', 'e', 0, 0, 3}, 5},
      {"ends 3, byte 5 set", {'a', 'b', 'c', 'd', 'e', 9, 0, 3}, 8},
      {"ends 3, byte 6 set", {'a', 'b', 'c', 'd', 'e', 0, 9, 3}, 8},
      {"ends 1", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 1}, 7},
      {"ends 7, all zero", {'a', 0, 0, 0, 0, 0, 0, 7}, 1},
      {"ends 7, byte 1 set", {'a', 'b', 0, 0, 0, 0, 0, 7}, 8},
      {"ends 8", {0, 0, 0, 0, 0, 0, 0, 8}, 8},
      {"ends 0", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}, 8},
      {"ends 0x83", {'a', 0, 0, 0, 0, 0, 0, 0x83}, 8},
      {"ends newline", {'}', '\n', ' ', ' ', ' ', ' ', ' ', '\n'}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes plain = FromText("12345678");
    plain.insert(plain.end(), c.last.begin(), c.last.end());
    const Bytes cipher = Encrypt(kKey, plain);
    ASSERT_EQ(cipher.size(), 16u);
    Bytes all;
    // The first block "12345678" always counts whole; only the last block is inspected.
    EXPECT_EQ(Decrypt(kKey, cipher, &all), 8 + c.counted);
    // Whatever the count, the deciphered bytes themselves equal the plaintext.
    EXPECT_EQ(all, plain);
  }
}

TEST(DesCipherTest, EmptyAndMisalignedInput) {
  // The same buffer serves as input and output. The 0x5A fill shows whether anything was written.
  uint8_t out[16] = {};
  int len = 99;
  EXPECT_EQ(DesEncrypt(out, 0, kKey.data(), out, &len), 1);
  EXPECT_EQ(len, 0);

  len = 99;
  EXPECT_EQ(DesDecrypt(out, 0, kKey.data(), out, &len), 1);
  EXPECT_EQ(len, 0);

  for (int n : {1, 7, 9, 15, -8}) {
    SCOPED_TRACE(n);
    std::memset(out, 0x5A, sizeof(out));
    len = 99;
    // A length that is not a multiple of 8, or is negative, fails with -1 and sets the length to
    // 0.
    EXPECT_EQ(DesDecrypt(out, n, kKey.data(), out, &len), -1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out[0], 0x5A);  // nothing written
  }
}

// Any key gives a length from 1 to 8, never 0, because at most 7 padding bytes are removed from
// the single block.
TEST(DesCipherTest, WrongKeyNeverGivesAnEmptyPlaintext) {
  const Bytes cipher = Encrypt(kKey, FromText("{\"a\":1}"));
  ASSERT_EQ(cipher.size(), 8u);
  for (int i = 0; i < 256; ++i) {
    const Bytes other = {static_cast<uint8_t>(i), 'x', 'y', 'z', 'w', 'v', 'u', 't'};
    const int len = Decrypt(other, cipher);
    EXPECT_GE(len, 1);
    EXPECT_LE(len, 8);
  }
}

TEST(DesCipherTest, RoundTripsEveryLengthUnderRandomKeys) {
  // The fixed seed makes the keys and texts the same on every run.
  std::mt19937 rng(1234);
  for (int n = 0; n <= 64; ++n) {
    SCOPED_TRACE(n);
    Bytes key(8), plain(static_cast<size_t>(n));
    for (uint8_t& b : key) b = static_cast<uint8_t>(rng());
    // Printable text ending in a line break, like the account file's JSON.
    for (uint8_t& b : plain) b = static_cast<uint8_t>(' ' + rng() % 95);
    // A final '\n' is byte 10, outside 1 to 7, and printable bytes (32 to 126) are too. A whole
    // final block is therefore never read as padded, and every length round-trips exactly.
    if (n > 0) plain.back() = '\n';
    const Bytes cipher = Encrypt(key, plain);
    // The ciphertext size rounds up to whole blocks: n=13 gives 16 and n=0 gives 0.
    EXPECT_EQ(cipher.size(), static_cast<size_t>((n + 7) / 8 * 8));
    Bytes all;
    const int len = Decrypt(key, cipher, &all);
    ASSERT_EQ(len, n);
    EXPECT_EQ(Bytes(all.begin(), all.begin() + len), plain);
  }
}

TEST(DesCipherTest, BlocksMayBeCipheredInPlace) {
  // The program's table is the one-argument form's.
  uint8_t key_bits[64];
  DesBytesToBits(kKey.data(), key_bits);
  DesRoundKeys keys;
  DesMakeSubkeys(key_bits, &keys);
  uint8_t block[8] = {'O', 'r', 'v', 'a', 'l', 'e', 'n', '!'};
  // Input and output are the same pointer, so the block is enciphered in place.
  DesEncryptBlock(block, keys, block);
  // This matches the known answer from the buffer test for the same key and text.
  EXPECT_EQ(Bytes(block, block + 8), FromHex("3b659998ad8e4054"));
  DesDecryptBlock(block, keys, block);
  EXPECT_EQ(Bytes(block, block + 8), FromText("Orvalen!"));
}

}  // namespace
