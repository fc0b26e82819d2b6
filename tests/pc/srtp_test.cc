/*
 * Tests the SRTP session and the cipher and MAC installed beneath libsrtp. Pairs of SrtpSession
 * are keyed from one 30-byte master key, one outbound to protect and one inbound to unprotect, and
 * packets from the RTP and RTCP builders pass through them to check round trips, drops, the replay
 * window and rekeying. Later tests go below the session: fixed packets must protect to fixed
 * bytes, and the counter-mode cipher and HMAC-SHA1 types are driven directly through libsrtp's
 * cipher and auth calls and compared with the library's own types on the same inputs.
 */
#include "rtc/pc/srtp/srtpsession.h"

#include <gtest/gtest.h>

#include <srtp2/auth.h>
#include <srtp2/cipher.h>

#include <random>
#include <string>

#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "rtc/pc/srtp/srtpcrypto.h"

namespace rtc {
namespace {

// 30 bytes, a 16-byte master key followed by its 14-byte salt; different seeds give different
// keys.
std::vector<uint8_t> Key(uint8_t seed) {
  std::vector<uint8_t> k(30);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i);
  return k;
}

// The default payload makes the packet 1200 bytes once the 12-byte header and the 10-byte tag are
// added; payload bytes equal the sequence's low byte and the timestamp follows the sequence, so
// each packet differs.
std::vector<uint8_t> Rtp(uint16_t seq, size_t payload = 1200 - 12 - 10) {
  rtp::RtpHeader h;
  h.payload_type = 100;
  h.sequence_number = seq;
  h.timestamp = 90000u + seq;
  h.ssrc = 0x11223344;
  std::vector<uint8_t> body(payload, static_cast<uint8_t>(seq));
  return rtp::BuildRtp(h, body.data(), body.size());
}

// Both directions share one key, so what out protects, in can unprotect.
struct Pair {
  SrtpSession out{SrtpSession::Direction::kOutbound};
  SrtpSession in{SrtpSession::Direction::kInbound};
  explicit Pair(uint8_t seed = 1) {
    EXPECT_TRUE(out.SetKey(Key(seed)));
    EXPECT_TRUE(in.SetKey(Key(seed)));
  }
};

TEST(Srtp, RtpAndRtcpRoundTrip) {
  Pair p;
  std::vector<uint8_t> plain = Rtp(7);
  std::vector<uint8_t> packet = plain;
  ASSERT_TRUE(p.out.ProtectRtp(&packet));
  EXPECT_EQ(packet.size(), plain.size() + 10);  // the 80-bit tag
  // Bytes 12 to 40 are payload; after protection they must differ, showing encryption in place.
  EXPECT_NE(std::vector<uint8_t>(packet.begin() + 12, packet.begin() + 40),
            std::vector<uint8_t>(plain.begin() + 12, plain.begin() + 40));
  // Unprotect strips the tag and decrypts in place, restoring the original bytes exactly.
  ASSERT_TRUE(p.in.UnprotectRtp(&packet));
  EXPECT_EQ(packet, plain);

  rtcp::Compound c;
  c.plis.push_back({1, 2});
  std::vector<uint8_t> rtcp_plain = rtcp::Build(1, c);
  std::vector<uint8_t> rtcp_packet = rtcp_plain;
  ASSERT_TRUE(p.out.ProtectRtcp(&rtcp_packet));
  EXPECT_EQ(rtcp_packet.size(), rtcp_plain.size() + 4 + 10);  // E+index, tag
  ASSERT_TRUE(p.in.UnprotectRtcp(&rtcp_packet));
  EXPECT_EQ(rtcp_packet, rtcp_plain);
}

TEST(Srtp, DropsWithoutCrash) {
  Pair p;
  // All protected packets are made before any unprotect, so each row below starts from valid
  // output.
  std::vector<uint8_t> good = Rtp(100);
  ASSERT_TRUE(p.out.ProtectRtp(&good));
  Pair other(77);
  std::vector<uint8_t> foreign = Rtp(101);
  ASSERT_TRUE(other.out.ProtectRtp(&foreign));
  std::vector<uint8_t> tampered = Rtp(102);
  ASSERT_TRUE(p.out.ProtectRtp(&tampered));
  // Flipping one payload bit after protection must make the tag check fail.
  tampered[30] ^= 1;

  // Sequence 100 is accepted once here, so its protected copy below is a replay.
  ASSERT_TRUE(p.in.UnprotectRtp(&good));
  std::vector<uint8_t> replayed = Rtp(100);
  ASSERT_TRUE(p.out.ProtectRtp(&replayed));  // a retransmission may be protected again

  // Twelve bytes are a header with no payload and no room for a tag.
  std::vector<uint8_t> header_only = Rtp(103);
  header_only.resize(12);
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"too short for a header", {0x80, 100, 0, 1}},
      {"header only, no tag", header_only},
      {"not version 2", std::vector<uint8_t>(40, 0)},
      {"replayed", replayed},
      {"under a wrong key", foreign},
      {"tampered", tampered},
  };
  // Each row goes through both RTP and RTCP unprotect, each on its own copy, since unprotect works
  // in place.
  for (const auto& [why, bytes] : cases) {
    std::vector<uint8_t> copy = bytes;
    EXPECT_FALSE(p.in.UnprotectRtp(&copy)) << why;
    std::vector<uint8_t> copy2 = bytes;
    EXPECT_FALSE(p.in.UnprotectRtcp(&copy2)) << why;
  }
  // Still working after all that.
  std::vector<uint8_t> next = Rtp(104);
  ASSERT_TRUE(p.out.ProtectRtp(&next));
  EXPECT_TRUE(p.in.UnprotectRtp(&next));
}

