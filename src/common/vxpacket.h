// The central-server packet: a 24-byte little-endian header followed by a body (a JSON text),
// held as one complete frame. Every body but the first login's travels RC4-enciphered and
// base64-encoded under a key text (common/vxcipher.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kPacketMagic = 0x566C4574;  // "tElV" in stream order
constexpr int kPacketHeaderSize = 24;
// The header's 16-bit length field bounds a stored (enciphered and encoded) body.
constexpr int kMaxPacketBodyLength = 0xFFFF;

struct PacketHeader {
  uint32_t magic = kPacketMagic;
  uint32_t zone_id = 0;
  uint32_t time = 0;  // low 32 bits of time() when the packet was built
  uint16_t sender = 0;
  uint16_t receiver = 0;
  uint16_t type = 0;
  uint16_t prompt = 0;  // a server result code, 0 when none
  uint8_t sequence = 0;
  uint8_t encrypted = 0;
  uint16_t body_length = 0;

  // `p` holds at least kPacketHeaderSize bytes.
  static PacketHeader Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};

// The per-second sequence byte: the first packet of a second gets 0, the following packets of the
// same second continue a counter that is never reset (0, 1, 2 in one second, then 0, 3, 4 in the
// next). One process-wide instance numbers every packet built with header values.
class PacketSequence {
 public:
  uint8_t Next(uint32_t second);

 private:
  uint32_t last_second_ = 0;
  uint32_t counter_ = 0;
};

class IVxpacket {
 public:
  virtual ~IVxpacket() = default;
  virtual int get_data_len() const = 0;
  virtual int get_packet_len() const = 0;
  virtual uint16_t get_type() const = 0;
  virtual uint16_t get_sender() const = 0;
  virtual uint16_t get_receiver() const = 0;
  virtual uint8_t* get_data(int* len) = 0;
  virtual uint8_t* get_buffer() = 0;
  virtual const char* get_buffer_or_empty() const = 0;
  virtual void clear() = 0;
  virtual void set_type(uint16_t type) = 0;
  virtual void set_sender(uint16_t sender) = 0;
  virtual void set_receiver(uint16_t receiver) = 0;
  virtual bool set_data(const void* body, int len, const char* key) = 0;
  virtual bool is_valid() const = 0;
  virtual bool is_empty() const = 0;
  virtual int get_length() const = 0;
};

class CVxpacket : public IVxpacket {
 public:
  // A packet to send: magic, time, the given fields and the sequence byte; no body yet.
  CVxpacket(uint16_t type, uint32_t zone_id, uint16_t sender, uint16_t receiver, bool encrypted,
            uint16_t prompt);
  // A packet to receive into: a header holding only the magic.
  CVxpacket();

  int get_data_len() const override;
  // Body length + 24, from the header.
  int get_packet_len() const override;
  uint16_t get_type() const override;
  uint16_t get_sender() const override;
  uint16_t get_receiver() const override;
  uint32_t get_zone_id() const;
  uint32_t get_time() const;
  uint16_t get_prompt() const;
  uint8_t get_sequence() const;
  bool is_encrypted() const;
  PacketHeader header() const { return PacketHeader::Decode(frame_.data()); }

  // The body (a zero byte always follows it); stores its length when `len` is given.
  uint8_t* get_data(int* len = nullptr) override;
  // The frame, header first.
  uint8_t* get_buffer() override;
  const uint8_t* get_buffer() const { return frame_.data(); }
  // The frame as a text, or "" when the frame is empty.
  const char* get_buffer_or_empty() const override;
  // Frame length 0; the storage stays.
  void clear() override;
  void set_type(uint16_t type) override;
  void set_sender(uint16_t sender) override;
  void set_receiver(uint16_t receiver) override;
  void set_prompt(uint16_t prompt);

  // Stores the body: enciphered with a key text, byte for byte without one (key null). Returns
  // false and leaves the packet as it was for a missing or empty body and for a body whose stored
  // length would not fit the header's 16-bit length field. With an empty key text the packet is
  // left with the encrypted flag set and an empty body, and the result is false.
  bool set_data(const void* body, int len, const char* key) override;

  // True when the frame holds the whole body the header announces and the magic is right.
  bool is_valid() const override;
  bool is_empty() const override;
  int get_length() const override { return get_packet_len(); }
  // Bytes in the frame (0 for an empty packet).
  int frame_length() const { return frame_len_; }

  // Copies the first complete frame of a receive buffer into this packet. False, with the packet
  // unchanged, when the buffer does not start with a whole frame.
  bool load_frame(const uint8_t* data, size_t len);
  template <typename Buffer>
  bool load_frame(const Buffer& buffer) {
    return load_frame(buffer.data(), static_cast<size_t>(buffer.length()));
  }

  // Deciphers the body in place with a key text: base64, then RC4. The body becomes the plain
  // bytes (a zero byte follows them), the length field their count and the encrypted flag 0. No
  // key text or an empty body leaves the packet as it was. Returns the body.
  uint8_t* decrypt(const char* key, int* len = nullptr);

  // Length of the first frame in a receive buffer: 0 while fewer than 24 bytes or fewer than the
  // whole frame have arrived, -1 when the buffer does not start with the magic.
  static int get_frame_length(const uint8_t* data, size_t len);
  template <typename Buffer>
  static int get_frame_length(const Buffer& buffer) {
    return get_frame_length(buffer.data(), static_cast<size_t>(buffer.length()));
  }

 private:
  void SetHeader(const PacketHeader& h) { h.Encode(frame_.data()); }
  // Grows the storage to hold `n` bytes and the zero byte behind them.
  void EnsureStorage(size_t n);
  void SetFrameLength(int n);

  // Storage: always at least the header and one byte behind the frame, which is kept zero.
  std::vector<uint8_t> frame_;
  int frame_len_ = 0;
};
