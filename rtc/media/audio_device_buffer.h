// Between the audio device and the voice engine: the device hands each captured 10 ms block in
// and asks for each block it will play; the buffer calls the registered AudioTransport (the voice
// engine's base) on the device's threads, with the delays the echo canceller needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "rtc/media/array/arraydevicebuffer.h"

namespace webrtc {
inline namespace lite {

// What the device buffer calls: the voice engine's side of the device. 16-bit interleaved
// samples; the engine works with 10 ms at 48000 Hz, mono.
class AudioTransport : public ArrayTransport {
 public:
  // A captured block on the capture thread. `total_delay_ms` is playout plus capture latency.
  virtual int32_t RecordedDataIsAvailable(const void* audio_samples, uint32_t samples,
                                          uint8_t bytes_per_sample, uint8_t channels,
                                          uint32_t samples_per_sec, uint32_t total_delay_ms,
                                          int32_t clock_drift, uint32_t current_mic_level,
                                          bool key_pressed, uint32_t& new_mic_level) = 0;
  // The robot's microphone array: one 10 ms block of each channel, on the array's thread.
  int ProcessArrayStream(const int16_t* block_a, const int16_t* block_b) override = 0;
  // The next block to play, on the playout thread; `samples_out` says how many were written.
  virtual int32_t NeedMorePlayData(uint32_t samples, uint8_t bytes_per_sample, uint8_t channels,
                                   uint32_t samples_per_sec, void* audio_samples,
                                   uint32_t& samples_out) = 0;

 protected:
  virtual ~AudioTransport() = default;
};

// The array's buffers A and B and their delivery come from ArrayDeviceBuffer.
class AudioDeviceBuffer : public ArrayDeviceBuffer {
 public:
  static constexpr uint32_t kSampleRate = 48000;
  static constexpr uint32_t kBlockSamples = 480;

  AudioDeviceBuffer() = default;
  AudioDeviceBuffer(const AudioDeviceBuffer&) = delete;
  AudioDeviceBuffer& operator=(const AudioDeviceBuffer&) = delete;

  // Null unregisters; returns only when no call into the old transport runs. The transport also
  // takes the array's blocks.
  void RegisterAudioCallback(AudioTransport* transport);

  // Latencies of the device's two streams, for the echo canceller (capture thread, playout
  // thread).
  void SetRecordingDelay(int ms) { rec_delay_ms_ = ms; }
  void SetPlayoutDelay(int ms) { play_delay_ms_ = ms; }

  // Capture thread: one block in, then delivered to the transport.
  void SetRecordedBuffer(const int16_t* block);
  int DeliverRecordedData();
  // Playout thread: asks the transport for one block, then copies it out (silence without one).
  int RequestPlayoutData();
  void GetPlayoutData(int16_t* block);

 private:
  // One lock per direction, so that capture and playout never wait on each other; registration
  // takes both.
  std::mutex record_lock_, play_lock_;
  AudioTransport* record_transport_ = nullptr;
  AudioTransport* play_transport_ = nullptr;
  int16_t record_[kBlockSamples] = {};
  int16_t play_[kBlockSamples] = {};
  std::atomic<int> rec_delay_ms_{0};
  std::atomic<int> play_delay_ms_{0};
};

}  // namespace lite
}  // namespace webrtc
