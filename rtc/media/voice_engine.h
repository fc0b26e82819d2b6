// The voice engine's core, in the library's shape: the device buffer calls VoEBaseImpl (the
// AudioTransport) on the device's threads; on the capture thread the TransmitMixer runs the
// AudioProcessingImpl and hands each block to the send streams, on the playout thread the
// OutputMixer pulls every receive stream, mixes them and gives the mix to the echo canceller as
// its reference. VoiceEngineObserver hears of device errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc/media/audio_device.h"
#include "rtc/media/audio_device_buffer.h"
#include "rtc/media/audio_processing_adapter.h"
#include "rtc/media/voice_streams.h"
#include "rtc/media/array/arrayaudioprocessing.h"

namespace webrtc {
inline namespace lite {

// Error codes the engine reports.
constexpr int kVoiceEngineRecordingError = 8044;  // the capture device went away
constexpr int kVoiceEnginePlayoutError = 8045;    // the playout device went away
constexpr int kVoiceEngineApmSoundAngleError = 10028;  // the module took no angle observer

class VoiceEngineObserver {
 public:
  // `channel` is -1 for errors of the engine as a whole. Called on the failing device's thread.
  virtual void CallbackOnError(int channel, int err_code) = 0;
  // A talker's direction (degrees) from the robot's array, on the localisation worker's thread.
  virtual int CallbackOnSoundAngle(int angle) = 0;

 protected:
  virtual ~VoiceEngineObserver() = default;
};

// The engine's audio processing module over the installed one. In the robot role it also keeps
// the array's blocks and localises a talker on its worker (ArrayAudioProcessing): ProcessArrayStream,
// ReportSoundAngle and SetSoundAngleObserver are that base's.
class AudioProcessingImpl : public ArrayAudioProcessing {
 public:
  // Null when the installed module cannot be created.
  // `role` kUndecidedRole: the process's own.
  static std::unique_ptr<AudioProcessingImpl> Create(const AudioProcessingAdapter::Settings& settings,
                                                     AppRole role = kUndecidedRole);
  ~AudioProcessingImpl() override = default;

  // Capture thread: the near end in place; `delay_ms` from the device buffer.
  int ProcessStream(int16_t* block, int delay_ms);
  // Playout thread: the far end, as it goes to the device.
  int AnalyzeReverseStream(const int16_t* block);
  bool stream_has_voice() const { return adapter_->has_voice(); }

 protected:
  AudioProcessingImpl(std::unique_ptr<AudioProcessingAdapter> adapter, AppRole role)
      : ArrayAudioProcessing(role), adapter_(std::move(adapter)) {}

 private:
  std::unique_ptr<AudioProcessingAdapter> adapter_;
};

class TransmitMixer {
 public:
  explicit TransmitMixer(AudioProcessingImpl* apm) : apm_(apm) {}

  // Signalling side; returns when no capture-thread call uses a removed stream.
  void AddSendStream(VoiceSendStream* stream);
  void RemoveSendStream(VoiceSendStream* stream);
  // Nothing of the microphone is sent while muted; the streams' clocks keep running.
  void SetMute(bool mute) { mute_ = mute; }
  bool Mute() const { return mute_; }

  // Capture thread.
  void ProcessCapturedBlock(const int16_t* block, int delay_ms);
  // The array's thread: both blocks on to the audio processing module; 0.
  int ProcessArrayStream(const int16_t* block_a, const int16_t* block_b);

 private:
  AudioProcessingImpl* const apm_;
  std::atomic<bool> mute_{false};
  std::mutex lock_;
  std::vector<VoiceSendStream*> streams_;
  int16_t block_[kVoiceBlockSamples] = {};
};

class OutputMixer {
 public:
  explicit OutputMixer(AudioProcessingImpl* apm) : apm_(apm) {}

  void AddReceiveStream(VoiceReceiveStream* stream);
  void RemoveReceiveStream(VoiceReceiveStream* stream);
  // 0.0 to 1.0 (clamped) applied to the mix.
  void SetOutputVolume(float gain);

  // Playout thread: the next 10 ms of every receive stream mixed, also given to the echo canceller.
  void MixActiveStreams(int16_t* out);

 private:
  AudioProcessingImpl* const apm_;
  std::atomic<float> gain_{1.0f};
  std::mutex lock_;
  std::vector<VoiceReceiveStream*> streams_;
  std::vector<std::vector<int16_t>> scratch_;  // one block per stream
  std::vector<const int16_t*> blocks_;
};

class VoEBaseImpl : public AudioTransport, public SoundAngleObserver {
 public:
  VoEBaseImpl() = default;
  ~VoEBaseImpl() override;

  // Builds the processing module and the mixers, registers for the module's angles and attaches
  // to `device` (not owned; it outlives Terminate). -1 when the processing module cannot be made.
  int Init(AudioDeviceModule* device, const AudioProcessingAdapter::Settings& settings,
           AppRole role = kUndecidedRole);
  // The last error and its level, as the engine reports them (0: none).
  int LastError() const { return last_error_; }
  // Stops the device and detaches from it.
  int Terminate();

  void RegisterVoiceEngineObserver(VoiceEngineObserver* observer) { observer_ = observer; }
  void DeRegisterVoiceEngineObserver() { observer_ = nullptr; }

  // The device's directions; 0, or -1 when the device cannot start.
  int StartSend();
  int StopSend();
  int StartPlayout();
  int StopPlayout();

  TransmitMixer* transmit_mixer() { return transmit_mixer_.get(); }
  OutputMixer* output_mixer() { return output_mixer_.get(); }
  AudioProcessingImpl* audio_processing() { return audio_processing_.get(); }

  // AudioTransport, on the device's threads.
  int32_t RecordedDataIsAvailable(const void* audio_samples, uint32_t samples,
                                  uint8_t bytes_per_sample, uint8_t channels,
                                  uint32_t samples_per_sec, uint32_t total_delay_ms,
                                  int32_t clock_drift, uint32_t current_mic_level, bool key_pressed,
                                  uint32_t& new_mic_level) override;
  int32_t NeedMorePlayData(uint32_t samples, uint8_t bytes_per_sample, uint8_t channels,
                           uint32_t samples_per_sec, void* audio_samples,
                           uint32_t& samples_out) override;
  int ProcessArrayStream(const int16_t* block_a, const int16_t* block_b) override;

  // SoundAngleObserver: the module's angle on to the engine's observer; 0.
  int OnSoundAngle(int angle) override;

 private:
  void OnDeviceError(AudioDeviceModule::Direction direction);

  AudioDeviceModule* device_ = nullptr;
  AudioDeviceBuffer device_buffer_;
  std::atomic<VoiceEngineObserver*> observer_{nullptr};
  int last_error_ = 0;
  std::unique_ptr<AudioProcessingImpl> audio_processing_;
  std::unique_ptr<TransmitMixer> transmit_mixer_;
  std::unique_ptr<OutputMixer> output_mixer_;
};

}  // namespace lite
}  // namespace webrtc