// 1100 packets are protected under one key; only the newest and two older ones are delivered.
TEST(Srtp, ReplayWindowOf1024) {
  Pair p;
  std::vector<std::vector<uint8_t>> sent;
  for (uint16_t seq = 1; seq <= 1100; ++seq) {
    std::vector<uint8_t> packet = Rtp(seq, 20);
    ASSERT_TRUE(p.out.ProtectRtp(&packet));
    sent.push_back(packet);
  }
  // Newest first: everything inside the window arrives late but unseen and is accepted.
  std::vector<uint8_t> newest = sent.back();
  ASSERT_TRUE(p.in.UnprotectRtp(&newest));
  // sent[100] is sequence 101, 999 behind the newest 1100: inside a 1024 window.
  std::vector<uint8_t> inside = sent[1100 - 1000];
  EXPECT_TRUE(p.in.UnprotectRtp(&inside));
  // sent[10] is sequence 11, 1089 behind: outside, so refused.
  std::vector<uint8_t> outside = sent[10];
  EXPECT_FALSE(p.in.UnprotectRtp(&outside));
}

TEST(Srtp, RekeyReplacesTheInboundSession) {
  Pair p;
  SrtpSession new_out(SrtpSession::Direction::kOutbound);
  ASSERT_TRUE(new_out.SetKey(Key(50)));
  ASSERT_TRUE(p.in.SetKey(Key(1)));  // the same key again: nothing changes
  std::vector<uint8_t> a = Rtp(1);
  ASSERT_TRUE(p.out.ProtectRtp(&a));
  ASSERT_TRUE(p.in.UnprotectRtp(&a));

  // From here in holds key 50 while p.out still uses key 1.
  ASSERT_TRUE(p.in.SetKey(Key(50)));
  std::vector<uint8_t> old_key = Rtp(2);
  ASSERT_TRUE(p.out.ProtectRtp(&old_key));
  EXPECT_FALSE(p.in.UnprotectRtp(&old_key));
  std::vector<uint8_t> new_key = Rtp(1);  // sequence starts over under the new key
  ASSERT_TRUE(new_out.ProtectRtp(&new_key));
  // Sequence 1 was already seen under the old key; its acceptance shows the replay state went with
  // the old session.
  EXPECT_TRUE(p.in.UnprotectRtp(&new_key));
}

TEST(Srtp, RefusesBadKeysAndWrongDirection) {
  SrtpSession s(SrtpSession::Direction::kOutbound);
  std::vector<uint8_t> packet = Rtp(1);
  EXPECT_FALSE(s.ProtectRtp(&packet));  // no key yet
  // A 16-byte key lacks the salt and is refused, leaving the session without a key.
  EXPECT_FALSE(s.SetKey(std::vector<uint8_t>(16, 1)));
  EXPECT_FALSE(s.has_key());
  ASSERT_TRUE(s.SetKey(Key(3)));
  // An outbound session refuses to unprotect and leaves the packet as it was.
  EXPECT_FALSE(s.UnprotectRtp(&packet));
  EXPECT_EQ(packet, Rtp(1));
}

