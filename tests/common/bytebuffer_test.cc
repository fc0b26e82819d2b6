/*
 * Tests ByteBuffer's growth, editing and file I/O, checking after each step that length, capacity
 * and the zeroed tail agree. Storage grows in whole kibibytes and keeps at least four zero bytes
 * past the content, which TailIsZero and the spare-capacity checks verify. TempDir gives the file
 * tests their own folder, which is deleted afterwards. Content turns the live bytes into a string
 * for comparison. The failure cases check that a failed load keeps both the old content and the
 * old storage pointer.
 */
#include "src/common/bytebuffer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Every byte from the length to the capacity is zero.
bool TailIsZero(const ByteBuffer& b) {
  // Reads the bytes from length up to capacity through data(), past the content itself.
  for (int i = b.length(); i < b.capacity(); ++i) {
    if (b.data()[i] != 0) return false;
  }
  return true;
}

// Passes the length explicitly, so zero bytes inside the content stay in the string.
std::string Content(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.length()));
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/bytebuffer_test.XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl in place and creates the folder; the std::string
    // assignment copies the name before tmpl goes out of scope.
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    FILE* f = std::fopen(File(name).c_str(), "wb");
    // An ASSERT in a void helper returns only from Write; the calling test keeps running, with the
    // failure recorded.
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

 private:
  std::string path_;
};

// Capacity is the needed size plus four, rounded up to 1024: 1020 + 4 fits 1024 exactly, 1021 + 4
// = 1025 needs 2048, and 10000 + 4 = 10004 rounds to 10240.
TEST(ByteBufferTest, GrowsToTheNextKibibyteWithFourSpareZeroBytes) {
  struct Case {
    int needed;
    int capacity;
  } cases[] = {{1, 1024}, {1020, 1024}, {1021, 2048}, {2044, 2048}, {2045, 3072}, {10000, 10240}};
  for (const Case& c : cases) {
    ByteBuffer b(c.needed);
    EXPECT_EQ(b.length(), c.needed);
    EXPECT_EQ(b.capacity(), c.capacity) << "needed " << c.needed;
    EXPECT_TRUE(TailIsZero(b));
  }
  // A zero size allocates nothing, so data() is null and capacity is 0.
  ByteBuffer empty(0);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.capacity(), 0);
}

TEST(ByteBufferTest, AppendKeepsContentAndZeroesEveryGrownTail) {
  ByteBuffer b;
  std::string expected;
  const std::string chunk(300, 'x');
  // Twelve rounds of 300 bytes cross several kibibyte boundaries, so the tail is checked after
  // each regrowth.
  for (int round = 0; round < 12; ++round) {
    ASSERT_EQ(b.Append(chunk.data(), static_cast<int>(chunk.size())), 300);
    expected += chunk;
    ASSERT_EQ(Content(b), expected);
    ASSERT_GE(b.capacity() - b.length(), 4);
    ASSERT_TRUE(TailIsZero(b)) << "round " << round;
  }
  // Null data, or a zero or negative count, appends nothing and returns 0, leaving 12 × 300 = 3600
  // bytes.
  EXPECT_EQ(b.Append(nullptr, 5), 0);
  EXPECT_EQ(b.Append("abc", 0), 0);
  EXPECT_EQ(b.Append("abc", -1), 0);
  EXPECT_EQ(b.length(), 3600);
}

TEST(ByteBufferTest, ClearKeepsStorageAndReserveOnlyGrows) {
  ByteBuffer b;
  b.Append("hello", 5);
  const uint8_t* storage = b.data();
  b.Clear();
  EXPECT_EQ(b.length(), 0);
  EXPECT_EQ(b.data(), storage);
  EXPECT_EQ(b.capacity(), 1024);
  // Reserve returns true only when it has to grow: 1024 already fits, while 1025 moves to the next
  // kibibyte.
  EXPECT_FALSE(b.Reserve(1024));
  EXPECT_TRUE(b.Reserve(1025));
  EXPECT_EQ(b.capacity(), 2048);
  b.Free();
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.capacity(), 0);
}

TEST(ByteBufferTest, Erase) {
  struct Case {
    const char* name;
    int pos, count;
    const char* after;
  } cases[] = {
      {"middle", 2, 3,
       "ab"
       "fghij"},
      {"front", 0, 1, "bcdefghij"},
      {"reaching the end cuts at pos", 7, 3, "abcdefg"},
      {"beyond the end cuts at pos", 4, 100, "abcd"},
      {"zero count", 2, 0, "abcdefghij"},
      {"negative count", 2, -3, "abcdefghij"},
      {"pos at length", 10, 1, "abcdefghij"},
      {"negative pos", -1, 2, "abcdefghij"},
  };
  // A count reaching past the end cuts at pos. A zero or negative count, a pos at length or a
  // negative pos leaves all ten bytes.
  for (const Case& c : cases) {
    ByteBuffer b;
    b.Append("abcdefghij", 10);
    b.Erase(c.pos, c.count);
    EXPECT_EQ(Content(b), c.after) << c.name;
  }
}

TEST(ByteBufferTest, Put) {
  ByteBuffer b;
  b.Append("abcdefgh", 8);
  // Put writes at the offset and sets the length to offset plus count, so "XY" at 2 drops "efgh"
  // and leaves four bytes.
  EXPECT_EQ(b.Put(2, "XY", 2), 4) << "a put ends the buffer behind it, even when shorter";
  EXPECT_EQ(Content(b), "abXY");
  EXPECT_EQ(b.Put(-1, "12", 2), 6) << "a negative offset appends";
  EXPECT_EQ(Content(b), "abXY12");
  EXPECT_EQ(b.Put(3, nullptr, 0), 0) << "no bytes at a non-zero offset changes nothing";
  EXPECT_EQ(Content(b), "abXY12");
  EXPECT_EQ(b.Put(0, "zz", 0), 0) << "no bytes at offset zero empties";
  EXPECT_EQ(b.length(), 0);
}

