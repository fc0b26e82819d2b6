// The audio device of the voice engine: capture and playout in 10 ms blocks of 48 kHz mono on
// their own threads, handed to and taken from the AudioDeviceBuffer. A PulseAudio device (the
// default or named source and sink) and a null device for tests and machines without sound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rtc/media/audio_device_buffer.h"
#include "rtc/media/array/approle.h"
#include "rtc/media/array/arraycapture.h"

namespace webrtc {
inline namespace lite {

class AudioDeviceModule {
 public:
  enum class Direction { kCapture, kPlayout };
  // A device that went away (unplugged, or the sound server gone): the direction stops, the rest
  // of the session goes on. Called on the device's thread.
  using ErrorCallback = std::function<void(Direction)>;

  virtual ~AudioDeviceModule() = default;

  // Blocks go to and come from `buffer` (not owned), which outlives the device.
  virtual void AttachBuffer(AudioDeviceBuffer* buffer) = 0;
  void SetErrorCallback(ErrorCallback callback) { on_error_ = std::move(callback); }

  // Device names as the sound server knows them; empty for its default.
  virtual void SetRecordingDevice(const std::string& name) = 0;
  virtual void SetPlayoutDevice(const std::string& name) = 0;

  // 0 on success, -1 when the device cannot be opened. Starting twice is harmless.
  virtual int StartRecording() = 0;
  virtual int StopRecording() = 0;
  virtual int StartPlayout() = 0;
  virtual int StopPlayout() = 0;
  bool Recording() const { return recording_; }
  bool Playing() const { return playing_; }

 protected:
  std::atomic<bool> recording_{false};
  std::atomic<bool> playing_{false};

  void ReportError(Direction direction) {
    if (on_error_) on_error_(direction);
  }

 private:
  ErrorCallback on_error_;  // set before starting
};

// No sound hardware. With `paced` each direction runs a thread that moves one block per 10 ms
// (captured blocks are silence); without, nothing moves until the owner calls CaptureBlock or
// PlayoutBlock, which tests use to drive the engine block by block.
class NullAudioDevice : public AudioDeviceModule {
 public:
  explicit NullAudioDevice(bool paced = true) : paced_(paced) {}
  ~NullAudioDevice() override;

  void AttachBuffer(AudioDeviceBuffer* buffer) override { buffer_ = buffer; }
  void SetRecordingDevice(const std::string&) override {}
  void SetPlayoutDevice(const std::string&) override {}
  int StartRecording() override;
  int StopRecording() override;
  int StartPlayout() override;
  int StopPlayout() override;

  // One captured block (480 samples) into the engine; ignored unless recording.
  void CaptureBlock(const int16_t* block, int delay_ms = 0);
  // One block out of the engine; silence unless playing.
  void PlayoutBlock(int16_t* block);
  // One 10 ms block of each channel of the robot's microphone array (320 samples each), through
  // the device buffer's array path as the array's thread hands them on.
  void CaptureArrayBlocks(const int16_t* block_a, const int16_t* block_b);

 private:
  void Run(Direction direction);

  const bool paced_;
  AudioDeviceBuffer* buffer_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread capture_thread_, playout_thread_;
};

// Capture and playout on a PulseAudio server, each direction a stream on a connection and main
// loop of its own, whose thread ("voice_capture", "voice_playout") moves the blocks when the server
// has them or asks for them: the server's clock paces both.
//
// The microphone depends on the program's role. The operator's program records from the chosen
// (or default) source. The robot's records from the one source whose name holds "USB", and beside
// it from its two-channel microphone array (the one source whose name holds "BRenmor"), whose
// blocks take the device buffer's array path on a thread of their own (ArrayRecorder). A program
// of neither role never records.
class PulseAudioDevice : public AudioDeviceModule {
 public:
  // `server`: a server string ("unix:/path"); empty for the user's own (the array's capture always
  // uses that one). `role` kUndecidedRole: the process's own.
  explicit PulseAudioDevice(const std::string& server = std::string(), AppRole role = kUndecidedRole);
  ~PulseAudioDevice() override;

  void AttachBuffer(AudioDeviceBuffer* buffer) override { buffer_ = buffer; }
  void SetRecordingDevice(const std::string& name) override { source_ = name; }
  void SetPlayoutDevice(const std::string& name) override { sink_ = name; }
  int StartRecording() override;
  int StopRecording() override;
  int StartPlayout() override;
  int StopPlayout() override;

  // How long opening a stream waits for a server that neither connects nor refuses; zero puts
  // back the program's own 5 s. For tests, whose private servers can be slower on a busy machine.
  static void SetOpenTimeoutForTesting(std::chrono::milliseconds timeout);

  // The playout stream's latency, read on its loop's thread after each request (ms).
  int playout_delay_ms() const { return playout_delay_ms_; }
  // Dropouts the sound server reported since the device was made: times it found the playout
  // stream empty when the sink needed audio, and times the capture stream's buffer was full and
  // captured audio was lost. Any thread.
  int64_t playout_underruns() const { return playout_underruns_; }
  int64_t capture_overruns() const { return capture_overruns_; }
  // What the sound server granted the streams when they opened (ms; 0 until then): the audio the
  // playout stream keeps queued and the size of its refills, the capture stream's fragment.
  int playout_target_ms() const { return playout_target_ms_; }
  int playout_request_ms() const { return playout_request_ms_; }
  int capture_fragment_ms() const { return capture_fragment_ms_; }
  AppRole role() const { return role_; }
  // The robot's array recorder while recording (null otherwise).
  const ArrayRecorder* array_recorder() const { return array_.get(); }
  ArrayRecorder* array_recorder() { return array_.get(); }

 private:
  struct Stream;
  // Null, logged, when the device cannot be opened.
  std::unique_ptr<Stream> OpenStream(const std::string& device, Direction direction);
  // On the stream's loop thread.
  void CaptureBlocks(Stream* stream);
  void PlayoutBlocks(Stream* stream, size_t bytes);
  void OnStreamLost(Stream* stream, const char* why);

  // The robot's microphones: the main source's name, and the array's recorder started with it.
  int StartRobotMicrophones(std::string* main_source);
  void StopArray();

  const std::string server_;
  const AppRole role_;
  std::string source_, sink_;
  std::unique_ptr<ArrayRecorder> array_;
  AudioDeviceBuffer* buffer_ = nullptr;
  std::atomic<int> playout_delay_ms_{0};
  std::atomic<int64_t> playout_underruns_{0};
  std::atomic<int64_t> capture_overruns_{0};
  std::atomic<int> playout_target_ms_{0}, playout_request_ms_{0}, capture_fragment_ms_{0};
  std::unique_ptr<Stream> capture_, playout_;
};

}  // namespace lite
}  // namespace webrtc
