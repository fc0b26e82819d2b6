#include <pulse/pulseaudio.h>

#include <algorithm>

#include "platform/media/sound_output.h"
#include "rtc/base/logging.h"
#include "rtc/media/array/pulsearraycapture.h"
#include "rtc/media/pulse_wait.h"

namespace platform {

namespace {

// How long the server is given to take the connection and the stream: the program's one bound
// for a sound server's answer (which tests stretch for their own servers). Its playing is waited
// for as long as it takes, and only Interrupt ends that wait.
pa_usec_t AnswerTimeoutUsec() {
  return static_cast<pa_usec_t>(webrtc::PulseAnswerTimeout().count()) * PA_USEC_PER_MSEC;
}

// A playback stream on a connection of its own. Write and Drain wait on the connection's loop
// with its lock let go, so Interrupt can take the lock, mark the output and wake them.
class PulseSoundOutput : public SoundOutput {
 public:
  PulseSoundOutput() : connection_(AnswerTimeoutUsec()) {}

  ~PulseSoundOutput() override {
    // The loop's thread first, so that no callback runs on a stream going away; the server
    // drops the stream's queued samples when the connection closes.
    connection_.Stop();
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  bool Open(const std::string& server, const SoundFormat& format, uint32_t buffer_ms,
            std::string* why) {
    if (!connection_.Connect(server, "sound_output")) {
      *why = connection_.error();
      return false;
    }
    rtc::PulseConnection::Lock lock(connection_.loop());
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = static_cast<uint32_t>(format.rate);
    spec.channels = static_cast<uint8_t>(format.channels);
    if (!pa_sample_spec_valid(&spec)) {
      *why = "no such sample format";
      return false;
    }
    stream_ = pa_stream_new(connection_.context(), "sound", &spec, nullptr);
    if (!stream_) {
      *why = connection_.error();
      return false;
    }
    pa_stream_set_state_callback(stream_, &PulseSoundOutput::OnStreamEvent, this);
    pa_stream_set_write_callback(stream_, &PulseSoundOutput::OnWritable, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(buffer_ms * PA_USEC_PER_MSEC, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0 ||
        !connection_.WaitUntil([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; }) ||
        pa_stream_get_state(stream_) != PA_STREAM_READY) {
      *why = connection_.error();
      return false;
    }
    return true;
  }

  bool Write(const void* data, size_t bytes) override {
    rtc::PulseConnection::Lock lock(connection_.loop());
    const auto* from = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
      if (!Usable()) return false;
      const size_t room = pa_stream_writable_size(stream_);
      if (room == static_cast<size_t>(-1)) return false;
      if (room == 0) {
        pa_threaded_mainloop_wait(connection_.loop());  // room, a failure or Interrupt
        continue;
      }
      const size_t take = std::min(room, bytes);
      if (pa_stream_write(stream_, from, take, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
      from += take;
      bytes -= take;
    }
    return true;
  }

  bool Drain() override {
    rtc::PulseConnection::Lock lock(connection_.loop());
    if (!Usable()) return false;
    drained_ = false;
    pa_operation* drain = pa_stream_drain(stream_, &PulseSoundOutput::OnDrained, this);
    if (!drain) return false;
    while (Usable() && pa_operation_get_state(drain) == PA_OPERATION_RUNNING) {
      pa_threaded_mainloop_wait(connection_.loop());  // the drain's end, a failure or Interrupt
    }
    const bool played = pa_operation_get_state(drain) == PA_OPERATION_DONE && drained_;
    if (pa_operation_get_state(drain) == PA_OPERATION_RUNNING) pa_operation_cancel(drain);
    pa_operation_unref(drain);
    return played;
  }

  void Interrupt() override {
    rtc::PulseConnection::Lock lock(connection_.loop());
    interrupted_ = true;
    connection_.Signal();
  }

 private:
  // With the lock held.
  bool Usable() {
    return !interrupted_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(connection_.context())) &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  static void OnStreamEvent(pa_stream*, void* self) {
    static_cast<PulseSoundOutput*>(self)->connection_.Signal();
  }
  static void OnWritable(pa_stream*, size_t, void* self) {
    static_cast<PulseSoundOutput*>(self)->connection_.Signal();
  }
  static void OnDrained(pa_stream*, int success, void* self) {
    auto* output = static_cast<PulseSoundOutput*>(self);
    output->drained_ = success != 0;
    output->connection_.Signal();
  }

  rtc::PulseConnection connection_;
  pa_stream* stream_ = nullptr;
  bool interrupted_ = false;  // under the loop's lock, as is drained_
  bool drained_ = false;
};

}  // namespace

std::unique_ptr<SoundOutput> OpenPulseSoundOutput(const std::string& server,
                                                  const SoundFormat& format, uint32_t buffer_ms,
                                                  std::string* why) {
  auto output = std::make_unique<PulseSoundOutput>();
  if (!output->Open(server, format, buffer_ms, why)) return nullptr;
  return output;
}

}  // namespace platform
