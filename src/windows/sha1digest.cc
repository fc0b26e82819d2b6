#include "src/windows/sha1digest.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void Sha1Digest::Reset() {
  h_[0] = 0x67452301u;
  h_[1] = 0xEFCDAB89u;
  h_[2] = 0x98BADCFEu;
  h_[3] = 0x10325476u;
  h_[4] = 0xC3D2E1F0u;
  block_index_ = 0;
  length_low_ = 0;
  length_high_ = 0;
  computed_ = false;
  corrupted_ = false;
}

void Sha1Digest::Add(const void* data, size_t len) {
  if (len == 0) return;
  if (computed_ || corrupted_) {
    corrupted_ = true;
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < len; ++i) {
    block_[block_index_++] = p[i];
    length_low_ += 8;
    if (length_low_ == 0) {
      ++length_high_;
      if (length_high_ == 0) {
        corrupted_ = true;  // the message is longer than its 64-bit length can say
        return;
      }
    }
    if (block_index_ == 64) ProcessBlock();
  }
}

bool Sha1Digest::Finish() {
  if (corrupted_) return false;
  if (computed_) return true;
  // 0x80, zeros up to 56 bytes of the last block, then the length big-endian.
  block_[block_index_++] = 0x80;
  if (block_index_ > 56) {
    while (block_index_ < 64) block_[block_index_++] = 0;
    ProcessBlock();
  }
  while (block_index_ < 56) block_[block_index_++] = 0;
  for (int i = 0; i < 4; ++i) {
    block_[56 + i] = static_cast<uint8_t>(length_high_ >> (24 - 8 * i));
    block_[60 + i] = static_cast<uint8_t>(length_low_ >> (24 - 8 * i));
  }
  block_index_ = 64;
  ProcessBlock();
  computed_ = true;
  return true;
}

std::string Sha1Digest::HexUpper() const {
  if (!computed_ || corrupted_) return std::string();
  char text[41];
  std::snprintf(text, sizeof(text), "%08X%08X%08X%08X%08X", h_[0], h_[1], h_[2], h_[3], h_[4]);
  return text;
}

void Sha1Digest::ProcessBlock() {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = (uint32_t{block_[4 * t]} << 24) | (uint32_t{block_[4 * t + 1]} << 16) |
           (uint32_t{block_[4 * t + 2]} << 8) | uint32_t{block_[4 * t + 3]};
  }
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t temp = Rotl(a, 5) + f + e + w[t] + k;
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  block_index_ = 0;
}

std::optional<std::string> Sha1OfDescriptor(int fd) {
  // Read to the end rather than to a size measured first, and fail on a read error: a digest of
  // part of the file must never pass for the installer's. pread leaves the descriptor's own
  // offset alone, so the same descriptor can start the file afterwards.
  Sha1Digest digest;
  uint8_t piece[1024];
  off_t offset = 0;
  for (;;) {
    ssize_t got = ::pread(fd, piece, sizeof(piece), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    digest.Add(piece, static_cast<size_t>(got));
    offset += got;
  }
  if (!digest.Finish()) return std::nullopt;
  return digest.HexUpper();
}

std::optional<std::string> Sha1OfFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> hex = Sha1OfDescriptor(fd);
  ::close(fd);
  return hex;
}
