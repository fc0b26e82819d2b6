// Where a playing sound's decoded samples go: one stream of signed 16-bit samples on the sound
// server. A write waits for room as the server plays what it holds, which can take as long as the
// server likes; Interrupt ends that wait from another thread, so that a sound can be stopped
// without waiting on the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct SoundFormat {
  long rate = 0;
  int channels = 0;
};

class SoundOutput {
 public:
  // Drops what was written and not yet played.
  virtual ~SoundOutput() = default;
  // Hands all `bytes` on, waiting for room as needed; false on a stream error or once
  // interrupted. The playback thread's only caller.
  virtual bool Write(const void* data, size_t bytes) = 0;
  // Waits until what was written has been played; false on an error or once interrupted.
  virtual bool Drain() = 0;
  // Any thread, while the output lives: a Write or Drain under way returns false at once, and so
  // does every one after.
  virtual void Interrupt() = 0;
};

// Opens an output for samples of `format`; null, with the reason in `why`, when there is nothing
// to play on.
using SoundOutputOpener =
    std::function<std::unique_ptr<SoundOutput>(const SoundFormat& format, std::string* why)>;

// A playback stream on a PulseAudio server (`server` empty: the user's own) that buffers about
// `buffer_ms` ahead of what is heard.
std::unique_ptr<SoundOutput> OpenPulseSoundOutput(const std::string& server,
                                                  const SoundFormat& format, uint32_t buffer_ms,
                                                  std::string* why);

}  // namespace platform
