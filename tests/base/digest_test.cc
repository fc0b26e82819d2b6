/*
 * Tests the MD5 and SHA-1 helpers. Each fixed input's digest is checked both as hex text and as
 * raw bytes passed through HexEncode, and a digest fed in pieces must match the one-shot hex. A
 * buffer shorter than the digest yields 0, and start-up and shut-down of the crypto library may
 * repeat or race with first use.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rtc/base/messagedigest.h"
#include "rtc/base/ssladapter.h"

namespace {

// One input with its expected hex digests; a null entry skips that algorithm for this input.
struct Vector {
  const char* name;
  std::string input;
  const char* md5;   // RFC 1321 A.5, or nullptr
  const char* sha1;  // FIPS 180 / RFC 3174, or nullptr
};

std::string Repeat(const std::string& s, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += s;
  return out;
}

// The million-byte and repeated inputs run the digest over many blocks, not just one.
const Vector kVectors[] = {
    {"empty", "", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"a", "a", "0cc175b9c0f1b6a831c399e269772661", nullptr},
    {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"message_digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
    {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
    {"alnum", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f", nullptr},
    {"digits80", Repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a", nullptr},
    {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"million_a", std::string(1000000, 'a'), nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"rfc3174_test4", Repeat("0123456701234567012345670123456701234567012345670123456701234567", 10),
     nullptr, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
};

TEST(DigestTest, PublishedVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    if (v.md5) {
      EXPECT_EQ(rtc::Md5Hex(v.input), v.md5);
      uint8_t raw[rtc::kMd5DigestLength];
      // The raw bytes must hex-encode to the same text the hex helper gave, so both paths meet one
      // expectation.
      ASSERT_TRUE(rtc::Md5(v.input.data(), v.input.size(), raw));
      EXPECT_EQ(rtc::HexEncode(raw, sizeof(raw)), v.md5);
    }
    if (v.sha1) {
      EXPECT_EQ(rtc::Sha1Hex(v.input), v.sha1);
      uint8_t raw[rtc::kSha1DigestLength];
      ASSERT_TRUE(rtc::Sha1(v.input.data(), v.input.size(), raw));
      EXPECT_EQ(rtc::HexEncode(raw, sizeof(raw)), v.sha1);
    }
  }
}

// Feeding in pieces that straddle the 64-byte block boundary gives the one-shot digest.
TEST(DigestTest, PiecesGiveTheSameDigest) {
  const std::string input = Repeat("The quick brown fox jumps over the lazy dog. ", 7);
  for (auto alg : {rtc::DigestAlgorithm::kMd5, rtc::DigestAlgorithm::kSha1}) {
    const std::string whole = rtc::ComputeDigestHex(alg, input);
    // The input is 45 characters times 7, or 315 bytes. Pieces of 1 and 3 cross each 64-byte
    // boundary mid-piece, 63 ends one short of each boundary, 64 lands on them, and 65 gives four
    // pieces and a last one of 55.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}}) {
      SCOPED_TRACE(piece);
      rtc::MessageDigest digest(alg);
      ASSERT_TRUE(digest.ok());
      // The last piece is cut to what remains, 59 bytes when the piece size is 64.
      for (size_t at = 0; at < input.size(); at += piece)
        digest.Update(input.data() + at, std::min(piece, input.size() - at));
      uint8_t out[rtc::kMaxDigestLength];
      size_t n = digest.Finish(out, sizeof(out));
      // Finish returns how many bytes it wrote, which must be the algorithm's own length.
      ASSERT_EQ(n, rtc::DigestLength(alg));
      EXPECT_EQ(rtc::HexEncode(out, n), whole);
    }
  }
}

TEST(DigestTest, OutputTooSmallIsRefused) {
  uint8_t out[rtc::kSha1DigestLength - 1];
  // The buffer holds 19 bytes: SHA-1's 20 do not fit and 0 is returned, while MD5's 16 do.
  EXPECT_EQ(rtc::ComputeDigest(rtc::DigestAlgorithm::kSha1, "abc", 3, out, sizeof(out)), 0u);
  EXPECT_EQ(rtc::ComputeDigest(rtc::DigestAlgorithm::kMd5, "abc", 3, out, sizeof(out)),
            rtc::kMd5DigestLength);
  rtc::MessageDigest digest(rtc::DigestAlgorithm::kSha1);
  // A digest that was never fed is refused the same way.
  EXPECT_EQ(digest.Finish(out, sizeof(out)), 0u);
}

// Start-up and shut-down may each be called again, and digests work in every state.
TEST(DigestTest, InitializeAndCleanupAreRepeatable) {
  EXPECT_TRUE(rtc::InitializeSSL());
  EXPECT_TRUE(rtc::InitializeSSL());
  EXPECT_EQ(rtc::Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_TRUE(rtc::CleanupSSL());
  EXPECT_TRUE(rtc::CleanupSSL());
  // Digests still work after clean-up.
  EXPECT_EQ(rtc::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // A third clean-up after only two start-ups still succeeds.
  EXPECT_TRUE(rtc::CleanupSSL());
}

// The first digest starts the crypto library; several threads may get there at once.
TEST(DigestTest, FirstUseFromSeveralThreads) {
  // Shut the library down first so the six threads below race to start it.
  ASSERT_TRUE(rtc::CleanupSSL());
  std::vector<std::string> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] { results[i] = rtc::Sha1Hex("abc"); });
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