TEST(ByteBufferTest, PutPastTheEndDoesNotExposeEarlierContent) {
  ByteBuffer b;
  b.Append("secret-secret", 13);
  b.Clear();
  // After Clear the old bytes still sit in storage, so the six bytes before offset 6 must read as
  // zeros, not as those bytes.
  ASSERT_EQ(b.Put(6, "!", 1), 7);
  EXPECT_EQ(Content(b), std::string(6, '\0') + "!");
}

TEST(ByteBufferTest, FileRoundTripsKeepEveryByte) {
  TempDir dir;
  // The sizes straddle the 1020/1021 edge, where the spare zeros force a second kibibyte, and
  // include files of many kibibytes.
  for (int size : {0, 1, 1020, 1021, 5000, 70000}) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7 + 3);
    ByteBuffer out;
    out.Append(bytes.data(), size);
    const std::string path = dir.File("f" + std::to_string(size));
    ASSERT_TRUE(out.SaveFile(path));

    ByteBuffer in;
    // The older, longer content must be replaced entirely, not overwritten in part.
    in.Append("previous content that is longer than some files", 48);
    ASSERT_TRUE(in.LoadFile(path)) << size;
    EXPECT_EQ(Content(in), bytes) << size;
    EXPECT_GE(in.capacity() - in.length(), 4);
    EXPECT_TRUE(TailIsZero(in)) << "a loaded text is zero-terminated, size " << size;
  }
}

TEST(ByteBufferTest, SaveFileTruncatesAnOlderLongerFile) {
  TempDir dir;
  dir.Write("f", std::string(5000, 'o'));
  ByteBuffer b;
  b.Append("new", 3);
  ASSERT_TRUE(b.SaveFile(dir.File("f")));
  ByteBuffer in;
  ASSERT_TRUE(in.LoadFile(dir.File("f")));
  EXPECT_EQ(Content(in), "new");
}

// A load that fails leaves the buffer exactly as it was: never a part of a file passed off as
// the whole, never an emptied buffer.
TEST(ByteBufferTest, FailedLoadLeavesTheBufferAsItWas) {
  TempDir dir;
  dir.Write("big", std::string(3000, 'b'));
  ::mkdir(dir.File("folder").c_str(), 0700);
  struct Case {
    const char* name;
    std::string path;
    int max_bytes;
  } cases[] = {
      {"missing file", dir.File("missing"), 0},
      {"larger than the limit", dir.File("big"), 2999},
      {"larger than a small limit", dir.File("big"), 1},
      {"read error (a folder)", dir.File("folder"), 0},
  };
  for (const Case& c : cases) {
    ByteBuffer b;
    b.Append("kept", 4);
    const uint8_t* storage = b.data();
    // The limits 2999 and 1 sit below the 3000-byte file; the other two cases fail on open or
    // read.
    EXPECT_FALSE(b.LoadFile(c.path, c.max_bytes)) << c.name;
    EXPECT_EQ(Content(b), "kept") << c.name;
    // An unchanged pointer shows that the failed load did not reallocate.
    EXPECT_EQ(b.data(), storage) << c.name;
  }
}

TEST(ByteBufferTest, LoadAtTheLimitAndWithoutAKnownSize) {
  TempDir dir;
  dir.Write("exact", std::string(1020, 'e'));  // fills the first kibibyte up to its spare zeros
  ByteBuffer b;
  // The limit is inclusive: the 1020-byte file loads with a limit of 1020 or 1021, but not 1019.
  EXPECT_TRUE(b.LoadFile(dir.File("exact"), 1020));
  EXPECT_EQ(b.length(), 1020);
  EXPECT_TRUE(b.LoadFile(dir.File("exact"), 1021));
  EXPECT_FALSE(b.LoadFile(dir.File("exact"), 1019));

  // Files of the proc file system report no size; they are read to their end all the same.
  ByteBuffer proc;
  ASSERT_TRUE(proc.LoadFile("/proc/self/status"));
  EXPECT_NE(Content(proc).find("Pid:"), std::string::npos);
  // A size learned only by reading still counts against max_bytes.
  EXPECT_FALSE(proc.LoadFile("/proc/self/status", 8)) << "and a limit still holds for them";
}

TEST(ByteBufferTest, SaveFileReportsFailures) {
  ByteBuffer b;
  b.Append("data", 4);
  EXPECT_FALSE(b.SaveFile("/nonexistent-folder/x")) << "cannot create";
  // /dev/full accepts the open and refuses every write.
  if (::access("/dev/full", W_OK) == 0) {
    EXPECT_FALSE(b.SaveFile("/dev/full")) << "a write that fails is no success";
  }
}

TEST(ByteBufferTest, MovedBufferTakesTheStorage) {
  ByteBuffer a;
  a.Append("abc", 3);
  ByteBuffer b(std::move(a));
  EXPECT_EQ(Content(b), "abc");
  // The move leaves the source with no storage, and assigning back restores the content.
  EXPECT_EQ(a.data(), nullptr);  // NOLINT: moved-from state is specified
  a = std::move(b);
  EXPECT_EQ(Content(a), "abc");
}

}  // namespace
