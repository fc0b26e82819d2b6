// The installer's digest: SHA-1 (FIPS 180-1) kept as its chaining state, and the digest of a whole
// file as the text the update offer carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class Sha1Digest {
 public:
  Sha1Digest() { Reset(); }

  void Reset();
  // Adds bytes to the message. Adding more than 2^64 - 1 bits in all, or adding after Finish,
  // marks the digest corrupted (and the bytes are not taken).
  void Add(const void* data, size_t len);
  // Pads the message with its 64-bit bit length and computes the digest once; later calls
  // change nothing. False when the digest is corrupted.
  bool Finish();

  bool computed() const { return computed_; }
  bool corrupted() const { return corrupted_; }
  // The five chaining words; the digest once Finish has succeeded.
  const uint32_t* words() const { return h_; }
  // "%08X%08X%08X%08X%08X" of the finished digest; empty unless Finish has succeeded.
  std::string HexUpper() const;

 private:
  void ProcessBlock();

  uint32_t h_[5];
  uint8_t block_[64];
  int block_index_;
  uint32_t length_low_;   // message length in bits, low half
  uint32_t length_high_;  // and high half
  bool computed_;
  bool corrupted_;
};

// The SHA-1 of everything the open file `fd` holds, read from its start up to its end, as 40
// upper-case hexadecimal digits; nothing when it cannot be read to its end. The descriptor's
// offset is left as it was.
std::optional<std::string> Sha1OfDescriptor(int fd);
// The SHA-1 of the whole file at `path` as 40 upper-case hexadecimal digits, or nothing when the
// file cannot be opened, measured or read to its end.
std::optional<std::string> Sha1OfFile(const std::string& path);
