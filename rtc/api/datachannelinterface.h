// Data channels as the program uses them: text messages over the robot's RTP data channel.
#pragma once

#include <cstdint>
#include <string>

#include "rtc/base/refcount.h"

namespace webrtc {
inline namespace lite {

struct DataChannelInit {
  bool reliable = false;
  bool ordered = true;
  int id = -1;
};

struct DataBuffer {
  DataBuffer(const std::string& text) : data(text), binary(false) {}  // NOLINT
  DataBuffer(const std::string& bytes, bool is_binary) : data(bytes), binary(is_binary) {}
  size_t size() const { return data.size(); }
  std::string data;
  bool binary;
};

class DataChannelObserver {
 public:
  virtual void OnStateChange() = 0;
  virtual void OnMessage(const DataBuffer& buffer) = 0;

 protected:
  virtual ~DataChannelObserver() = default;
};

class DataChannelInterface : public rtc::RefCountInterface {
 public:
  enum DataState { kConnecting = 0, kOpen = 1, kClosing = 2, kClosed = 3 };

  // Observer calls arrive on the signalling thread.
  virtual void RegisterObserver(DataChannelObserver* observer) = 0;
  virtual void UnregisterObserver() = 0;
  virtual std::string label() const = 0;
  virtual bool reliable() const = 0;
  virtual int id() const = 0;
  virtual DataState state() const = 0;
  virtual uint64_t buffered_amount() const = 0;
  virtual void Close() = 0;
  // Any thread. False unless open, for binary data, for a message too long or over the rate.
  virtual bool Send(const DataBuffer& buffer) = 0;
};

}  // namespace lite
}  // namespace webrtc
