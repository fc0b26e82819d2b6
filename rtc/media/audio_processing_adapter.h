// Our face of the installed audio processing module (webrtc-audio-processing): echo cancellation
// with the playout as its reference, noise suppression, automatic gain, a high-pass filter and
// voice activity, on 10 ms blocks of 48 kHz mono. That module exports symbols in our own
// namespaces' names, so its headers are included in the adapter's source file only, never beside
// ours; this header shows none of its types.
#pragma once

#include <cstdint>
#include <memory>

namespace webrtc {
inline namespace lite {

class AudioProcessingAdapter {
 public:
  struct Settings {
    bool echo_cancellation = true;
    bool noise_suppression = true;
    bool gain_control = true;
    bool high_pass_filter = true;
    bool voice_detection = true;
  };

  // Null when the module cannot be created or refuses a setting.
  static std::unique_ptr<AudioProcessingAdapter> Create(const Settings& settings);
  ~AudioProcessingAdapter();
  AudioProcessingAdapter(const AudioProcessingAdapter&) = delete;
  AudioProcessingAdapter& operator=(const AudioProcessingAdapter&) = delete;

  // The far end: one 10 ms block (480 samples) about to be played. Playout thread. 0 or the
  // module's error.
  int ProcessPlayout(const int16_t* block);
  // The near end: one 10 ms captured block, processed in place. `delay_ms` is the time from a
  // far-end block's ProcessPlayout until its echo comes back in a capture block (playout latency
  // plus capture latency). Capture thread. 0 or the module's error.
  int ProcessCapture(int16_t* block, int delay_ms);
  // Voice activity of the last processed capture block.
  bool has_voice() const;
  // Enabled components, for the engine's settings and tests.
  const Settings& settings() const { return settings_; }

 private:
  struct Impl;
  AudioProcessingAdapter(std::unique_ptr<Impl> impl, const Settings& settings);
  std::unique_ptr<Impl> impl_;
  Settings settings_;
};

}  // namespace lite
}  // namespace webrtc
