// The RTP data channel of the robot's dialect. One text message is one RTP packet (payload type of
// the data section, marker 0, sequence +1 from a random start, 90 kHz timestamp with a random
// offset, the channel's SSRC), then 4 zero bytes, then the text. No fragmentation, ordering or
// retransmission; a send-rate window; text only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rtc {
inline namespace lite {
namespace datachannel {

inline constexpr size_t kRtpHeaderSize = 12;
inline constexpr size_t kDataHeaderSize = 4;
// 12 + 4 + length + 16 must fit a 1200-byte packet.
inline constexpr size_t kMaxMessageSize = 1168;
inline constexpr int64_t kDefaultBudgetBytes = 3840;  // 30720 bit/s without b=AS
inline constexpr size_t kPerMessageOverhead = 32;
inline constexpr int64_t kWindowMs = 1000;

// One framed message: the RTP packet before SRTP.
std::vector<uint8_t> Frame(uint32_t ssrc, uint8_t payload_type, uint16_t sequence,
                           uint32_t timestamp, std::string_view text);
// The text of a framed message; false when the packet is not RTP or too short for the header and
// the 4 bytes.
bool Unframe(const uint8_t* data, size_t len, uint32_t* ssrc, uint8_t* payload_type,
             std::string* text);

// Bytes a second the other side allows us to send, from its b=AS (kbit/s; negative: absent).
int64_t BudgetFromBandwidth(int kbps);

// A sliding one-second window of what was sent; each message costs 32 + its length.
class SendRateWindow {
 public:
  explicit SendRateWindow(int64_t budget_bytes = kDefaultBudgetBytes) : budget_(budget_bytes) {}
  void set_budget(int64_t bytes) { budget_ = bytes; }
  int64_t budget() const { return budget_; }
  // Counts the message and returns true when it fits the window at `now_ms`; else counts nothing.
  bool TryConsume(size_t message_length, int64_t now_ms);

 private:
  int64_t budget_;
  int64_t used_ = 0;
  std::deque<std::pair<int64_t, int64_t>> sent_;  // time, cost
};

// Sends one framed packet (SRTP and ICE are the caller's); false when it could not.
class PacketSender {
 public:
  virtual ~PacketSender() = default;
  virtual bool SendDataPacket(std::vector<uint8_t> packet) = 0;
};

class RtpDataChannel {
 public:
  enum State { kConnecting = 0, kOpen = 1, kClosing = 2, kClosed = 3 };

  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnStateChange(State state) = 0;
    virtual void OnMessage(const std::string& text) = 0;
  };

  // `payload_type` is the data section's (101 in the dialect).
  RtpDataChannel(std::string label, uint8_t payload_type, PacketSender* sender);

  const std::string& label() const { return label_; }
  State state() const;
  void RegisterObserver(Observer* observer);
  void UnregisterObserver();

  // The channel opens once both SSRCs are known and the transport is writable.
  void SetLocalSsrc(uint32_t ssrc);
  void SetRemoteSsrc(uint32_t ssrc);
  void SetTransportWritable(bool writable);
  // The other side's b=AS on the data section (negative: absent).
  void SetRemoteBandwidth(int kbps);

  // The label vanished from a later remote description, or we close: closing, then closed.
  void Close();

  // False unless open, for binary data, for a message over 1168 bytes and over the rate window.
  // An empty message returns true and sends nothing.
  bool Send(std::string_view data, bool binary = false);

  // A packet the demuxer routed to data. Dropped unless its SSRC is the remote one and its
  // payload type the section's, and it holds the header and the 4 bytes.
  void OnPacket(const uint8_t* data, size_t len);

  uint32_t local_ssrc() const;
  uint32_t remote_ssrc() const;

 private:
  void UpdateState(std::unique_lock<std::mutex>* lock);
  void SetStateLocked(State s, std::vector<State>* changes);
  void Notify(std::unique_lock<std::mutex>* lock, const std::vector<State>& changes);

  const std::string label_;
  const uint8_t payload_type_;
  PacketSender* const sender_;
  mutable std::mutex mutex_;
  Observer* observer_ = nullptr;
  State state_ = kConnecting;
  uint32_t local_ssrc_ = 0;
  uint32_t remote_ssrc_ = 0;
  bool writable_ = false;
  uint16_t sequence_;
  uint32_t timestamp_offset_;
  SendRateWindow window_;
};

}  // namespace datachannel
}  // namespace lite
}  // namespace rtc
