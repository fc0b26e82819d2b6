// The only file that includes the installed module's headers (see the header's note).
#include "rtc/media/audio_processing_adapter.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <mutex>

#include "rtc/base/logging.h"

namespace webrtc {
inline namespace lite {

namespace {
// The device's sample rate; both directions of the module are initialised at it.
constexpr int kRate = 48000;
// Samples in one 10 ms block: 48000 / 100 = 480. Every buffer passed to ProcessPlayout and
// ProcessCapture must hold at least this many.
constexpr int kBlock = kRate / 100;
}  // namespace

// Holds the module and the two frames reused for every block. `has_voice` carries the verdict of
// the last successful capture block to has_voice().
struct AudioProcessingAdapter::Impl {
  std::unique_ptr<::webrtc::AudioProcessing> apm;
  // The module's far-end and near-end halves run on two threads; it locks inside, but the
  // frames are ours.
  ::webrtc::AudioFrame far;
  ::webrtc::AudioFrame near;
  // Stays false until a capture block is processed successfully with voice detection enabled.
  bool has_voice = false;
};

// Builds the module's config, creates the module and applies every setting. Each call runs even
// after an earlier one fails, so all refusals are logged before null is returned.
std::unique_ptr<AudioProcessingAdapter> AudioProcessingAdapter::Create(const Settings& settings) {
  ::webrtc::Config config;
  // The analog microphone level stays the operator's: the gain works on the digital signal.
  config.Set<::webrtc::ExperimentalAgc>(new ::webrtc::ExperimentalAgc(false));
  // With the extended filter on and delay-agnostic estimation off, the echo canceller goes by the
  // delay that ProcessCapture passes in through set_stream_delay_ms.
  config.Set<::webrtc::ExtendedFilter>(new ::webrtc::ExtendedFilter(true));
  config.Set<::webrtc::DelayAgnostic>(new ::webrtc::DelayAgnostic(false));
  auto impl = std::make_unique<Impl>();
  impl->apm.reset(::webrtc::AudioProcessing::Create(config));
  if (!impl->apm) {
    RTC_LOG(LS_ERROR) << "audio processing module could not be created";
    return nullptr;
  }
  ::webrtc::AudioProcessing* apm = impl->apm.get();
  bool ok = true;
  // Logs a non-zero result under its label and clears `ok`. It does not stop the sequence, so one
  // bad setting does not hide the others.
  auto check = [&](int result, const char* what) {
    if (result != ::webrtc::AudioProcessing::kNoError) {
      RTC_LOG(LS_ERROR) << "audio processing: " << what << " failed: " << result;
      ok = false;
    }
  };
  // Both directions at the device's rate: the 16-bit interfaces want them equal, and the module
  // starts out at 16 kHz.
  check(apm->Initialize(kRate, kRate, kRate, ::webrtc::AudioProcessing::kMono,
                        ::webrtc::AudioProcessing::kMono, ::webrtc::AudioProcessing::kMono),
        "initialisation at 48 kHz");
  check(apm->echo_cancellation()->enable_drift_compensation(false), "drift compensation");
  check(apm->echo_cancellation()->set_suppression_level(::webrtc::EchoCancellation::kHighSuppression),
        "echo suppression level");
  check(apm->echo_cancellation()->Enable(settings.echo_cancellation), "echo cancellation");
  check(apm->noise_suppression()->set_level(::webrtc::NoiseSuppression::kHigh), "noise level");
  check(apm->noise_suppression()->Enable(settings.noise_suppression), "noise suppression");
  check(apm->gain_control()->set_mode(::webrtc::GainControl::kAdaptiveDigital), "gain mode");
  // Adaptive digital gain aims for peaks 3 dB below full scale, with the limiter keeping louder
  // peaks from clipping.
  check(apm->gain_control()->set_target_level_dbfs(3), "gain target");
  check(apm->gain_control()->enable_limiter(true), "limiter");
  check(apm->gain_control()->Enable(settings.gain_control), "gain control");
  check(apm->high_pass_filter()->Enable(settings.high_pass_filter), "high-pass filter");
  check(apm->voice_detection()->Enable(settings.voice_detection), "voice detection");
  if (!ok) return nullptr;
  // Presets both frames to 48 kHz mono 480-sample blocks. ProcessPlayout and ProcessCapture write
  // the same values again before each use.
  for (auto* frame : {&impl->far, &impl->near}) {
    frame->sample_rate_hz_ = kRate;
    frame->num_channels_ = 1;
    frame->samples_per_channel_ = kBlock;
  }
  return std::unique_ptr<AudioProcessingAdapter>(new AudioProcessingAdapter(std::move(impl), settings));
}

AudioProcessingAdapter::AudioProcessingAdapter(std::unique_ptr<Impl> impl, const Settings& settings)
    : impl_(std::move(impl)), settings_(settings) {}

AudioProcessingAdapter::~AudioProcessingAdapter() = default;

// Feeds the block the echo canceller will look for in later captures. The caller's buffer is only
// read.
int AudioProcessingAdapter::ProcessPlayout(const int16_t* block) {
  ::webrtc::AudioFrame& f = impl_->far;
  f.sample_rate_hz_ = kRate;
  f.num_channels_ = 1;
  f.samples_per_channel_ = kBlock;
  std::copy_n(block, kBlock, f.data_);
  return impl_->apm->ProcessReverseStream(&f);
}

int AudioProcessingAdapter::ProcessCapture(int16_t* block, int delay_ms) {
  ::webrtc::AudioFrame& f = impl_->near;
  f.sample_rate_hz_ = kRate;
  f.num_channels_ = 1;
  f.samples_per_channel_ = kBlock;
  std::copy_n(block, kBlock, f.data_);
  // The delay is clamped to 0..500 ms before it reaches the module, so -20 becomes 0 and 800
  // becomes 500. It is set only when echo cancellation is on.
  if (settings_.echo_cancellation) impl_->apm->set_stream_delay_ms(std::clamp(delay_ms, 0, 500));
  int result = impl_->apm->ProcessStream(&f);
  // On an error the caller's block is left as captured and `has_voice` keeps its earlier value.
  if (result == ::webrtc::AudioProcessing::kNoError) {
    std::copy_n(f.data_, kBlock, block);
    // With voice detection disabled this is always false, whatever the module says.
    impl_->has_voice = settings_.voice_detection && impl_->apm->voice_detection()->stream_has_voice();
  }
  return result;
}

bool AudioProcessingAdapter::has_voice() const { return impl_->has_voice; }

}  // namespace lite
}  // namespace webrtc
