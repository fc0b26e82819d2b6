/*
 * Exercises the packet type and its framing: PacketHeader packs a fixed 24-byte little-endian
 * header, and CVxpacket keeps that header and a body in one buffer. set_data stores the body
 * either as given or, with a key, enciphered and grown to EncodedLength, and decrypt turns it back
 * into the plain body. The static get_frame_length and load_frame cut whole frames out of a
 * receive buffer. The Drain helper further down loops them as a receive path would, so a stream
 * split anywhere yields the same bodies in the same order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/bytebuffer.h"
#include "common/vxcipher.h"
#include "common/vxpacket.h"

namespace {

// Every keyed test uses this key text; enciphering and deciphering need the same text for the
// round trips to match.
constexpr char kKey[] = "9e107d9d372bb6826bd81d3542a419d6";

// Reads the body of a const packet through a copy, so whatever get_data does to the packet it is
// called on never reaches the caller's packet.
std::string Body(const CVxpacket& p) {
  CVxpacket copy = p;
  int len = 0;
  uint8_t* data = copy.get_data(&len);
  // The length comes from get_data and not from a terminator, so bodies with embedded zero bytes
  // come back whole.
  return std::string(reinterpret_cast<char*>(data), len);
}

// Copies exactly frame_length bytes, the header plus the stored body, which is what goes on the
// wire.
std::vector<uint8_t> Frame(const CVxpacket& p) {
  return std::vector<uint8_t>(p.get_buffer(), p.get_buffer() + p.frame_length());
}

TEST(PacketHeaderTest, EncodesLittleEndianAtFixedOffsets) {
  PacketHeader h;
  h.zone_id = 0x01020304;
  h.time = 0xA1B2C3D4;
  h.sender = 0x1122;
  h.receiver = 0xFFFF;
  h.type = 0x0203;
  h.prompt = 0x8001;
  h.sequence = 0xFE;
  h.encrypted = 1;
  h.body_length = 0xBEEF;
  // Magic at bytes 0..3, then zone_id, time, sender, receiver, type, prompt, sequence, encrypted
  // and body_length, each with the least significant byte first; 0xBEEF lands at 22..23 as EF BE.
  const uint8_t expect[24] = {'t',  'E',  'l',  'V',  0x04, 0x03, 0x02, 0x01,
                              0xD4, 0xC3, 0xB2, 0xA1, 0x22, 0x11, 0xFF, 0xFF,
                              0x03, 0x02, 0x01, 0x80, 0xFE, 0x01, 0xEF, 0xBE};
  uint8_t out[24];
  h.Encode(out);
  EXPECT_EQ(0, std::memcmp(out, expect, 24));

  PacketHeader back = PacketHeader::Decode(expect);
  EXPECT_EQ(back.magic, kPacketMagic);
  EXPECT_EQ(back.zone_id, h.zone_id);
  EXPECT_EQ(back.time, h.time);
  EXPECT_EQ(back.sender, h.sender);
  EXPECT_EQ(back.receiver, h.receiver);
  EXPECT_EQ(back.type, h.type);
  EXPECT_EQ(back.prompt, h.prompt);
  EXPECT_EQ(back.sequence, h.sequence);
  EXPECT_EQ(back.encrypted, h.encrypted);
  EXPECT_EQ(back.body_length, h.body_length);
}

TEST(PacketTest, ConstructorsFillTheHeader) {
  const uint32_t before = static_cast<uint32_t>(time(nullptr));
  // Arguments in order: type, zone id, sender, receiver, encrypted flag, prompt. The constructor
  // stamps the time itself, so the test brackets it between two clock reads.
  CVxpacket p(301, 70000, 5, 65535, true, 23);
  const uint32_t after = static_cast<uint32_t>(time(nullptr));
  EXPECT_EQ(std::memcmp(p.get_buffer(), "tElV", 4), 0);
  EXPECT_EQ(p.get_type(), 301);
  EXPECT_EQ(p.get_zone_id(), 70000u);
  EXPECT_EQ(p.get_sender(), 5);
  EXPECT_EQ(p.get_receiver(), 65535);
  EXPECT_TRUE(p.is_encrypted());
  EXPECT_EQ(p.get_prompt(), 23);
  EXPECT_GE(p.get_time(), before);
  EXPECT_LE(p.get_time(), after);
  EXPECT_EQ(p.get_data_len(), 0);
  EXPECT_EQ(p.get_packet_len(), 24);
  EXPECT_EQ(p.frame_length(), 24);
  EXPECT_TRUE(p.is_valid());

  // A default packet holds only the magic, with zeros after it, and still counts as valid.
  CVxpacket empty;
  const uint8_t only_magic[24] = {'t', 'E', 'l', 'V'};
  EXPECT_EQ(std::memcmp(empty.get_buffer(), only_magic, 24), 0);
  EXPECT_TRUE(empty.is_valid());
  EXPECT_FALSE(empty.is_empty());

  // clear wipes the magic too, so the packet becomes empty and invalid, and get_buffer_or_empty
  // then gives an empty string instead of the raw bytes.
  empty.clear();
  EXPECT_TRUE(empty.is_empty());
  EXPECT_FALSE(empty.is_valid());
  EXPECT_STREQ(empty.get_buffer_or_empty(), "");
}

TEST(PacketTest, SequenceContinuesWithinASecondAndRestartsAtZero) {
  // Trace: the first call in a new second returns 0 without moving the counter, and every other
  // call advances the counter and returns its low byte. That gives 0,1,2 at t, then 0 and 3 at
  // t+1. At t+5 the first call gives 0, the loop draws 4..255, and the next call wraps to 0.
  PacketSequence seq;
  const uint32_t t = 1700000000;
  EXPECT_EQ(seq.Next(t), 0);
  EXPECT_EQ(seq.Next(t), 1);
  EXPECT_EQ(seq.Next(t), 2);
  EXPECT_EQ(seq.Next(t + 1), 0);
  EXPECT_EQ(seq.Next(t + 1), 3);
  EXPECT_EQ(seq.Next(t + 5), 0);
  for (int i = 4; i < 256; ++i) seq.Next(t + 5);
  EXPECT_EQ(seq.Next(t + 5), 0) << "the byte wraps with the counter";
  EXPECT_EQ(seq.Next(t + 5), 1);
}

// Packets are built on several threads at once; within one second no two of them share a
// sequence byte (fewer than 256 packets here), which needs the shared counter to move as one step.
TEST(PacketTest, SequenceIsSharedSafelyAcrossThreads) {
  // 4 threads × 50 packets = 200, under 256, so even if all of them land in one second their
  // sequence bytes must all differ.
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::vector<std::pair<uint32_t, uint8_t>>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kEach; ++i) {
        CVxpacket p(1, 0, 0, 0, false, 0);
        seen[t].emplace_back(p.get_time(), p.get_sequence());
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Duplicates are grouped by the stamped second, because the sequence restarts at 0 in each new
  // second.
  std::map<uint32_t, std::multiset<uint8_t>> by_second;
  for (const auto& list : seen)
    for (const auto& [second, seq] : list) by_second[second].insert(seq);
  for (const auto& [second, seqs] : by_second) {
    std::set<uint8_t> distinct(seqs.begin(), seqs.end());
    EXPECT_EQ(distinct.size(), seqs.size()) << "second " << second;
  }
}

TEST(PacketTest, PlainBodyIsStoredByteForByte) {
  // The packet is built with the encrypted flag set; storing a body with a null key must clear it.
  CVxpacket p(1, 0, 0, 0, true, 0);
  // Nine bytes with a zero at index 7, so the body has to be kept by its length and not as a C
  // string.
  const std::string body("{\"a\":1}\0x", 9);
  ASSERT_TRUE(p.set_data(body.data(), static_cast<int>(body.size()), nullptr));
  EXPECT_FALSE(p.is_encrypted());
  EXPECT_EQ(Body(p), body);
  EXPECT_EQ(p.get_data_len(), 9);
  EXPECT_EQ(p.frame_length(), 33);
  EXPECT_EQ(p.get_data()[9], 0) << "a zero byte follows the body";
  EXPECT_TRUE(p.is_valid());
}

TEST(PacketTest, EncipheredBodyRoundTripsThroughTheWire) {
  // 1, 2 and 3 cover every remainder mod 3 of the encoding. 49149 is the longest body whose
  // encoded length, 4 × 16383 = 65532, still fits the 16-bit length field.
  for (int n : {1, 2, 3, 4, 100, 1024, 49149}) {
    SCOPED_TRACE(n);
    std::string body(n, '\0');
    for (int i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
    CVxpacket out(7, 3, 4, 5, false, 0);
    ASSERT_TRUE(out.set_data(body.data(), n, kKey));
    EXPECT_TRUE(out.is_encrypted());
    EXPECT_EQ(out.get_data_len(), EncodedLength(n));
    EXPECT_EQ(out.get_data()[out.get_data_len()], 0);

    CVxpacket in;
    std::vector<uint8_t> wire = Frame(out);
    // The receiver sees only the wire bytes, so the header written by set_data must be enough to
    // rebuild the packet.
    ASSERT_TRUE(in.load_frame(wire.data(), wire.size()));
    int len = 0;
    uint8_t* plain = in.decrypt(kKey, &len);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), len), body);
    EXPECT_EQ(plain[len], 0);
    EXPECT_EQ(in.get_data_len(), n);
    EXPECT_EQ(in.frame_length(), n + 24);
    EXPECT_FALSE(in.is_encrypted());
    EXPECT_EQ(in.get_type(), 7);
  }
}

// The stored length must fit the 16-bit field: a longer body is refused, never sent with a
// wrapped length, and the packet keeps what it had.
TEST(PacketTest, BodyTooLongForTheLengthFieldIsRefused) {
  // Plain bodies may reach 65535 bytes. Keyed bodies grow by 4 per 3 bytes, so 49149 encodes to
  // 65532 and 49150 to 65536, one past what the field holds.
  const struct {
    int len;
    bool keyed;
    bool ok;
  } cases[] = {
      {65535, false, true}, {65536, false, false}, {200000, false, false},
      {49149, true, true},  {49150, true, false},  {65535, true, false},
  };
  std::vector<char> big(200000, 'z');
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.len) + (c.keyed ? " keyed" : " plain"));
    CVxpacket p(1, 0, 0, 0, false, 0);
    // A three-byte body goes in first, so a refusal can be seen to keep it: 24 + 3 = 27.
    ASSERT_TRUE(p.set_data("old", 3, nullptr));
    EXPECT_EQ(p.set_data(big.data(), c.len, c.keyed ? kKey : nullptr), c.ok);
    if (c.ok) {
      EXPECT_EQ(p.frame_length(), p.get_data_len() + 24);
    } else {
      EXPECT_EQ(Body(p), "old");
      EXPECT_EQ(p.frame_length(), 27);
    }
  }
}

TEST(PacketTest, SetDataEdgeCases) {
  CVxpacket p(1, 0, 0, 0, false, 0);
  // Zero length, null data and a negative length are refused before anything is written, so the
  // frame and the flag stay as built.
  EXPECT_FALSE(p.set_data("abc", 0, kKey));
  EXPECT_FALSE(p.set_data(nullptr, 3, kKey));
  EXPECT_FALSE(p.set_data("abc", -1, kKey));
  EXPECT_EQ(p.frame_length(), 24);
  EXPECT_FALSE(p.is_encrypted());

  // An empty key text enciphers nothing: flag set, empty body, and the caller is told.
  EXPECT_FALSE(p.set_data("abc", 3, ""));
  EXPECT_TRUE(p.is_encrypted());
  EXPECT_EQ(p.get_data_len(), 0);
  EXPECT_EQ(p.frame_length(), 24);

  // A body taken from the packet itself survives the frame growing underneath it.
  ASSERT_TRUE(p.set_data("hello world", 11, nullptr));
  // The source lies inside the packet's own body, which this call replaces with a longer encoded
  // one; deciphering must still give the original 11 bytes.
  ASSERT_TRUE(p.set_data(p.get_data(), 11, kKey));
  p.decrypt(kKey);
  EXPECT_EQ(Body(p), "hello world");
}

TEST(PacketTest, DecryptLeavesThePacketAloneWithoutKeyOrBody) {
  CVxpacket p(1, 0, 0, 0, false, 0);
  ASSERT_TRUE(p.set_data("secret", 6, kKey));
  const std::vector<uint8_t> before = Frame(p);
  // A null key and an empty key both leave the frame unchanged byte for byte. The reported length
  // is the stored encoded one: 8 for the 6-byte body.
  for (const char* key : {static_cast<const char*>(nullptr), ""}) {
    int len = -1;
    p.decrypt(key, &len);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(Frame(p), before);
    EXPECT_TRUE(p.is_encrypted());
  }
  // The encrypted flag is set but there is no body, so nothing is deciphered, the length is 0 and
  // the flag stays.
  CVxpacket empty(1, 0, 0, 0, true, 0);
  int len = -1;
  empty.decrypt(kKey, &len);
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(empty.is_encrypted());
}

TEST(PacketTest, BrokenBase64DecipheresOnlyUpToTheBreak) {
  CVxpacket p(1, 0, 0, 0, false, 0);
  // Index 8 is the first character of the third group of four.
  ASSERT_TRUE(p.set_data("abcdefghijkl", 12, kKey));  // 16 characters
  p.get_data()[8] = '*';
  int len = 0;
  uint8_t* plain = p.decrypt(kKey, &len);
  // Only the two whole groups before the break decode: 8 characters give 6 bytes, so the frame
  // shrinks to 24 + 6 = 30.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), len), "abcdef");
  EXPECT_EQ(p.frame_length(), 30);
}

// A header that claims more body than the frame holds is invalid, and deciphering it reads no
// further than the frame.
TEST(PacketTest, HeaderClaimingMoreThanTheFrameIsInvalid) {
  CVxpacket p(1, 0, 0, 0, false, 0);
  ASSERT_TRUE(p.set_data("Zm9v", 4, nullptr));
  // Bytes 22..23 hold body_length; FF 7F read little-endian is 32767, far beyond the 4 body bytes
  // present.
  p.get_buffer()[22] = 0xFF;
  p.get_buffer()[23] = 0x7F;
  EXPECT_FALSE(p.is_valid());
  int len = 0;
  p.decrypt(kKey, &len);
  // Deciphering stops at the 4 bytes the frame holds, and those decode to 3.
  EXPECT_EQ(len, 3);
}

TEST(FrameTest, FrameLengthOfAReceiveBuffer) {
  // A 10-byte body gives a 34-byte frame.
  CVxpacket p(1, 0, 0, 0, false, 0);
  ASSERT_TRUE(p.set_data("0123456789", 10, nullptr));
  std::vector<uint8_t> wire = Frame(p);
  std::vector<uint8_t> bad = wire;
  bad[3] = 'X';
  std::vector<uint8_t> two = wire;
  two.insert(two.end(), wire.begin(), wire.end());
  // 0 means wait for more bytes, -1 means a bad magic, and a positive value is the length of the
  // first whole frame. The magic is judged only once 24 bytes are present, so the spoiled copy cut
  // at 23 bytes still asks for more.
  const struct {
    const char* name;
    const std::vector<uint8_t>* buf;
    size_t len;
    int expect;
  } cases[] = {
      {"nothing", &wire, 0, 0},
      {"23 bytes", &wire, 23, 0},
      {"header only", &wire, 24, 0},
      {"body short by one", &wire, 33, 0},
      {"whole", &wire, 34, 34},
      {"two frames", &two, two.size(), 34},
      {"bad magic, 24 bytes", &bad, 24, -1},
      {"bad magic, 23 bytes", &bad, 23, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CVxpacket::get_frame_length(c.buf->data(), c.len), c.expect);
    CVxpacket in;
    // load_frame succeeds exactly when a whole frame is present; otherwise the packet keeps its
    // default 24-byte frame.
    EXPECT_EQ(in.load_frame(c.buf->data(), c.len), c.expect > 0);
    if (c.expect <= 0) {
      EXPECT_EQ(in.frame_length(), 24) << "an incomplete frame changes nothing";
    }
  }
}

// Cuts every complete frame out of a receive buffer, as the server link's receive path does.
// Returns false on a bad magic.
bool Drain(ByteBuffer* buf, std::vector<std::string>* bodies) {
  // Each pass ends in one of three ways: more bytes are needed (0, return true), the magic is bad
  // (-1, return false), or one whole frame of n bytes is taken from the front.
  for (;;) {
    int n = CVxpacket::get_frame_length(*buf);
    if (n < 0) return false;
    if (n == 0) return true;
    CVxpacket p;
    EXPECT_TRUE(p.load_frame(*buf));
    // The frame is erased only after load_frame has copied it; the next pass then looks at
    // whatever follows.
    buf->Erase(0, n);
    int len = 0;
    uint8_t* body = p.decrypt(kKey, &len);
    bodies->emplace_back(reinterpret_cast<char*>(body), len);
  }
}

TEST(FrameTest, StreamSplitAtEveryByteBoundary) {
  const std::vector<std::string> sent = {"{\"type\":\"ping\"}", "x", std::string(300, 'y'),
                                         "{\"type\":\"offer\",\"sdp\":\"v=0\"}"};
  std::vector<uint8_t> stream;
  for (const std::string& s : sent) {
    CVxpacket p(9, 1, 2, 3, true, 0);
    ASSERT_TRUE(p.set_data(s.data(), static_cast<int>(s.size()) , kKey));
    std::vector<uint8_t> f = Frame(p);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // Two reads, cut anywhere; several frames arrive in one read for most cuts.
  const int total = static_cast<int>(stream.size());
  // cut runs over 0..total inclusive, so an empty first or second read is covered too. The buffer
  // must end empty, meaning no frame was left half-taken.
  for (int cut = 0; cut <= total; ++cut) {
    ByteBuffer buf;
    std::vector<std::string> got;
    buf.Append(stream.data(), cut);
    ASSERT_TRUE(Drain(&buf, &got));
    buf.Append(stream.data() + cut, total - cut);
    ASSERT_TRUE(Drain(&buf, &got));
    ASSERT_EQ(got, sent) << "cut at " << cut;
    EXPECT_TRUE(buf.empty());
  }
  // One byte a read.
  ByteBuffer buf;
  std::vector<std::string> got;
  // One byte per read makes each frame pass through every partial length.
  for (uint8_t b : stream) {
    buf.Append(&b, 1);
    ASSERT_TRUE(Drain(&buf, &got));
  }
  EXPECT_EQ(got, sent);
}

TEST(FrameTest, GarbageAfterAFrameIsABadMagic) {
  CVxpacket p(9, 1, 2, 3, false, 0);
  ASSERT_TRUE(p.set_data("ok", 2, kKey));
  ByteBuffer buf;
  std::vector<uint8_t> frame = Frame(p);
  buf.Append(frame.data(), static_cast<int>(frame.size()));
  // 27 bytes of text, enough for a whole header, so once the good frame is drained the next 24
  // bytes fail the magic check.
  const char junk[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";  // 24 bytes and more
  buf.Append(junk, sizeof(junk) - 1);
  std::vector<std::string> got;
  EXPECT_FALSE(Drain(&buf, &got));
  // The frame before the junk is still delivered.
  EXPECT_EQ(got, std::vector<std::string>{"ok"});
}

}  // namespace
