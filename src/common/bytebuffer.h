// A growable byte buffer that owns its storage and can load and save whole files.
//
// Whenever the storage grows to hold at least n bytes its capacity becomes the smallest multiple
// of 1024 that is at least n + 4, and every byte from the length up to the new capacity is zeroed.
// So a freshly grown buffer always has four zero bytes behind its content and can be read as a
// zero-terminated narrow or 16-bit text. Storage never shrinks before Free.
#pragma once

#include <cstdint>
#include <string>

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // With n > 0: n zero bytes in use; otherwise empty.
  explicit ByteBuffer(int n);
  ~ByteBuffer();

  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  int length() const { return length_; }
  int capacity() const { return capacity_; }
  bool empty() const { return length_ == 0; }

  // Forgets the storage without freeing it (for a record whose fields hold garbage).
  void Reset();
  // Frees the storage; the buffer is empty afterwards.
  void Free();
  // The bytes handed to Append and Put must not lie inside this buffer's own storage, which
  // growing may move.
  // Copies count bytes to the end; returns count, or 0 for no bytes or count <= 0.
  int Append(const void* bytes, int count);
  // Length 0; the storage stays.
  void Clear();
  // Removes count bytes at pos; a range that reaches the end cuts the buffer at pos.
  void Erase(int pos, int count);
  // Grows the storage to hold n bytes. False when it already does.
  bool Reserve(int n);
  // Copies count bytes at offset (a negative offset means the current length) and makes the
  // buffer end behind them, even when that is shorter than before. Returns the new length.
  // With no bytes: a zero offset empties the buffer; the result is 0.
  int Put(int offset, const void* bytes, int count);

  // Replaces the content with the whole file. False, with the buffer as it was, when the file
  // cannot be opened or read, or when it holds more than max_bytes (0: no limit other than the
  // largest buffer there can be). A partly read file is never taken for the whole.
  bool LoadFile(const std::string& path, int max_bytes = 0);
  // Creates or truncates the file and writes the bytes in use. False when the file cannot be
  // created or not every byte reaches it.
  bool SaveFile(const std::string& path) const;

  // The largest length a buffer can take: the growth rule must still fit in an int.
  static constexpr int kMaxLength = 0x7FFFFFFF - 1027;

 private:
  // Grows the storage by the rule so that it holds at least n bytes. False when n is too large
  // or memory runs out; the buffer is then unchanged.
  bool Grow(int n);

  uint8_t* data_ = nullptr;
  int length_ = 0;
  int capacity_ = 0;
};
