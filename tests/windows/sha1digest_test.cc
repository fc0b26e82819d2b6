// The installer digest: SHA-1 against the published vectors and against the crypto library at the
// block edges, the corrupted state, and whole files.
#include "src/windows/sha1digest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "rtc/base/messagedigest.h"

namespace {

// Upper-cases a hex string, so the crypto library's digest compares with HexUpper's text whatever
// case it comes in.
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Feeds `data` to one digest in chunks of `piece` bytes, the last one shorter: 10 bytes by 3 go in
// as 3, 3, 3, 1. Empty data makes no Add call, so Finish runs on nothing.
std::string DigestInPieces(const std::string& data, size_t piece) {
  Sha1Digest d;
  for (size_t at = 0; at < data.size(); at += piece) {
    d.Add(data.data() + at, std::min(piece, data.size() - at));
  }
  EXPECT_TRUE(d.Finish());
  return d.HexUpper();
}

TEST(Sha1Digest, PublishedVectorsWhateverThePieces) {
  struct Case {
    std::string data;
    const char* hex;
  } cases[] = {
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
  };
  for (const Case& c : cases) {
    // 3 never lines up with the 64-byte SHA-1 block. 1 << 20 is 1,048,576, more than the
    // million-byte case, so that case goes in with one Add.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{64}, size_t{1024}, size_t{1} << 20}) {
      EXPECT_EQ(DigestInPieces(c.data, piece), c.hex) << c.data.size() << " bytes by " << piece;
    }
  }
}

TEST(Sha1Digest, AgreesWithTheCryptoLibraryAroundTheBlockAndPaddingEdges) {
  // 55 bytes leave room in the last block for the 0x80 byte and the 8-byte length (55 + 1 + 8 =
  // 64), while 56 need another block. The other sizes sit on either side of block multiples.
  for (size_t n : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1023, 1024, 1025}) {
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 7 + 1);
    // Chunks of 17 cut across every 64-byte block boundary.
    EXPECT_EQ(DigestInPieces(data, 17), Upper(rtc::Sha1Hex(data))) << n << " bytes";
  }
}

TEST(Sha1Digest, InputAfterTheDigestCorruptsIt) {
  Sha1Digest d;
  d.Add("abc", 3);
  ASSERT_TRUE(d.Finish());
  EXPECT_TRUE(d.Finish());  // a second finish changes nothing
  EXPECT_EQ(d.HexUpper(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // A zero-length Add after Finish leaves the digest intact; only real bytes corrupt it.
  d.Add("", 0);  // nothing added, nothing spoilt
  EXPECT_FALSE(d.corrupted());
  d.Add("d", 1);
  EXPECT_TRUE(d.corrupted());
  EXPECT_FALSE(d.Finish());
  EXPECT_EQ(d.HexUpper(), "");
  // Reset clears the corruption and starts over, so finishing at once gives the empty-message
  // digest.
  d.Reset();
  ASSERT_TRUE(d.Finish());
  EXPECT_EQ(d.HexUpper(), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

class Sha1OfFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sha1file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& data) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  std::string dir_;
};

TEST_F(Sha1OfFileTest, WholeFilesOfEverySizeAroundTheReadPiece) {
  for (size_t n : {0, 1, 1023, 1024, 1025, 2048, 5000}) {
    std::string data(n, '\0');
    // The pattern repeats every 251 bytes, which does not divide 1024, so no two read chunks are
    // alike.
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i % 251);
    // Each size reuses one name; the ofstream truncates the earlier file.
    auto hex = Sha1OfFile(Write("PilotSetup.exe", data));
    ASSERT_TRUE(hex.has_value()) << n;
    EXPECT_EQ(*hex, Upper(rtc::Sha1Hex(data))) << n << " bytes";
    EXPECT_EQ(hex->size(), 40u);
  }
}

TEST_F(Sha1OfFileTest, NothingForAFileThatCannotBeOpenedOrRead) {
  EXPECT_FALSE(Sha1OfFile(dir_ + "/missing.exe").has_value());
  // A folder opens but cannot be read: no digest of nothing may stand for it.
  EXPECT_FALSE(Sha1OfFile(dir_).has_value());
}

}  // namespace
