// The robot's capture of its two-channel microphone array, beside the main microphone.
//
// In the robot role the audio device opens two capture endpoints: the main microphone (the one
// endpoint whose name contains "USB") and the array (the one whose name contains "BRenmor"). A
// thread of its own reads the array, converts its float samples to 16 bits, splits the two
// channels into two small rings and hands 10 ms blocks of both to the audio device buffer. In the
// operator role the device chooses its microphone as usual and opens no array.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rtc/media/array/approle.h"
#include "rtc/media/array/arraydevicebuffer.h"

namespace webrtc {
inline namespace lite {

// One active capture endpoint as the sound system lists it. An endpoint whose name could not be
// read has none.
struct CaptureEndpoint {
  std::string id;
  std::optional<std::string> friendly_name;
};

// Index of the one endpoint whose name holds `text` after its first character; -1 when none or
// more than one does, or when any endpoint's name cannot be read.
int GetCaptureDeviceByName(const std::vector<CaptureEndpoint>& endpoints, std::string_view text);

// The capture endpoints of each role: the main microphone and the array (-1: none).
struct CaptureSelection {
  int main = -1;
  int array = -1;
};
// `index` is the device index the application chose (-1: none, then `default_index`).
CaptureSelection SelectCaptureEndpoints(AppRole role, const std::vector<CaptureEndpoint>& endpoints,
                                        int index, int default_index);

// One array sample to 16 bits: trunc(sample * 8 * 32767) clipped to -32700..32700; not-a-number
// is silence.
int16_t ConvertArraySample(float sample);

// The array endpoint's client, as the array thread drives it (a shared-mode, event-driven capture
// stream of float samples).
class ArrayCaptureClient {
 public:
  struct Format {
    unsigned channels = 0;
    unsigned sample_rate = 0;
    unsigned block_align = 0;  // bytes per frame
  };
  enum class Packet { kData, kEmpty, kError };

  virtual ~ArrayCaptureClient() = default;
  virtual Format MixFormat() = 0;
  // Opens the stream in the mix format; `samples_ready` is called whenever data waits.
  virtual bool Initialize(std::function<void()> samples_ready) = 0;
  virtual bool SetFullVolumeUnmuted() = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool Reset() = 0;
  // The next packet: `frames` frames of interleaved floats at `data`, unless `silent`.
  virtual Packet GetBuffer(const float** data, uint32_t* frames, bool* silent) = 0;
  virtual bool ReleaseBuffer(uint32_t frames) = 0;
  // The sound system's code of the last failure, for the log.
  virtual uint32_t LastError() const { return 0; }
  // For the log at the thread's start: the stream's largest latency and the device's period, in
  // microseconds (0: not known).
  virtual uint32_t MaxStreamLatencyUs() { return 0; }
  virtual uint32_t DevicePeriodUs() { return 0; }
};

// Opens the client of one endpoint; null on failure.
using ArrayClientOpener = std::function<std::unique_ptr<ArrayCaptureClient>(const CaptureEndpoint&)>;

// The array's share of the audio device: its endpoint, its client and its recording thread.
// Operations return 0 on success and -1 on failure.
class ArrayRecorder {
 public:
  ArrayRecorder(AppRole role, ArrayDeviceBuffer* buffer);
  ~ArrayRecorder();
  ArrayRecorder(const ArrayRecorder&) = delete;
  ArrayRecorder& operator=(const ArrayRecorder&) = delete;

  // With the microphone: -1 when `selection` has no main microphone (so a program of neither
  // role never records); otherwise 0, remembering the array endpoint in the robot role. Without
  // one array (none, or two) the main microphone works alone.
  int InitMicrophone(const std::vector<CaptureEndpoint>& endpoints, const CaptureSelection& selection);
  // With recording: opens the array's client and takes its format; -1 when the client cannot be
  // opened or initialised. Without an array endpoint there is nothing to do: 0.
  int InitRecording(const ArrayClientOpener& open);
  // Starts the array thread and waits up to 1 s for it to run.
  int StartRecording();
  // Stops the array thread, waiting up to 2 s for it to end.
  int StopRecording();
  void Terminate();

  bool array_endpoint_present() const { return endpoint_.has_value(); }
  bool array_initialized() const { return initialized_; }
  bool array_recording() const { return recording_; }
  unsigned array_channels() const { return channels_; }
  // Raised when the array thread ended on an error.
  bool recording_error() const;
  // Hears of that error on the array thread, after the flag is raised and the error logged, as
  // the device's owner hears of a lost capture device. Set before recording starts.
  void SetErrorCallback(std::function<void()> callback) { on_error_ = std::move(callback); }

  // The bounds of the thread's waits (ms), shortened by tests of the failure paths.
  void set_waits_for_testing(int samples_ms, int start_ms, int stop_ms);

 private:
  enum class Wake { kShutdown, kSamples, kTimeout };
  Wake WaitForWork(int timeout_ms);
  void ArrayRecordingThread();
  bool Drain();
  void StoreFrame(const float* frame, bool silent);
  void DeliverBlocks();

  const AppRole role_;
  ArrayDeviceBuffer* const buffer_;
  std::optional<CaptureEndpoint> endpoint_;
  std::unique_ptr<ArrayCaptureClient> client_;
  unsigned block_size_ = 0;
  unsigned channels_ = 0;
  bool initialized_ = false;
  bool recording_ = false;
  std::thread thread_;

  // The array lock: the thread holds it while it touches the client and the rings.
  std::mutex array_lock_;

  // Events: samples ready (auto-reset), started (auto-reset), shutdown (manual), ended.
  mutable std::mutex event_lock_;
  std::condition_variable event_;
  bool samples_ready_ = false;
  bool started_ = false;
  bool shutdown_ = false;
  bool ended_ = false;
  bool recording_error_ = false;
  std::function<void()> on_error_;

  // Atomic: a test may widen them while the array thread runs.
  std::atomic<int> samples_wait_ms_{500};
  std::atomic<int> start_wait_ms_{1000};
  std::atomic<int> stop_wait_ms_{2000};

  // The thread's rings: A takes the array's second channel, B its first; byte positions.
  static constexpr uint32_t kRingBytes = 3200;
  int16_t ring_a_[kRingBytes / 2] = {};
  int16_t ring_b_[kRingBytes / 2] = {};
  uint32_t write_a_ = 0, write_b_ = 0, read_a_ = 0, read_b_ = 0;
};

}  // namespace lite
}  // namespace webrtc