// Reads two hex digits per byte; a trailing odd digit is ignored.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Packets protected by Debian's libsrtp2 2.5.0 with its own cipher, under this master key and
// salt: what we put on the wire must not change with the cipher underneath.
TEST(Srtp, ProtectsByteForByteAsTheLibraryDid) {
  std::vector<uint8_t> key(30);
  // A fixed key, 0xA0 + 3 * i per byte, so the expected bytes below stay comparable.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i * 3);
  SrtpSession out(SrtpSession::Direction::kOutbound);
  SrtpSession in(SrtpSession::Direction::kInbound);
  ASSERT_TRUE(out.SetKey(key));
  ASSERT_TRUE(in.SetKey(key));
  // The Kernel getters must return our types; otherwise the bytes below would check another cipher
  // and MAC.
  EXPECT_EQ(SrtpKernelCounterCipherType(), SrtpCounterCipherType()) << "our cipher is not in use";
  EXPECT_EQ(SrtpKernelHmacSha1Type(), SrtpHmacSha1Type()) << "our MAC is not in use";

  const std::vector<uint8_t> rtp = FromHex(
      "8064000700015f971122334401080f161d242b323940474e555c636a71787f868d949ba2a9b0b7bec5ccd3dae1e8"
      "eff6fd040b121920272e35");
  const std::vector<uint8_t> rtcp =
      FromHex("81c900071122334455545756515053525d5c5f5e59585b5a4544474641404342");
  std::vector<uint8_t> packet = rtp;
  ASSERT_TRUE(out.ProtectRtp(&packet));
  // Protected RTP must match the recorded bytes exactly and then unprotect back to the input; RTCP
  // below follows the same pattern.
  EXPECT_EQ(packet, FromHex("8064000700015f97112233448d52e177499d13424c4bd22e99fdcdce001944dbd5944e6e"
                            "241e33424ad3d35cd456a6e30832d52d67dd54eba26fd19ddb6ebfec783913"));
  ASSERT_TRUE(in.UnprotectRtp(&packet));
  EXPECT_EQ(packet, rtp);
  packet = rtcp;
  ASSERT_TRUE(out.ProtectRtcp(&packet));
  EXPECT_EQ(packet, FromHex("81c9000711223344c8dd9691b5a85fae1ddd9b0418babbd938e77620a0842fcb800000"
                            "0140f01d4c41099e5b4022"));
  ASSERT_TRUE(in.UnprotectRtcp(&packet));
  EXPECT_EQ(packet, rtcp);
}

// Outcome of one Encrypt: the first failing status, or ok, and the data as far as it was
// processed.
struct CipherRun {
  srtp_err_status_t status = srtp_err_status_ok;
  std::vector<uint8_t> bytes;
};

// Key and salt, IV, then `data` encrypted in calls of the given lengths (libsrtp itself asks for
// keystream in pieces when it derives keys).
CipherRun Encrypt(const srtp_cipher_type_t* type, const std::vector<uint8_t>& key,
                  std::vector<uint8_t> iv, std::vector<uint8_t> data,
                  const std::vector<unsigned>& pieces) {
  CipherRun run;
  srtp_cipher_t* c = nullptr;
  // Tag length 0, since a cipher produces no tag.
  EXPECT_EQ(srtp_cipher_type_alloc(type, &c, static_cast<int>(key.size()), 0), srtp_err_status_ok);
  // Without a cipher the run returns ok with empty bytes, but the EXPECT on the allocation has
  // already failed the test.
  if (!c) return run;
  EXPECT_EQ(srtp_cipher_init(c, key.data()), srtp_err_status_ok);
  EXPECT_EQ(srtp_cipher_set_iv(c, iv.data(), srtp_direction_encrypt), srtp_err_status_ok);
  size_t at = 0;
  // Each piece is a separate encrypt call on the next bytes, so the keystream position must carry
  // over between calls; at advances by the requested length.
  for (unsigned piece : pieces) {
    uint32_t n = piece;
    run.status = srtp_cipher_encrypt(c, data.data() + at, &n);
    if (run.status != srtp_err_status_ok) break;
    at += piece;
  }
  // Freed before the data moves out, on every path that allocated.
  srtp_cipher_dealloc(c);
  run.bytes = std::move(data);
  return run;
}

