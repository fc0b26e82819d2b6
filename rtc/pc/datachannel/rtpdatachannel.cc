/*
 * Turns text messages into RTP packets and back, and runs RtpDataChannel's state, send and receive
 * paths. Send checks the state, the size and the rate window under the mutex, then frames the text
 * with the next sequence number and a 90 kHz timestamp, and hands the packet to the sender after
 * the lock is released. OnPacket unframes the packet before locking, then checks the SSRC, payload
 * type and state under the lock. State changes are collected while locked and given to the
 * observer by Notify after unlocking, so no observer callback runs with the mutex held.
 */
#include "rtc/pc/datachannel/rtpdatachannel.h"

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "rtc/pc/randomsource.h"

namespace rtc {
inline namespace lite {
namespace datachannel {

std::vector<uint8_t> Frame(uint32_t ssrc, uint8_t payload_type, uint16_t sequence,
                           uint32_t timestamp, std::string_view text) {
  rtp::RtpHeader h;
  h.payload_type = payload_type;
  h.sequence_number = sequence;
  h.timestamp = timestamp;
  h.ssrc = ssrc;
  // The 4-byte data header is all zeros, and the text follows it.
  std::vector<uint8_t> payload(kDataHeaderSize, 0);
  payload.insert(payload.end(), text.begin(), text.end());
  return rtp::BuildRtp(h, payload.data(), payload.size());
}

bool Unframe(const uint8_t* data, size_t len, uint32_t* ssrc, uint8_t* payload_type,
             std::string* text) {
  rtp::RtpPacketView v;
  // A payload holding only the 4 header bytes is accepted and yields an empty text.
  if (!rtp::ParseRtp(data, len, &v) || v.payload_size < kDataHeaderSize) return false;
  *ssrc = v.header.ssrc;
  *payload_type = v.header.payload_type;
  text->assign(reinterpret_cast<const char*>(v.payload + kDataHeaderSize),
               v.payload_size - kDataHeaderSize);
  return true;
}

int64_t BudgetFromBandwidth(int kbps) {
  if (kbps < 0) return kDefaultBudgetBytes;
  // b=AS is in kbit/s: 30 gives 30 * 1000 / 8 = 3750 bytes a second. 0 gives a budget of 0, which
  // refuses every message, since each costs at least 32.
  return static_cast<int64_t>(kbps) * 1000 / 8;
}

bool SendRateWindow::TryConsume(size_t message_length, int64_t now_ms) {
  // Entries kWindowMs old or older give their cost back, so the window covers the last second.
  // Example: with a budget of 3840, a 100-byte message costs 132, so 29 fit (3828) and the 30th is
  // refused until the first ages out.
  while (!sent_.empty() && now_ms - sent_.front().first >= kWindowMs) {
    used_ -= sent_.front().second;
    sent_.pop_front();
  }
  int64_t cost = static_cast<int64_t>(kPerMessageOverhead + message_length);
  // A refused message is not recorded and takes nothing from the budget.
  if (used_ + cost > budget_) return false;
  used_ += cost;
  sent_.emplace_back(now_ms, cost);
  return true;
}

RtpDataChannel::RtpDataChannel(std::string label, uint8_t payload_type, PacketSender* sender)
    : label_(std::move(label)), payload_type_(payload_type), sender_(sender) {
  std::vector<uint8_t> r = RandomBytes(6);
  // The sequence start comes from the first two random bytes, and the timestamp offset from the
  // next four.
  sequence_ = static_cast<uint16_t>((r[0] << 8) | r[1]);
  timestamp_offset_ = rtp::Read32(r.data() + 2);
}

RtpDataChannel::State RtpDataChannel::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void RtpDataChannel::RegisterObserver(Observer* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = observer;
}

void RtpDataChannel::UnregisterObserver() {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = nullptr;
}

uint32_t RtpDataChannel::local_ssrc() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return local_ssrc_;
}

uint32_t RtpDataChannel::remote_ssrc() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remote_ssrc_;
}

void RtpDataChannel::SetStateLocked(State s, std::vector<State>* changes) {
  // Setting the current state again records nothing, so observers see each change once.
  if (state_ == s) return;
  state_ = s;
  changes->push_back(s);
}

void RtpDataChannel::Notify(std::unique_lock<std::mutex>* lock, const std::vector<State>& changes) {
  // The observer is read while still locked. Callbacks run after unlocking, so an observer may
  // call back into the channel without blocking on the non-recursive mutex.
  Observer* obs = observer_;
  lock->unlock();
  if (!obs) return;
  for (State s : changes) obs->OnStateChange(s);
}

void RtpDataChannel::UpdateState(std::unique_lock<std::mutex>* lock) {
  std::vector<State> changes;
  // The channel opens only from kConnecting: after Close, later SSRC or writable updates change
  // nothing, and a transport going unwritable does not leave kOpen.
  if (state_ == kConnecting && local_ssrc_ && remote_ssrc_ && writable_) {
    LOG(LS_INFO) << "RtpDataChannel '" << label_ << "' open";
    SetStateLocked(kOpen, &changes);
  }
  Notify(lock, changes);
}

void RtpDataChannel::SetLocalSsrc(uint32_t ssrc) {
  std::unique_lock<std::mutex> lock(mutex_);
  local_ssrc_ = ssrc;
  UpdateState(&lock);
}

void RtpDataChannel::SetRemoteSsrc(uint32_t ssrc) {
  std::unique_lock<std::mutex> lock(mutex_);
  remote_ssrc_ = ssrc;
  UpdateState(&lock);
}

void RtpDataChannel::SetTransportWritable(bool writable) {
  std::unique_lock<std::mutex> lock(mutex_);
  writable_ = writable;
  UpdateState(&lock);
}

void RtpDataChannel::SetRemoteBandwidth(int kbps) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_.set_budget(BudgetFromBandwidth(kbps));
}

