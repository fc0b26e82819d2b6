/*
 * Glue between the audio device and the voice streams. The device buffer calls VoEBaseImpl; on the
 * capture thread it checks the block's format and hands it to TransmitMixer, which runs it through
 * the audio processing module and gives it to each send stream. On the playout thread OutputMixer
 * pulls one block from each receive stream, mixes them with the output gain, and passes the mix to
 * the module as its reference. Init must come before any device callback; Terminate detaches from
 * the device and then frees the mixers before the module they point to.
 */
#include "rtc/media/voice_engine.h"

#include <algorithm>

#include "rtc/base/logging.h"

namespace webrtc {
inline namespace lite {

// ---- AudioProcessingImpl ----

std::unique_ptr<AudioProcessingImpl> AudioProcessingImpl::Create(
    const AudioProcessingAdapter::Settings& settings, AppRole role) {
  auto adapter = AudioProcessingAdapter::Create(settings);
  // The adapter cannot be created, so there is no module: the caller gets null.
  if (!adapter) return nullptr;
  return std::unique_ptr<AudioProcessingImpl>(new AudioProcessingImpl(std::move(adapter), role));
}

int AudioProcessingImpl::ProcessStream(int16_t* block, int delay_ms) {
  return adapter_->ProcessCapture(block, delay_ms);
}

int AudioProcessingImpl::AnalyzeReverseStream(const int16_t* block) {
  return adapter_->ProcessPlayout(block);
}

// ---- TransmitMixer ----

void TransmitMixer::AddSendStream(VoiceSendStream* stream) {
  std::lock_guard<std::mutex> lock(lock_);
  // Adding a stream twice keeps one entry.
  if (std::find(streams_.begin(), streams_.end(), stream) == streams_.end()) streams_.push_back(stream);
}

void TransmitMixer::RemoveSendStream(VoiceSendStream* stream) {
  std::lock_guard<std::mutex> lock(lock_);
  streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

void TransmitMixer::ProcessCapturedBlock(const int16_t* block, int delay_ms) {
  // The block is copied because processing is done in place and the device's block is const.
  std::copy_n(block, kVoiceBlockSamples, block_);
  // The canceller keeps learning while muted, so that unmuting sends no echo burst.
  int result = apm_ ? apm_->ProcessStream(block_, delay_ms) : 0;
  if (result != 0) RTC_LOG(LS_WARNING) << "audio processing of a captured block failed: " << result;
  // Mute is read once, so every stream sees the same state for this block; SkipBlock keeps the
  // streams' clocks running while nothing is sent.
  bool mute = mute_;
  // Holding the lock while the streams are called is what makes RemoveSendStream wait for a
  // capture pass that is using a stream.
  std::lock_guard<std::mutex> lock(lock_);
  for (VoiceSendStream* s : streams_) {
    if (mute || !s->enabled()) {
      s->SkipBlock();
    } else {
      s->ProcessBlock(block_);
    }
  }
}

int TransmitMixer::ProcessArrayStream(const int16_t* block_a, const int16_t* block_b) {
  int result = apm_ ? apm_->ProcessArrayStream(block_a, block_b) : 0;
  if (result != 0) LOG(LS_ERROR) << "ProcessArrayStream() for SSL error: " << result;
  // The module's result is only logged; the caller always gets 0.
  return 0;
}

// ---- OutputMixer ----

void OutputMixer::AddReceiveStream(VoiceReceiveStream* stream) {
  std::lock_guard<std::mutex> lock(lock_);
  if (std::find(streams_.begin(), streams_.end(), stream) == streams_.end()) streams_.push_back(stream);
  // Room for every stream made here, so that the playout thread allocates nothing.
  scratch_.resize(streams_.size(), std::vector<int16_t>(kVoiceBlockSamples));
  blocks_.reserve(streams_.size());
}

void OutputMixer::RemoveReceiveStream(VoiceReceiveStream* stream) {
  std::lock_guard<std::mutex> lock(lock_);
  streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

// For example, 1.5 becomes 1.0 and -0.2 becomes 0.0.
void OutputMixer::SetOutputVolume(float gain) { gain_ = std::clamp(gain, 0.0f, 1.0f); }

void OutputMixer::MixActiveStreams(int16_t* out) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    blocks_.clear();
    for (size_t i = 0; i < streams_.size(); ++i) {
      streams_[i]->GetAudio(scratch_[i].data());
      blocks_.push_back(scratch_[i].data());
    }
    // The mix is made with the lock held, so a stream cannot be removed while its block is in use.
    MixBlocks(blocks_.data(), static_cast<int>(blocks_.size()), kVoiceBlockSamples, gain_, out);
  }
  // The reference is taken after the gain, so the canceller sees what goes to the device.
  if (apm_) apm_->AnalyzeReverseStream(out);
}

// ---- VoEBaseImpl ----

VoEBaseImpl::~VoEBaseImpl() { Terminate(); }

int VoEBaseImpl::Init(AudioDeviceModule* device, const AudioProcessingAdapter::Settings& settings,
                      AppRole role) {
  // The module comes up with its gain control as the settings ask; then it reports its angles here.
  audio_processing_ = AudioProcessingImpl::Create(settings, role);
  if (!audio_processing_) return -1;
  // Failing to register only records the error in `last_error_`; Init still succeeds.
  if (audio_processing_->SetSoundAngleObserver(this) != 0) {
    last_error_ = kVoiceEngineApmSoundAngleError;
    LOG(LS_WARNING) << "Init() failed to register SSLTurn callback for the APM";
  }
  transmit_mixer_ = std::make_unique<TransmitMixer>(audio_processing_.get());
  output_mixer_ = std::make_unique<OutputMixer>(audio_processing_.get());
  device_ = device;
  device_->AttachBuffer(&device_buffer_);
  device_->SetErrorCallback([this](AudioDeviceModule::Direction d) { OnDeviceError(d); });
  // Registered last, so device callbacks find both mixers in place.
  device_buffer_.RegisterAudioCallback(this);
  return 0;
}

int VoEBaseImpl::Terminate() {
  if (device_) {
    // Both directions stop before the callback is cleared, so no device thread is left inside this
    // object.
    device_->StopRecording();
    device_->StopPlayout();
    device_buffer_.RegisterAudioCallback(nullptr);
    device_->SetErrorCallback(nullptr);
    device_->AttachBuffer(nullptr);
    // Clearing `device_` makes a second Terminate, such as the destructor's, skip the device
    // steps.
    device_ = nullptr;
  }
  // The module's worker is joined here, while this object can still take its last report.
  transmit_mixer_.reset();
  // The mixers hold raw pointers to the module, so they go before it.
  output_mixer_.reset();
  audio_processing_.reset();
  return 0;
}

int VoEBaseImpl::StartSend() { return device_ ? device_->StartRecording() : -1; }
int VoEBaseImpl::StopSend() { return device_ ? device_->StopRecording() : 0; }
int VoEBaseImpl::StartPlayout() { return device_ ? device_->StartPlayout() : -1; }
int VoEBaseImpl::StopPlayout() { return device_ ? device_->StopPlayout() : 0; }

void VoEBaseImpl::OnDeviceError(AudioDeviceModule::Direction direction) {
  bool capture = direction == AudioDeviceModule::Direction::kCapture;
  // A lost microphone or speaker, or the robot's microphone array whose thread ended on an error
  // (the main microphone records on).
  RTC_LOG(LS_WARNING) << (capture ? "recording" : "playout")
                      << " error reported by the audio device; the session goes on";
  // The observer is loaded once, so deregistering it during the call cannot null it between the
  // check and the use.
  if (VoiceEngineObserver* o = observer_) {
    o->CallbackOnError(-1, capture ? kVoiceEngineRecordingError : kVoiceEnginePlayoutError);
  }
}

int32_t VoEBaseImpl::RecordedDataIsAvailable(const void* audio_samples, uint32_t samples,
                                             uint8_t bytes_per_sample, uint8_t channels,
                                             uint32_t samples_per_sec, uint32_t total_delay_ms,
                                             int32_t, uint32_t, bool, uint32_t& new_mic_level) {
  // Zero is reported as the new mic level whether or not the block is taken.
  new_mic_level = 0;
  // Only one 10 ms block of mono 16-bit audio at the engine's rate is taken; any other shape gets
  // -1 and is not processed.
  if (samples != kVoiceBlockSamples || bytes_per_sample != 2 || channels != 1 ||
      samples_per_sec != static_cast<uint32_t>(kVoiceSampleRate)) {
    return -1;
  }
  transmit_mixer_->ProcessCapturedBlock(static_cast<const int16_t*>(audio_samples),
                                        static_cast<int>(total_delay_ms));
  return 0;
}

int VoEBaseImpl::ProcessArrayStream(const int16_t* block_a, const int16_t* block_b) {
  if (transmit_mixer_) transmit_mixer_->ProcessArrayStream(block_a, block_b);
  return 0;
}

int VoEBaseImpl::OnSoundAngle(int angle) {
  if (VoiceEngineObserver* o = observer_) o->CallbackOnSoundAngle(angle);
  return 0;
}

int32_t VoEBaseImpl::NeedMorePlayData(uint32_t samples, uint8_t bytes_per_sample, uint8_t channels,
                                      uint32_t samples_per_sec, void* audio_samples,
                                      uint32_t& samples_out) {
  // A rejected request leaves `samples_out` at 0 and the buffer as it was.
  samples_out = 0;
  if (samples != kVoiceBlockSamples || bytes_per_sample != 2 || channels != 1 ||
      samples_per_sec != static_cast<uint32_t>(kVoiceSampleRate)) {
    return -1;
  }
  output_mixer_->MixActiveStreams(static_cast<int16_t*>(audio_samples));
  samples_out = samples;
  return 0;
}

}  // namespace lite
}  // namespace webrtc