TEST(SrtpCounterCipher, SameKeystreamAsTheLibrarysOwnCipher) {
  Pair keyed;  // starts the library, which installs ours
  ASSERT_TRUE(InstallSrtpCrypto());
  const srtp_cipher_type_t* ours = SrtpCounterCipherType();
  const srtp_cipher_type_t* theirs = SrtpLibraryCounterCipherType();
  ASSERT_NE(theirs, nullptr);
  ASSERT_NE(theirs, ours);

  struct Case {
    std::vector<unsigned> pieces;  // lengths of the successive calls
    uint16_t counter;              // the IV's last two bytes: where the block counter starts
  };
  // Lengths cover less than one block, exactly one, several, many, and splits off 16-byte
  // boundaries; the last two rows start the counter mid-range and three below 0x10000.
  const std::vector<Case> cases = {
      {{1}, 0},           {{15}, 0},         {{16}, 0},       {{17}, 0},
      {{100}, 0},         {{1188}, 0},       {{1500}, 0},     {{96 * 16 + 5}, 0},
      {{5, 27}, 0},       {{16, 16, 16}, 0}, {{3, 13, 40}, 0}, {{1000, 200, 1}, 0},
      {{48}, 0x1234},     {{7, 9}, 0xfffd},
  };
  // A fixed seed gives the same keys, IVs and data on every run.
  std::mt19937 random(27);
  auto bytes = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(random());
    return v;
  };
  for (const Case& c : cases) {
    size_t total = 0;
    for (unsigned piece : c.pieces) total += piece;
    std::vector<uint8_t> key = bytes(30);
    std::vector<uint8_t> iv = bytes(16);
    // IV bytes 14 and 15 hold the starting counter, high byte first.
    iv[14] = static_cast<uint8_t>(c.counter >> 8);
    iv[15] = static_cast<uint8_t>(c.counter);
    std::vector<uint8_t> data = bytes(total);
    std::string what = "pieces of " + std::to_string(c.pieces.front()) + "... total " +
                       std::to_string(total) + ", counter from " + std::to_string(c.counter);
    // The salt's last two bytes are zero in both: the counter starts where the IV says.
    key[28] = key[29] = 0;
    CipherRun a = Encrypt(ours, key, iv, data, c.pieces);
    CipherRun b = Encrypt(theirs, key, iv, data, c.pieces);
    ASSERT_EQ(a.status, srtp_err_status_ok) << what;
    ASSERT_EQ(b.status, srtp_err_status_ok) << what;
    EXPECT_EQ(a.bytes, b.bytes) << what;
    // Equal outputs could also mean neither encrypted; this rules that out.
    EXPECT_NE(a.bytes, data) << what;
    // And back: the same call decrypts.
    EXPECT_EQ(Encrypt(ours, key, iv, a.bytes, c.pieces).bytes, data) << what;
  }
}

TEST(SrtpCounterCipher, RefusesToWrapTheBlockCounter) {
  Pair keyed;
  std::vector<uint8_t> key(30, 7);
  std::vector<uint8_t> iv(16, 0);
  iv[14] = 0xff;
  iv[15] = 0xf0;
  // Seventeen blocks would run past the counter's top.
  std::vector<uint8_t> data(17 * 16, 1);
  // Like libsrtp's own, ours stops short of the counter's last value: fifteen blocks fit, and a
  // sixteenth would start it over (and repeat the keystream).
  CipherRun fits = Encrypt(SrtpCounterCipherType(), key, iv, std::vector<uint8_t>(15 * 16, 1), {15 * 16});
  EXPECT_EQ(fits.status, srtp_err_status_ok);
  CipherRun wraps = Encrypt(SrtpCounterCipherType(), key, iv, data, {17 * 16});
  EXPECT_EQ(wraps.status, srtp_err_status_terminus);
  // A 16-byte key without salt is refused at allocation.
  uint32_t short_key = 16;
  srtp_cipher_t* c = nullptr;
  EXPECT_EQ(srtp_cipher_type_alloc(SrtpCounterCipherType(), &c, static_cast<int>(short_key), 0),
            srtp_err_status_bad_param);
}

