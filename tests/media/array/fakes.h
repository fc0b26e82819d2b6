// Fakes of the array's capture client, of the device buffer's transport and of the log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/base/logging.h"
#include "rtc/media/array/arraycapture.h"
#include "rtc/media/array/arraydevicebuffer.h"
#include "tests/support/arrivals.h"

namespace array_test {

// Bound on every wait in these fakes, so a block or log line that never comes fails a test instead
// of hanging it.
constexpr auto kBound = std::chrono::seconds(10);

// What a fake client did and what it will hand out; shared with the test, since the recorder
// owns (and drops) the client itself.
struct FakeClientState {
  // Guards every field here; the test and the recorder's capture thread both reach them.
  std::mutex mutex;
  webrtc::ArrayCaptureClient::Format format{2, 32000, 8};
  bool initialize_ok = true;
  bool start_ok = true;
  // GetBuffer never clears this, so it fails every call until the test resets it.
  bool fail_next_get = false;
  int starts = 0;
  int stops = 0;
  int resets = 0;
  bool full_volume = false;
  // While set, Stop blocks until it is cleared: a stream that will not stop.
  bool hold_stop = false;
  std::condition_variable stop_released;
  struct Packet {
    std::vector<float> samples;
    uint32_t frames;
    bool silent;
  };
  // GetBuffer reads the front packet without removing it; ReleaseBuffer removes it.
  std::deque<Packet> packets;
  // Set by the client's Initialize and cleared by its destructor.
  std::function<void()> samples_ready;

  // Queues a packet of interleaved samples and signals the recorder.
  void Push(std::vector<float> samples, bool silent = false) {
    // The callback is copied under the lock and called after it is released, since GetBuffer and
    // the other client methods take the same mutex.
    std::function<void()> ready;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Two interleaved channels, so a frame is two samples.
      const uint32_t frames = static_cast<uint32_t>(samples.size() / 2);
      packets.push_back({std::move(samples), frames, silent});
      ready = samples_ready;
    }
    if (ready) ready();
  }
  // Signals the recorder as Push does, so the thread wakes and reaches the failing GetBuffer.
  void FailNextGet() {
    std::function<void()> ready;
    {
      std::lock_guard<std::mutex> lock(mutex);
      fail_next_get = true;
      ready = samples_ready;
    }
    if (ready) ready();
  }
};

class FakeArrayClient : public webrtc::ArrayCaptureClient {
 public:
  explicit FakeArrayClient(std::shared_ptr<FakeClientState> state) : state_(std::move(state)) {}
  // Fixed timings, which the recorder's thread logs as 30.00 ms and 10.00 ms.
  uint32_t MaxStreamLatencyUs() override { return 30000; }
  uint32_t DevicePeriodUs() override { return 10000; }
  Format MixFormat() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->format;
  }
  bool Initialize(std::function<void()> samples_ready) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->samples_ready = std::move(samples_ready);
    return state_->initialize_ok;
  }
  bool SetFullVolumeUnmuted() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->full_volume = true;
    return true;
  }
  bool Start() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->starts;
    return state_->start_ok;
  }
  bool Stop() override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    ++state_->stops;
    // Holds the caller here until the test clears hold_stop and notifies stop_released.
    state_->stop_released.wait(lock, [this] { return !state_->hold_stop; });
    return true;
  }
  bool Reset() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->resets;
    return true;
  }
  // Gives an error while fail_next_get is set, nothing when no packet waits, else the front
  // packet; a silent packet comes with a null data pointer.
  Packet GetBuffer(const float** data, uint32_t* frames, bool* silent) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->fail_next_get) return Packet::kError;
    if (state_->packets.empty()) return Packet::kEmpty;
    auto& packet = state_->packets.front();
    *data = packet.silent ? nullptr : packet.samples.data();
    *frames = packet.frames;
    *silent = packet.silent;
    return Packet::kData;
  }
  // Ignores the count and drops the whole front packet.
  bool ReleaseBuffer(uint32_t) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->packets.pop_front();
    return true;
  }
  // Clears the callback so a later Push signals nothing once the recorder has dropped this client.
  ~FakeArrayClient() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->samples_ready = nullptr;
  }

 private:
  std::shared_ptr<FakeClientState> state_;
};

// Collects the blocks delivered to the transport.
class BlockCollector : public webrtc::ArrayTransport {
 public:
  // Copies one block of 320 samples from each channel.
  int ProcessArrayStream(const int16_t* a, const int16_t* b) override {
    std::lock_guard<std::mutex> lock(mutex_);
    a_.insert(a_.end(), a, a + 320);
    b_.insert(b_.end(), b, b + 320);
    ++blocks_;
    arrivals_.Arrived();
    return 0;
  }
  bool WaitForBlocks(int count) {
    return arrivals_.WaitUntil([&] { return blocks_ >= count; }, kBound);
  }
  int blocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
  }
  std::vector<int16_t> a() {
    std::lock_guard<std::mutex> lock(mutex_);
    return a_;
  }
  std::vector<int16_t> b() {
    std::lock_guard<std::mutex> lock(mutex_);
    return b_;
  }

 private:
  std::mutex mutex_;
  testing_support::Arrivals arrivals_{mutex_};
  int blocks_ = 0;
  std::vector<int16_t> a_, b_;
};

// Collects log lines; a test can wait for one that holds a text.
class LogCollector : public rtc::LogSink {
 public:
  // Collects at verbose level, so every line is kept until the collector is destroyed.
  LogCollector() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~LogCollector() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    arrivals_.Arrived();
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Find(text);
  }
  bool WaitFor(const std::string& text) {
    return arrivals_.WaitUntil([&] { return Find(text); }, kBound);
  }

 private:
  // Substring match over every line so far; callers hold mutex_.
  bool Find(const std::string& text) {
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::mutex mutex_;
  testing_support::Arrivals arrivals_{mutex_};
  std::vector<std::string> lines_;
};

}  // namespace array_test
