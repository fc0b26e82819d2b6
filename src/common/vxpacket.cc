/*
 * Builds, parses and optionally enciphers the fixed-header packets of the server link. A frame is
 * one byte vector: a little-endian header at fixed offsets, then the body, then a zero byte. The
 * getters and setters read and write header fields in place. set_data and decrypt rewrite the body
 * and keep the length field and frame_len_ in step. get_frame_length tells a stream reader when a
 * whole frame has arrived, and load_frame copies that frame in. Sequence numbers come from one
 * process-wide counter guarded by a mutex.
 */
#include "common/vxpacket.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/vxcipher.h"
#include "rtc/base/logging.h"

namespace {

// Lengths outside this range are worth a warning; they are not refused for it.
constexpr int kUnusualLength = 1048576;

// All multi-byte fields are little-endian, whatever the host's byte order.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Offsets of the header fields.
constexpr int kOffMagic = 0;
constexpr int kOffZone = 4;
constexpr int kOffTime = 8;
constexpr int kOffSender = 12;
constexpr int kOffReceiver = 14;
constexpr int kOffType = 16;
constexpr int kOffPrompt = 18;
constexpr int kOffSequence = 20;
constexpr int kOffEncrypted = 21;
// The length field takes bytes 22 and 23, so the fields end at byte 24.
constexpr int kOffBodyLength = 22;

// Every packet of the process is numbered from one sequence, whatever thread builds it.
uint8_t NextSequence(uint32_t second) {
  static std::mutex lock;
  // One counter for the whole process, reached only while the lock is held.
  static PacketSequence sequence;
  std::lock_guard<std::mutex> guard(lock);
  return sequence.Next(second);
}

}  // namespace

// Reads 24 bytes at p without checking the magic value; is_valid and get_frame_length do that
// check.
PacketHeader PacketHeader::Decode(const uint8_t* p) {
  PacketHeader h;
  h.magic = Get32(p + kOffMagic);
  h.zone_id = Get32(p + kOffZone);
  h.time = Get32(p + kOffTime);
  h.sender = Get16(p + kOffSender);
  h.receiver = Get16(p + kOffReceiver);
  h.type = Get16(p + kOffType);
  h.prompt = Get16(p + kOffPrompt);
  h.sequence = p[kOffSequence];
  h.encrypted = p[kOffEncrypted];
  h.body_length = Get16(p + kOffBodyLength);
  return h;
}

void PacketHeader::Encode(uint8_t* p) const {
  Put32(p + kOffMagic, magic);
  Put32(p + kOffZone, zone_id);
  Put32(p + kOffTime, time);
  Put16(p + kOffSender, sender);
  Put16(p + kOffReceiver, receiver);
  Put16(p + kOffType, type);
  Put16(p + kOffPrompt, prompt);
  p[kOffSequence] = sequence;
  p[kOffEncrypted] = encrypted;
  Put16(p + kOffBodyLength, body_length);
}

// The first call in a new second returns 0. Further calls in the same second return the
// incremented counter, cut to 8 bits, so it wraps after 255.
uint8_t PacketSequence::Next(uint32_t second) {
  if (second == last_second_) {
    ++counter_;
    return static_cast<uint8_t>(counter_);
  }
  last_second_ = second;
  return 0;
}

// An empty packet: a zeroed header with only the magic value set, frame_len_ at header size, and a
// spare zero byte behind it.
CVxpacket::CVxpacket() : frame_(kPacketHeaderSize + 1, 0), frame_len_(kPacketHeaderSize) {
  Put32(frame_.data() + kOffMagic, kPacketMagic);
}

CVxpacket::CVxpacket(uint16_t type, uint32_t zone_id, uint16_t sender, uint16_t receiver,
                     bool encrypted, uint16_t prompt)
    : CVxpacket() {
  PacketHeader h;
  h.zone_id = zone_id;
  h.time = static_cast<uint32_t>(::time(nullptr));
  h.sender = sender;
  h.receiver = receiver;
  h.type = type;
  h.prompt = prompt;
  h.encrypted = encrypted ? 1 : 0;
  // The sequence is drawn for the same second that is stamped into the header.
  h.sequence = NextSequence(h.time);
  SetHeader(h);
}

// Reads the header field, not frame_len_, so it can claim more than the frame holds.
int CVxpacket::get_data_len() const { return Get16(frame_.data() + kOffBodyLength); }
int CVxpacket::get_packet_len() const { return get_data_len() + kPacketHeaderSize; }
uint16_t CVxpacket::get_type() const { return Get16(frame_.data() + kOffType); }
uint16_t CVxpacket::get_sender() const { return Get16(frame_.data() + kOffSender); }
uint16_t CVxpacket::get_receiver() const { return Get16(frame_.data() + kOffReceiver); }
uint32_t CVxpacket::get_zone_id() const { return Get32(frame_.data() + kOffZone); }
uint32_t CVxpacket::get_time() const { return Get32(frame_.data() + kOffTime); }
uint16_t CVxpacket::get_prompt() const { return Get16(frame_.data() + kOffPrompt); }
uint8_t CVxpacket::get_sequence() const { return frame_[kOffSequence]; }
bool CVxpacket::is_encrypted() const { return frame_[kOffEncrypted] != 0; }

uint8_t* CVxpacket::get_data(int* len) {
  if (len) *len = get_data_len();
  return frame_.data() + kPacketHeaderSize;
}

uint8_t* CVxpacket::get_buffer() { return frame_.data(); }

// After clear() this gives "" instead of a frame whose first byte has been zeroed.
const char* CVxpacket::get_buffer_or_empty() const {
  return frame_len_ == 0 ? "" : reinterpret_cast<const char*>(frame_.data());
}

