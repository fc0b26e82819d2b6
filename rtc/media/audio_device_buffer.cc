/*
 * Moves 10 ms blocks of 48 kHz mono between the device's threads and the registered
 * AudioTransport, with one lock per direction.
 */
#include "rtc/media/audio_device_buffer.h"

#include <algorithm>

#include "rtc/base/logging.h"

namespace webrtc {
inline namespace lite {

void AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* transport) {
  {
    // Holding both locks waits out any call into the old transport, so none runs after
    // registration returns.
    std::scoped_lock lock(record_lock_, play_lock_);
    record_transport_ = transport;
    play_transport_ = transport;
  }
  RegisterArrayTransport(transport);
}

void AudioDeviceBuffer::SetRecordedBuffer(const int16_t* block) {
  std::copy_n(block, kBlockSamples, record_);
}

int AudioDeviceBuffer::DeliverRecordedData() {
  std::lock_guard<std::mutex> lock(record_lock_);
  if (!record_transport_) {
    RTC_LOG(LS_VERBOSE) << "failed to deliver recorded data (AudioTransport does not exist)";
    return 0;
  }
  uint32_t new_mic_level = 0;
  // The echo canceller gets capture plus playout latency, clamped at zero: -5 and 3 give 0.
  uint32_t delay = static_cast<uint32_t>(std::max(0, rec_delay_ms_.load() + play_delay_ms_.load()));
  record_transport_->RecordedDataIsAvailable(record_, kBlockSamples, 2, 1, kSampleRate, delay, 0, 0,
                                             false, new_mic_level);
  return 0;
}

int AudioDeviceBuffer::RequestPlayoutData() {
  std::lock_guard<std::mutex> lock(play_lock_);
  uint32_t got = 0;
  if (play_transport_) {
    play_transport_->NeedMorePlayData(kBlockSamples, 2, 1, kSampleRate, play_, got);
  }
  // With no transport, got stays 0 and the whole block becomes silence.
  if (got < kBlockSamples) std::fill(play_ + got, play_ + kBlockSamples, int16_t{0});
  return static_cast<int>(got);
}

void AudioDeviceBuffer::GetPlayoutData(int16_t* block) { std::copy_n(play_, kBlockSamples, block); }

}  // namespace lite
}  // namespace webrtc