void RtpDataChannel::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<State> changes;
  // From kConnecting or kOpen, observers get kClosing then kClosed. From kClosing they get only
  // kClosed, and a second Close reports nothing.
  if (state_ == kConnecting || state_ == kOpen) SetStateLocked(kClosing, &changes);
  // No handshake to wait for: an RTP data channel is closed once its streams are dropped.
  SetStateLocked(kClosed, &changes);
  Notify(&lock, changes);
}

bool RtpDataChannel::Send(std::string_view data, bool binary) {
  std::vector<uint8_t> packet;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != kOpen) return false;
    if (binary) {
      LOG(LS_WARNING) << "RtpDataChannel: binary data is not supported";
      return false;
    }
    // An empty message uses neither the window nor a sequence number.
    if (data.empty()) return true;
    if (data.size() > kMaxMessageSize) {
      LOG(LS_WARNING) << "RtpDataChannel: message of " << data.size() << " bytes over "
                      << kMaxMessageSize;
      return false;
    }
    int64_t now = rtc::TimeMillis();
    if (!window_.TryConsume(data.size(), now)) {
      LOG(LS_WARNING) << "RtpDataChannel: send rate over " << window_.budget()
                      << " bytes a second, message dropped";
      return false;
    }
    // Milliseconds times 90, wrapping in 32 bits: at 1000 ms the timestamp is the offset plus
    // 90000.
    uint32_t ts = timestamp_offset_ + static_cast<uint32_t>(now * 90);
    packet = Frame(local_ssrc_, payload_type_, sequence_++, ts, data);
  }
  // The sequence number is spent even when the transport refuses the packet, so the peer sees a
  // gap.
  if (sender_ && sender_->SendDataPacket(std::move(packet))) return true;
  // Not writable, or the socket refused it: without this line a lost command leaves no trace.
  LOG(LS_WARNING) << "RtpDataChannel '" << label_ << "': the transport did not take a message of "
                  << data.size() << " bytes";
  return false;
}

void RtpDataChannel::OnPacket(const uint8_t* data, size_t len) {
  uint32_t ssrc = 0;
  uint8_t pt = 0;
  std::string text;
  if (!Unframe(data, len, &ssrc, &pt, &text)) return;
  Observer* obs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Packets are taken in kConnecting too, once the remote SSRC is set and matches.
    if (state_ != kOpen && state_ != kConnecting) return;
    if (ssrc != remote_ssrc_ || remote_ssrc_ == 0 || pt != payload_type_) return;
    obs = observer_;
  }
  if (obs) obs->OnMessage(text);
}

}  // namespace datachannel
}  // namespace lite
}  // namespace rtc