// Our HMAC-SHA1 against libsrtp's own: the same tags for every key length libsrtp allows and
// messages fed in pieces, as SRTP feeds the packet and then the rollover counter; and a restart
// under the same key forgets what came before.
TEST(SrtpHmacSha1, SameTagsAsTheLibrarysOwn) {
  Pair keyed;
  ASSERT_TRUE(InstallSrtpCrypto());
  const srtp_auth_type_t* theirs = SrtpLibraryHmacSha1Type();
  ASSERT_NE(theirs, nullptr);
  ASSERT_NE(theirs, SrtpHmacSha1Type());

  struct Case {
    int key_len;
    int tag_len;
    std::vector<int> pieces;  // update, update, ..., then compute with the last
  };
  // Key lengths are 20, 16, 1 and 0 and tags 4, 10 and 20 bytes; {0, 0} is an empty update then an
  // empty compute, {4} a compute with no update, and 63 + 1 crosses a 64-byte SHA-1 block.
  const std::vector<Case> cases = {
      {20, 10, {1200, 4}}, {20, 4, {12, 4}}, {20, 20, {0, 0}}, {16, 10, {63, 1, 4}},
      {1, 10, {64, 4}},    {0, 10, {100, 4}}, {20, 10, {4}},
  };
  // A fixed seed keeps every key and message the same between runs.
  std::mt19937 random(3);
  auto bytes = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(random());
    return v;
  };
  // Returns the tag in a 20-byte buffer pre-filled with 0xEE, so bytes the MAC leaves unwritten
  // stay visible.
  auto tag = [](const srtp_auth_type_t* type, const std::vector<uint8_t>& key, int tag_len,
                const std::vector<uint8_t>& message, const std::vector<int>& pieces,
                const std::vector<uint8_t>& before) {
    srtp_auth_t* a = nullptr;
    std::vector<uint8_t> out(20, 0xEE);
    EXPECT_EQ(srtp_auth_type_alloc(type, &a, static_cast<int>(key.size()), tag_len),
              srtp_err_status_ok);
    if (!a) return out;
    EXPECT_EQ(srtp_auth_init(a, key.data()), srtp_err_status_ok);
    // Something fed and finished before the restart must not count.
    EXPECT_EQ(srtp_auth_start(a), srtp_err_status_ok);
    EXPECT_EQ(srtp_auth_compute(a, before.data(), static_cast<int>(before.size()), out.data()),
              srtp_err_status_ok);
    EXPECT_EQ(srtp_auth_start(a), srtp_err_status_ok);
    size_t at = 0;
    // Every piece but the last goes to update; the last goes to compute.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      EXPECT_EQ(srtp_auth_update(a, message.data() + at, pieces[i]), srtp_err_status_ok);
      at += static_cast<size_t>(pieces[i]);
    }
    // Refilled so the check after the loop sees only what the final compute wrote.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(srtp_auth_compute(a, message.data() + at, pieces.back(), out.data()),
              srtp_err_status_ok);
    srtp_auth_dealloc(a);
    return out;
  };
  for (const Case& c : cases) {
    size_t total = 0;
    for (int piece : c.pieces) total += static_cast<size_t>(piece);
    std::vector<uint8_t> key = bytes(static_cast<size_t>(c.key_len));
    std::vector<uint8_t> message = bytes(total + 1);  // never empty, so data() is somewhere
    std::vector<uint8_t> before = bytes(33);
    std::vector<uint8_t> ours = tag(SrtpHmacSha1Type(), key, c.tag_len, message, c.pieces, before);
    std::vector<uint8_t> library = tag(theirs, key, c.tag_len, message, c.pieces, before);
    std::string what = "key of " + std::to_string(c.key_len) + ", tag of " +
                       std::to_string(c.tag_len) + ", message of " + std::to_string(total);
    EXPECT_EQ(ours, library) << what;
    // Only the tag's length is written.
    EXPECT_EQ(ours[static_cast<size_t>(c.tag_len) % 20], c.tag_len == 20 ? ours[0] : 0xEE) << what;
  }
  srtp_auth_t* a = nullptr;
  // A 21-byte key and a 21-byte tag are both refused, while 20 for each passed above.
  EXPECT_EQ(srtp_auth_type_alloc(SrtpHmacSha1Type(), &a, 21, 10), srtp_err_status_bad_param);
  EXPECT_EQ(srtp_auth_type_alloc(SrtpHmacSha1Type(), &a, 20, 21), srtp_err_status_bad_param);
}

}  // namespace
}  // namespace rtc