void CVxpacket::clear() { SetFrameLength(0); }
void CVxpacket::set_type(uint16_t type) { Put16(frame_.data() + kOffType, type); }
void CVxpacket::set_sender(uint16_t sender) { Put16(frame_.data() + kOffSender, sender); }
void CVxpacket::set_receiver(uint16_t receiver) { Put16(frame_.data() + kOffReceiver, receiver); }
void CVxpacket::set_prompt(uint16_t prompt) { Put16(frame_.data() + kOffPrompt, prompt); }

// Storage never shrinks, and it keeps one byte past n for the zero that SetFrameLength writes.
void CVxpacket::EnsureStorage(size_t n) {
  if (frame_.size() < n + 1) frame_.resize(n + 1, 0);
}

void CVxpacket::SetFrameLength(int n) {
  EnsureStorage(static_cast<size_t>(n));
  frame_len_ = n;
  // The zero after the frame lets the buffer be read as a terminated text.
  frame_[static_cast<size_t>(n)] = 0;
}

bool CVxpacket::set_data(const void* body, int len, const char* key) {
  // A zero length is logged here as well, before it is refused below.
  if (len < 1 || len > kUnusualLength) LOG(LS_WARNING) << "len=" << len;
  if (len <= 0 || !body) return false;
  // The length field is 16 bits: a longer body would be announced with a wrapped length and the
  // peer would cut the stream at the wrong place from there on. Refuse it instead.
  const int stored = key ? EncodedLength(len) : len;
  // When a key is given, the limit applies to the base64 length, which is 4 * ((len + 2) / 3) and
  // so grows by about a third.
  if (len > kMaxPacketBodyLength || stored > kMaxPacketBodyLength) {
    LOG(LS_ERROR) << "CVxpacket::set_data: body too long for one packet, len=" << len
                  << " stored=" << stored;
    return false;
  }
  // The body may point into this very frame, whose storage is about to grow or be overwritten.
  const uint8_t* plain = static_cast<const uint8_t*>(body);
  std::vector<uint8_t> copy(plain, plain + len);
  if (key) {
    // The encrypted flag is set before the body is written, so the header records that the body is
    // enciphered.
    frame_[kOffEncrypted] = 1;
    int capacity = 2 * len + kPacketHeaderSize;
    EnsureStorage(static_cast<size_t>(std::max(capacity, EncryptCapacityNeeded(len))));
    int encoded = encrypt_payload(copy.data(), len, reinterpret_cast<char*>(get_data()),
                                  &capacity, key);
    if (encoded < 1 || encoded > kUnusualLength) LOG(LS_WARNING) << "nsize=" << encoded;
    Put16(frame_.data() + kOffBodyLength, static_cast<uint16_t>(encoded));
    SetFrameLength(encoded + kPacketHeaderSize);
    // When encrypt_payload returns 0, the length field and the frame are set to a zero-length body
    // and false is returned.
    return encoded > 0;
  }
  frame_[kOffEncrypted] = 0;
  EnsureStorage(static_cast<size_t>(len + kPacketHeaderSize));
  std::memcpy(get_data(), copy.data(), static_cast<size_t>(len));
  Put16(frame_.data() + kOffBodyLength, static_cast<uint16_t>(len));
  SetFrameLength(len + kPacketHeaderSize);
  return true;
}

bool CVxpacket::is_valid() const {
  // The frame must hold the header, the body length it announces, and the magic value at its
  // start.
  return frame_len_ >= kPacketHeaderSize && frame_len_ >= get_packet_len() &&
         Get32(frame_.data() + kOffMagic) == kPacketMagic;
}

bool CVxpacket::is_empty() const { return frame_len_ == 0; }

bool CVxpacket::load_frame(const uint8_t* data, size_t len) {
  int n = get_frame_length(data, len);
  // 0 (not enough bytes yet) and -1 (wrong magic) are both refused without touching the packet.
  if (n <= 0) return false;
  EnsureStorage(static_cast<size_t>(n));
  std::memcpy(frame_.data(), data, static_cast<size_t>(n));
  SetFrameLength(n);
  return true;
}

uint8_t* CVxpacket::decrypt(const char* key, int* len) {
  int n = get_data_len();
  // A packet whose frame is shorter than its header claims is deciphered no further than the
  // frame goes.
  n = std::min(n, std::max(frame_len_ - kPacketHeaderSize, 0));
  if (n > 0 && key && key[0] != '\0') {
    // decrypt_payload needs at least n bytes of room, and 2n + 8 always covers that.
    int capacity = 2 * n + 8;
    std::vector<uint8_t> plain(static_cast<size_t>(capacity));
    int m = decrypt_payload(reinterpret_cast<const char*>(get_data()), n, plain.data(), &capacity,
                            key);
    std::memcpy(get_data(), plain.data(), static_cast<size_t>(m));
    Put16(frame_.data() + kOffBodyLength, static_cast<uint16_t>(m));
    SetFrameLength(m + kPacketHeaderSize);
    // The flag is cleared so the header matches the now-plain body.
    frame_[kOffEncrypted] = 0;
  }
  return get_data(len);
}

int CVxpacket::get_frame_length(const uint8_t* data, size_t len) {
  if (!data || len < static_cast<size_t>(kPacketHeaderSize)) return 0;
  if (Get32(data + kOffMagic) != kPacketMagic) return -1;
  size_t frame = size_t{Get16(data + kOffBodyLength)} + kPacketHeaderSize;
  // 0 tells the caller to wait for more bytes. Otherwise the result is the frame length from the
  // header, and any bytes after it belong to the next frame.
  return len < frame ? 0 : static_cast<int>(frame);
}
