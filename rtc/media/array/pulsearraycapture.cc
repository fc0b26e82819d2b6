/*
 * Capture from a sound-server source for the microphone array, built on PulseConnection. Each
 * request to the server takes the loop's lock, starts an operation and waits in Finish or
 * WaitUntil, which the callbacks here end by calling Signal. ListCaptureEndpoints and
 * OpenPulseArrayClient each run a source query on a short-lived connection, passing a SourceQuery
 * to OnSourceInfo. The client then opens a connection of its own. Initialize creates its stream,
 * Start uncorks it, and GetBuffer reads it packet by packet, with samples_ready announcing data
 * from the stream's read callback.
 */
#include "rtc/media/array/pulsearraycapture.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstring>
#include <string>

#include "rtc/base/logging.h"
#include "rtc/media/pulse_wait.h"

namespace webrtc {
inline namespace lite {

namespace {

constexpr std::chrono::milliseconds kDefaultAnswerTimeout(2000);
// A stored value of zero or less makes PulseAnswerTimeout fall back to kDefaultAnswerTimeout; the
// atomic lets tests set it while other threads read it.
std::atomic<int64_t> g_answer_timeout_ms{0};  // zero: the default

// The answer timeout in microseconds, as PulseConnection takes it: the default 2000 ms gives
// 2,000,000.
pa_usec_t AnswerTimeoutUsec() {
  return static_cast<pa_usec_t>(PulseAnswerTimeout().count()) * PA_USEC_PER_MSEC;
}

using rtc::PulseConnection;

// Shared by a source query and OnSourceInfo: either `endpoints` is set to collect the list, or
// `wanted` is set to learn one source's sample spec into `spec`, with `found` telling whether the
// server reported it.
struct SourceQuery {
  PulseConnection* connection;
  std::vector<CaptureEndpoint>* endpoints = nullptr;  // every source, or
  const char* wanted = nullptr;                        // the one of this name
  pa_sample_spec spec{};
  bool found = false;
};

// Called once per source and then once more with eol set; that last call (or a null info) wakes
// the waiting Finish, so every query through here ends with a Signal.
void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* query = static_cast<SourceQuery*>(data);
  if (eol || !info) {
    query->connection->Signal();
    return;
  }
  if (query->wanted) {
    query->found = true;
    query->spec = info->sample_spec;
    return;
  }
  // A monitor source reports the sink it mirrors; only sources with no such sink are listed.
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;
  CaptureEndpoint endpoint;
  endpoint.id = info->name ? info->name : "";
  if (info->description) endpoint.friendly_name = std::string(info->description);
  query->endpoints->push_back(std::move(endpoint));
}

// The operation's success flag is not looked at; these callbacks only wake the waiter.
void OnSuccess(pa_context*, int, void* connection) { static_cast<PulseConnection*>(connection)->Signal(); }
void OnStreamSuccess(pa_stream*, int, void* connection) {
  static_cast<PulseConnection*>(connection)->Signal();
}

class PulseArrayClient : public ArrayCaptureClient {
 public:
  PulseArrayClient(std::string source, const pa_sample_spec& source_spec)
      : connection_(AnswerTimeoutUsec()), source_(std::move(source)), source_spec_(source_spec) {}

  // The callbacks are cleared under the loop's lock before the stream is disconnected, so no read
  // or state callback can reach this object while it is being destroyed.
  ~PulseArrayClient() override {
    if (stream_) {
      PulseConnection::Lock lock(connection_.loop());
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  bool Connect() { return connection_.Connect(); }

  Format MixFormat() override {
    Format format;
    format.channels = source_spec_.channels;
    format.sample_rate = source_spec_.rate;
    // Four bytes per sample per channel: a four-channel source gives 16 bytes per frame.
    format.block_align = source_spec_.channels * static_cast<unsigned>(sizeof(float));
    return format;
  }

  bool Initialize(std::function<void()> samples_ready) override {
    PulseConnection::Lock lock(connection_.loop());
    // A client initialises once; a second call finds its stream and returns false.
    if (stream_) return false;
    samples_ready_ = std::move(samples_ready);
    // Samples are asked for as 32-bit little-endian float at the source's own rate and channel
    // count, whatever the source's native format.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, source_spec_.rate, source_spec_.channels};
    if (!pa_sample_spec_valid(&spec)) return false;
    stream_ = pa_stream_new(connection_.context(), "array", &spec, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseArrayClient::OnStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseArrayClient::OnReadable, this);
    pa_buffer_attr attr;
    // Every field becomes all ones, (uint32_t)-1, which the server reads as its own choice.
    std::memset(&attr, 0xff, sizeof(attr));  // the server's defaults, but for the fragment
    // Ten milliseconds of frames: at 16000 Hz with four channels that is 160 frames of 16 bytes,
    // 2560 bytes.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
    // Corked so that no data flows before Start; ADJUST_LATENCY lets the fragment size set the
    // source's latency.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0) return false;
    // Waits until the stream is ready or has left the good states; only READY counts as success.
    return connection_.WaitUntil([this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
                                                  pa_stream_get_state(stream_) == PA_STREAM_READY; }) &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  bool SetFullVolumeUnmuted() override {
    PulseConnection::Lock lock(connection_.loop());
    pa_cvolume volume;
    // PA_VOLUME_NORM goes on every channel of the source; the unmute request is sent only after
    // the volume request has finished successfully.
    pa_cvolume_set(&volume, source_spec_.channels, PA_VOLUME_NORM);
    return connection_.Finish(pa_context_set_source_volume_by_name(connection_.context(), source_.c_str(),
                                                                    &volume, &OnSuccess, &connection_)) &&
           connection_.Finish(pa_context_set_source_mute_by_name(connection_.context(), source_.c_str(), 0,
                                                                  &OnSuccess, &connection_));
  }

  uint32_t MaxStreamLatencyUs() override {
    PulseConnection::Lock lock(connection_.loop());
    const pa_buffer_attr* attr = stream_ ? pa_stream_get_buffer_attr(stream_) : nullptr;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, source_spec_.rate, source_spec_.channels};
    // The largest buffer the server granted, converted to microseconds of float frames; 0 without
    // a stream.
    return attr && pa_sample_spec_valid(&spec) ? static_cast<uint32_t>(pa_bytes_to_usec(attr->maxlength, &spec)) : 0;
  }
  // The fragment asked for: the source hands its data on every 10 ms.
  uint32_t DevicePeriodUs() override { return 10 * PA_USEC_PER_MSEC; }

  bool Start() override { return Cork(false); }
  bool Stop() override { return Cork(true); }

  bool Reset() override {
    PulseConnection::Lock lock(connection_.loop());
    // Flushing discards what the stream holds, so the next GetBuffer sees fresh data.
    return stream_ && connection_.Finish(pa_stream_flush(stream_, &OnStreamSuccess, &connection_));
  }

  Packet GetBuffer(const float** data, uint32_t* frames, bool* silent) override {
    PulseConnection::Lock lock(connection_.loop());
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      last_error_ = static_cast<uint32_t>(pa_context_errno(connection_.context()));
      return Packet::kError;
    }
    const void* bytes = nullptr;
    size_t length = 0;
    // Peek exposes the next fragment without removing it; a length of 0 means nothing is queued
    // yet.
    if (pa_stream_peek(stream_, &bytes, &length) < 0) {
      last_error_ = static_cast<uint32_t>(pa_context_errno(connection_.context()));
      return Packet::kError;
    }
    // Otherwise frames = length / (channels × 4): 2560 bytes at four channels give 160 frames.
    if (length == 0) return Packet::kEmpty;
    const size_t frame_bytes = source_spec_.channels * sizeof(float);
    *frames = static_cast<uint32_t>(length / frame_bytes);
    *silent = bytes == nullptr;  // a hole in the stream
    // The server's memory is given back at once; the packet lives in our own until the next one.
    packet_.assign(static_cast<size_t>(*frames) * source_spec_.channels, 0.0f);
    // A hole has no bytes behind it, so the packet keeps the zeros from assign and the caller is
    // told it is silent.
    if (bytes) std::memcpy(packet_.data(), bytes, packet_.size() * sizeof(float));
    // Dropping right after the copy hands the fragment back to the server; packet_ stays valid
    // until the next GetBuffer reassigns it.
    pa_stream_drop(stream_);
    *data = packet_.data();
    return Packet::kData;
  }

  // Nothing to release: GetBuffer has already dropped the fragment.
  bool ReleaseBuffer(uint32_t) override { return true; }
  uint32_t LastError() const override { return last_error_; }

 private:
  bool Cork(bool cork) {
    PulseConnection::Lock lock(connection_.loop());
    // Cork 1 pauses the record stream and 0 resumes it; false when Initialize made no stream or
    // the server's operation fails.
    return stream_ && connection_.Finish(pa_stream_cork(stream_, cork ? 1 : 0, &OnStreamSuccess, &connection_));
  }

  // Wakes WaitUntil in Initialize on each state change.
  static void OnStreamState(pa_stream*, void* self) { static_cast<PulseArrayClient*>(self)->connection_.Signal(); }
  static void OnReadable(pa_stream*, size_t, void* self) {
    auto* client = static_cast<PulseArrayClient*>(self);
    // samples_ready only announces that data is queued; GetBuffer is what takes it.
    if (client->samples_ready_) client->samples_ready_();
  }

  PulseConnection connection_;
  const std::string source_;
  const pa_sample_spec source_spec_;
  pa_stream* stream_ = nullptr;
  std::function<void()> samples_ready_;
  std::vector<float> packet_;
  uint32_t last_error_ = 0;
};

}  // namespace

std::chrono::milliseconds PulseAnswerTimeout() {
  const int64_t ms = g_answer_timeout_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : kDefaultAnswerTimeout;
}

void SetPulseAnswerTimeoutForTesting(std::chrono::milliseconds timeout) {
  g_answer_timeout_ms.store(timeout.count());
}

bool ListCaptureEndpoints(std::vector<CaptureEndpoint>* endpoints) {
  // Cleared first, so a server that cannot be reached leaves an empty list.
  endpoints->clear();
  PulseConnection connection(AnswerTimeoutUsec());
  if (!connection.Connect()) {
    LOG(LS_WARNING) << "ListCaptureEndpoints: the sound server cannot be reached";
    return false;
  }
  PulseConnection::Lock lock(connection.loop());
  SourceQuery query{&connection};
  query.endpoints = endpoints;
  // True only when the whole list has arrived through OnSourceInfo.
  return connection.Finish(pa_context_get_source_info_list(connection.context(), &OnSourceInfo, &query));
}

std::unique_ptr<ArrayCaptureClient> OpenPulseArrayClient(const CaptureEndpoint& endpoint) {
  pa_sample_spec spec{};
  {
    // This connection lives only inside the braces, for the one by-name query, and is gone before
    // the client opens its own.
    PulseConnection connection(AnswerTimeoutUsec());
    if (!connection.Connect()) return nullptr;
    PulseConnection::Lock lock(connection.loop());
    SourceQuery query{&connection};
    query.wanted = endpoint.id.c_str();
    // Fails when the query cannot finish or the server never reported a source of that name.
    if (!connection.Finish(pa_context_get_source_info_by_name(connection.context(), endpoint.id.c_str(),
                                                              &OnSourceInfo, &query)) ||
        !query.found) {
      LOG(LS_WARNING) << "OpenPulseArrayClient: no source " << endpoint.id;
      return nullptr;
    }
    spec = query.spec;
  }
  // The client keeps the source's rate and channels from the query; Connect opens its own
  // connection, and Initialize must still be called before capture.
  auto client = std::make_unique<PulseArrayClient>(endpoint.id, spec);
  if (!client->Connect()) return nullptr;
  return client;
}

}  // namespace lite
}  // namespace webrtc
