/*
 * Tests the RC4 stream cipher, base64 encoding and decoding, and the payload cipher built from
 * them, which applies RC4 under a key text and then base64. RC4 is checked against keystream
 * vectors at several offsets and against text vectors split over two calls, which relies on
 * Rc4State keeping its position. Base64 is checked against the standard vectors, against too-small
 * outputs, at the points where decoding stops, and by round trips of every length. The payload
 * tests compare encrypt_payload with RC4 followed by base64 done by hand, then check how it
 * reports capacity and how it limits the key length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/vxcipher.h"

namespace {

// Reads two hex digits per byte; a trailing odd digit is dropped by the loop condition. For
// example, "0102" gives {1, 2}.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// RC4 XORs the keystream into the data, so enciphering zeros yields the keystream itself.
std::vector<uint8_t> Keystream(const std::vector<uint8_t>& key, size_t n) {
  Rc4State st;
  rc4_set_key(&st, static_cast<int>(key.size()), key.data());
  std::vector<uint8_t> zeros(n, 0), out(n);
  rc4_crypt(&st, n, zeros.data(), out.data());
  return out;
}

// RFC 6229 section 2: keystream bytes at given offsets.
TEST(Rc4Test, Rfc6229Keystream) {
  const struct {
    const char* key;
    size_t offset;
    const char* expect;
  } cases[] = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
      {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {"0102030405", 496, "42b7d0cdd918a8a33dd51781c81f4041"},
      {"0102030405", 512, "6459844432a7da923cfb3eb4980661f6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "@" + std::to_string(c.offset));
    // The keystream at an offset can only be reached by running through every earlier byte, so
    // offset + 16 bytes are made and only the last 16 are compared.
    std::vector<uint8_t> ks = Keystream(FromHex(c.key), c.offset + 16);
    EXPECT_EQ(std::vector<uint8_t>(ks.begin() + c.offset, ks.end()), FromHex(c.expect));
  }
}

// The classic text vectors, enciphered in place and split across two calls (the state carries).
TEST(Rc4Test, TextVectorsInPlaceAndInPieces) {
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<uint8_t> key = Bytes(c.key), data = Bytes(c.plain);
    Rc4State st;
    rc4_set_key(&st, static_cast<int>(key.size()), key.data());
    // For "Plaintext", half is 9 / 2 = 4. The second call must continue the keystream at byte 4
    // for the result to equal the one-shot vector.
    size_t half = data.size() / 2;
    // Input and output are the same pointer, which checks enciphering in place.
    rc4_crypt(&st, half, data.data(), data.data());
    rc4_crypt(&st, data.size() - half, data.data() + half, data.data() + half);
    EXPECT_EQ(data, FromHex(c.cipher));
  }
}

// RFC 4648 section 10, both ways.
TEST(Base64Test, Rfc4648Vectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    const int n = static_cast<int>(strlen(c.plain));
    char out[16];
    std::memset(out, '#', sizeof(out));
    int m = base64_encode(reinterpret_cast<const uint8_t*>(c.plain), n, out, sizeof(out));
    EXPECT_EQ(std::string(out, m), c.encoded);
    EXPECT_EQ(out[m], '#') << "no terminating zero is written";

    uint8_t back[16];
    int k = base64_decode(c.encoded, static_cast<int>(strlen(c.encoded)), back, sizeof(back));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), k), c.plain);
  }
}

// The encoded text is four characters for each started group of three bytes. Seven bytes make
// three groups and need 12 characters; six bytes need 8. A refusal writes nothing.
TEST(Base64Test, EncodeRefusesTooSmallOutput) {
  const uint8_t in[7] = {1, 2, 3, 4, 5, 6, 7};
  char out[12];
  std::memset(out, '#', sizeof(out));
  EXPECT_EQ(base64_encode(in, 7, out, 11), 0);  // needs 12
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(base64_encode(in, 6, out, 7), 0);  // needs 8
  EXPECT_EQ(base64_encode(in, 6, out, 8), 8);
  EXPECT_EQ(base64_encode(in, 7, out, 12), 12);
}

// Decoding stops at the first character outside the alphabet and keeps the bytes already decoded.
// "=" inside a group stops it after the one byte that "Zm" gives. A full output also stops it,
// rather than making it fail, so a capacity of 4 keeps "foob".
TEST(Base64Test, DecodeStopsAtForeignCharactersAndFullOutput) {
  const struct {
    const char* text;
    int capacity;
    const char* expect;
  } cases[] = {
      {"Zm9vYmFy", 16, "foobar"},
      {"Zm9v YmFy", 16, "foo"},       // a space ends decoding
      {"Zm9v\nYmFy", 16, "foo"},      // so does a line break
      {"Zm=vYmFy", 16, "f"},          // and "=" inside a group
      {"Zm9vY", 16, "foo"},           // a lone last character gives nothing
      {"Zm9vYm", 16, "foob"},         // two last characters give one byte
      {"Zm9vYmFy", 4, "foob"},        // output full
      {"Zm9vYmFy", 0, ""},
      {"*m9v", 16, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[16] = {};
    int k = base64_decode(c.text, static_cast<int>(strlen(c.text)), out, c.capacity);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), k), c.expect);
  }
}

TEST(Base64Test, EveryByteValueAndLengthRoundTrips) {
  std::vector<uint8_t> data(258);
  // Because 7 is odd, i * 7 + 3 mod 256 runs through every byte value in the first 256 entries.
  // Lengths 0..258 cover every remainder mod 3.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  for (int n = 0; n <= 258; ++n) {
    std::vector<char> text(EncodedLength(n) + 1);
    int m = base64_encode(data.data(), n, text.data(), static_cast<int>(text.size()));
    ASSERT_EQ(m, EncodedLength(n)) << n;
    std::vector<uint8_t> back(n + 1);
    // Offering one more byte than expected lets the returned count show any extra output.
    ASSERT_EQ(base64_decode(text.data(), m, back.data(), n + 1), n);
    ASSERT_TRUE(std::equal(data.begin(), data.begin() + n, back.begin())) << n;
  }
}

// The body cipher is exactly base64 of RC4 under the key text, for every length, even though it
// parks the enciphered bytes inside its own output while encoding them.
TEST(BodyCipherTest, IsBase64OfRc4AndRoundTrips) {
  const char* key = "0123456789abcdef0123456789abcdef";
  std::vector<uint8_t> plain(300);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 31 + 1);
  for (int n = 1; n <= 300; ++n) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> rc4(n);
    Rc4State st;
    rc4_set_key(&st, static_cast<int>(strlen(key)), reinterpret_cast<const uint8_t*>(key));
    rc4_crypt(&st, n, plain.data(), rc4.data());
    std::vector<char> expect(EncodedLength(n));
    base64_encode(rc4.data(), n, expect.data(), static_cast<int>(expect.size()));

    // 2n + 24 is more than EncodedLength(n) for every n from 1 up, so this capacity is never
    // refused.
    int cap = 2 * n + 24;
    std::vector<char> out(cap, '#');
    // On success the encoded length is both returned and written back into cap.
    ASSERT_EQ(encrypt_payload(plain.data(), n, out.data(), &cap, key), EncodedLength(n));
    EXPECT_EQ(cap, EncodedLength(n));
    ASSERT_EQ(std::string(out.data(), cap), std::string(expect.data(), expect.size()));

    // The decrypt capacity is set to the encoded length, which is always at least n.
    int pcap = cap;
    std::vector<uint8_t> back(pcap);
    ASSERT_EQ(decrypt_payload(out.data(), cap, back.data(), &pcap, key), n);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + n, plain.begin()));
  }
}

// A single byte encodes to four characters, more than the twice-the-length rule allows for.
TEST(BodyCipherTest, CheckedFormsReportWhatTheyNeed) {
  const uint8_t one = 'x';
  char out[8];
  int cap = 2;
  EXPECT_EQ(encrypt_payload(&one, 1, out, &cap, "k"), 0);
  EXPECT_EQ(cap, 4);
  EXPECT_EQ(encrypt_payload(&one, 1, out, &cap, "k"), 4);

  const uint8_t ten[10] = {};
  cap = 19;
  EXPECT_EQ(encrypt_payload(ten, 10, out, &cap, "k"), 0);
  EXPECT_EQ(cap, 20);

  cap = 8;
  uint8_t plain[8];
  // An empty or null key, a null input, a zero length or a null capacity all give 0 and leave cap
  // at 8.
  EXPECT_EQ(decrypt_payload("Zm9v", 4, plain, &cap, ""), 0);
  EXPECT_EQ(decrypt_payload("Zm9v", 4, plain, &cap, nullptr), 0);
  EXPECT_EQ(decrypt_payload(nullptr, 4, plain, &cap, "k"), 0);
  EXPECT_EQ(decrypt_payload("Zm9v", 0, plain, &cap, "k"), 0);
  EXPECT_EQ(encrypt_payload(&one, 1, out, &cap, ""), 0);
  EXPECT_EQ(encrypt_payload(&one, 1, out, nullptr, "k"), 0);
  EXPECT_EQ(cap, 8) << "refusals for missing arguments leave the capacity alone";
  // A four-character text that decodes to three bytes still needs a capacity of 4, and that is
  // what is written back.
  cap = 3;
  EXPECT_EQ(decrypt_payload("Zm9v", 4, plain, &cap, "k"), 0);
  EXPECT_EQ(cap, 4);
}

// Characters past kMaxCipherKeyLength are ignored, so the 200-character key and its 127-character
// prefix encrypt alike. Dropping the first character changes the output, which shows the key text
// counts from its start.
TEST(BodyCipherTest, KeyTextIsUsedUpTo127Characters) {
  std::string long_key;
  for (int i = 0; i < 200; ++i) long_key.push_back(static_cast<char>('!' + i % 90));
  const std::string cut(long_key, 0, kMaxCipherKeyLength);
  const uint8_t plain[5] = {1, 2, 3, 4, 5};
  char a[16], b[16], c[16];
  int ca = 16, cb = 16, cc = 16;
  encrypt_payload(plain, 5, a, &ca, long_key.c_str());
  encrypt_payload(plain, 5, b, &cb, cut.c_str());
  encrypt_payload(plain, 5, c, &cc, cut.substr(1).c_str());
  EXPECT_EQ(std::string(a, ca), std::string(b, cb));
  EXPECT_NE(std::string(a, ca), std::string(c, cc));
}

}  // namespace
