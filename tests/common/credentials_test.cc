/*
 * Tests the credential helpers: MD5 and SHA-1 digests in text and buffer forms, password hashing
 * with trimming and a suffix, seeded random filler text, and login tokens that carry a
 * 40-character digest at fixed positions. A token and the random text of the same seed have the
 * same length, so the last token test rebuilds the filler with random_text_from_seed and compares
 * every position that is not a digest position.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "common/credentials.h"

namespace {

TEST(DigestTextTest, TextFormsGiveLowerCaseHex) {
  EXPECT_EQ(md5_hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(sha1_hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The server link's own key is the MD5 of its login text with the terminating zero.
  EXPECT_EQ(md5_hex("{\"a\":1}", 8), "536f658d5461808e421fec5188c0d7ae");
  // A zero length or a null input gives an empty text rather than the digest of empty input.
  EXPECT_EQ(md5_hex("abc", 0), "");
  EXPECT_EQ(sha1_hex(nullptr, 3), "");
}

// The buffer form returns 0 when there are no outputs, no input or a zero length. When a capacity
// is too small it writes the needed size back and writes nothing. With only the raw output it
// returns 1, and with the text output it returns the hex length plus its terminating zero.
TEST(DigestTextTest, BufferFormsCheckTheirOutputs) {
  using Fn = int (*)(const void*, size_t, uint8_t*, int*, char*, int*);
  const struct {
    const char* name;
    Fn fn;
    int raw;
    const char* hex;
  } algs[] = {
      {"md5", md5_hex, 16, "900150983cd24fb0d6963f7d28e17f72"},
      {"sha1", sha1_hex, 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  for (const auto& a : algs) {
    SCOPED_TRACE(a.name);
    uint8_t raw[20] = {};
    char text[41] = {};
    // The text capacity counts the terminating zero: 16 raw MD5 bytes need 32 hex digits plus 1,
    // so 33.
    int raw_cap = a.raw, text_cap = a.raw * 2 + 1;

    EXPECT_EQ(a.fn("abc", 3, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(a.fn("abc", 0, raw, &raw_cap, text, &text_cap), 0);
    EXPECT_EQ(a.fn(nullptr, 3, raw, &raw_cap, text, &text_cap), 0);

    // One byte short of the raw size is refused, and the needed size (16 for MD5, 20 for SHA-1) is
    // written back into small.
    int small = a.raw - 1;
    EXPECT_EQ(a.fn("abc", 3, raw, &small, nullptr, nullptr), 0);
    EXPECT_EQ(small, a.raw);
    // Twice the raw size holds the hex digits but not their zero, so it is refused, and the needed
    // size becomes 33 or 41.
    small = a.raw * 2;
    EXPECT_EQ(a.fn("abc", 3, nullptr, nullptr, text, &small), 0);
    EXPECT_EQ(small, a.raw * 2 + 1);
    EXPECT_EQ(text[0], '\0') << "nothing is written to a too-small output";

    // A raw-only success returns 1, not a byte count.
    EXPECT_EQ(a.fn("abc", 3, raw, &raw_cap, nullptr, nullptr), 1);
    EXPECT_EQ(a.fn("abc", 3, raw, &raw_cap, text, &text_cap), a.raw * 2 + 1);
    EXPECT_STREQ(text, a.hex);
    char raw_hex[41] = {};
    // Printing the raw bytes as hex must match the text form, which shows both outputs hold the
    // same digest.
    for (int i = 0; i < a.raw; ++i) snprintf(raw_hex + 2 * i, 3, "%02x", raw[i]);
    EXPECT_STREQ(raw_hex, a.hex);
  }
}

// Only spaces are trimmed. A leading tab changes the digest, an inner space is kept, and another
// suffix gives another digest. The result 40 is the hex length of the digest.
TEST(HashPasswordTest, TrimsSpacesAndAppendsTheSuffix) {
  const struct {
    const char* password;
    const char* suffix;
    int result;
    const char* digest;
  } cases[] = {
      {"secret", kDefaultPasswordSuffix, 40, "cd6e76984a2b3f5bd841ce9c72dcf4e2460be532"},
      {"  secret   ", kDefaultPasswordSuffix, 40, "cd6e76984a2b3f5bd841ce9c72dcf4e2460be532"},
      {" pass word ", kDefaultPasswordSuffix, 40, "475c464100ce3889ffafa8b5c23ce46ec6647905"},
      {"\tsecret", kDefaultPasswordSuffix, 40, "f56957def01adbd4949f8365a1c4097f14248ec3"},
      {"secret", ".OTHER", 40, "dcc5a3e69b1b0a6114fabd15281561f2336a6a7d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    std::string out;
    EXPECT_EQ(hash_password(c.password, c.suffix, &out), c.result);
    EXPECT_EQ(out, c.digest);
  }
}

// An empty password returns 0 and leaves out untouched. A password of only spaces also returns 0
// but clears out.
TEST(HashPasswordTest, BlankPasswordGivesNoDigest) {
  std::string out = "previous";
  EXPECT_EQ(hash_password("", kDefaultPasswordSuffix, &out), 0);
  EXPECT_EQ(out, "previous");
  EXPECT_EQ(hash_password("    ", kDefaultPasswordSuffix, &out), 0);
  EXPECT_EQ(out, "");
}

// The token alphabet is digits and lower-case letters, 36 characters, which matches the size check
// on the collected set below.
bool IsTokenChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// Across many seeds the text stays within its area and its alphabet: a draw outside 0..32767
// would make the length overrun the 81 bytes, and the largest draw must not give a "{".
TEST(RandomTextTest, ShapeOverManySeeds) {
  std::set<int> lengths;
  std::set<char> chars;
  for (unsigned seed = 0; seed < 20000; ++seed) {
    // The 8 spare bytes are filled with 0x55 so that any write past kRandomTextArea shows up in
    // the check below.
    char area[kRandomTextArea + 8];
    std::memset(area, 0x55, sizeof(area));
    int len = -1;
    random_text_from_seed(seed, area, &len);
    ASSERT_GE(len, 64) << seed;
    ASSERT_LE(len, 80) << seed;
    ASSERT_EQ(area[len], '\0');
    ASSERT_EQ(static_cast<unsigned char>(area[kRandomTextArea]), 0x55) << "wrote past the area";
    for (int i = 0; i < len; ++i) {
      ASSERT_TRUE(IsTokenChar(area[i])) << "seed " << seed << " char " << int(area[i]);
      chars.insert(area[i]);
    }
    lengths.insert(len);
  }
  EXPECT_EQ(chars.size(), 36u);
  EXPECT_GE(lengths.size(), 16u) << "lengths spread over 64..79 (80 is rare)";
}

// Tokens depend only on the digest and the seed, so one seed gives equal tokens and the next seed
// gives a different one. login_token_digest must recover the digest from either token.
TEST(LoginTokenTest, CarriesTheDigestAtFixedPositions) {
  const std::string digest = "cd6e76984a2b3f5bd841ce9c72dcf4e2460be532";
  std::string a, b, c;
  int la = make_login_token_from_seed(digest, 1000, &a);
  EXPECT_EQ(make_login_token_from_seed(digest, 1000, &b), la);
  int lc = make_login_token_from_seed(digest, 1001, &c);
  EXPECT_EQ(a, b) << "the same second gives the same token";
  EXPECT_NE(a, c);
  for (const auto& [len, token] : {std::pair{la, a}, std::pair{lc, c}}) {
    EXPECT_EQ(len, static_cast<int>(token.size()));
    EXPECT_GE(len, 64);
    EXPECT_LE(len, 80);
    EXPECT_EQ(login_token_digest(token), digest);
    for (char ch : token) EXPECT_TRUE(IsTokenChar(ch));
    // Digest character i sits at kLoginTokenDigestPositions[i].
    for (int i = 0; i < kSha1HexLength; ++i)
      EXPECT_EQ(token[kLoginTokenDigestPositions[i]], digest[i]);
  }
  // Outside the digest positions the token is filler from the random text.
  char filler[kRandomTextArea] = {};
  int n = 0;
  random_text_from_seed(1001, filler, &n);
  // The token is as long as the random text of its seed, because it is that text with the digest
  // written over it.
  ASSERT_EQ(n, lc);
  std::set<int> positions(std::begin(kLoginTokenDigestPositions),
                          std::end(kLoginTokenDigestPositions));
  for (int i = 0; i < n; ++i) {
    if (!positions.count(i)) {
      EXPECT_EQ(c[i], filler[i]) << i;
    }
  }
}

// A digest that is not exactly 40 characters gives 0 and leaves out unchanged. A 63-character
// token, shorter than the minimum of 64, gives no digest.
TEST(LoginTokenTest, WrongDigestLengthGivesNoToken) {
  std::string out = "untouched";
  EXPECT_EQ(make_login_token(std::string(39, 'a'), &out), 0);
  EXPECT_EQ(make_login_token(std::string(41, 'a'), &out), 0);
  EXPECT_EQ(make_login_token("", &out), 0);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(login_token_digest(std::string(63, 'a')), "");
}

// make_login_token seeds from the current second. Equality is checked only if the clock did not
// move between the calls, so a second boundary cannot make the test fail.
TEST(LoginTokenTest, TokensOfOneSecondAreEqual) {
  const std::string digest(40, 'f');
  std::string a, b;
  time_t t0 = time(nullptr);
  make_login_token(digest, &a);
  make_login_token(digest, &b);
  if (time(nullptr) == t0) {
    EXPECT_EQ(a, b);
  }
  EXPECT_EQ(login_token_digest(a), digest);
}

}  // namespace
