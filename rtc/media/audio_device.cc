#include "rtc/media/audio_device.h"

#include <pulse/pulseaudio.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "rtc/base/logging.h"
#include "rtc/media/array/pulsearraycapture.h"
#include "rtc/media/pulse_loop.h"
#include "rtc/media/pulse_wait.h"

namespace webrtc {
inline namespace lite {

namespace {
constexpr uint32_t kBlock = AudioDeviceBuffer::kBlockSamples;
constexpr size_t kBlockBytes = kBlock * 2;

void Join(std::thread* t) {
  if (t->joinable()) t->join();
}
}  // namespace

// ---- null device ----

NullAudioDevice::~NullAudioDevice() {
  StopRecording();
  StopPlayout();
}

int NullAudioDevice::StartRecording() {
  if (recording_.exchange(true)) return 0;
  if (paced_) capture_thread_ = std::thread([this] { Run(Direction::kCapture); });
  return 0;
}

int NullAudioDevice::StopRecording() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = false;
  }
  wake_.notify_all();
  Join(&capture_thread_);
  return 0;
}

int NullAudioDevice::StartPlayout() {
  if (playing_.exchange(true)) return 0;
  if (paced_) playout_thread_ = std::thread([this] { Run(Direction::kPlayout); });
  return 0;
}

int NullAudioDevice::StopPlayout() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    playing_ = false;
  }
  wake_.notify_all();
  Join(&playout_thread_);
  return 0;
}

void NullAudioDevice::CaptureBlock(const int16_t* block, int delay_ms) {
  if (!recording_ || !buffer_) return;
  buffer_->SetRecordingDelay(delay_ms);
  buffer_->SetRecordedBuffer(block);
  buffer_->DeliverRecordedData();
}

void NullAudioDevice::PlayoutBlock(int16_t* block) {
  if (!playing_ || !buffer_) {
    std::fill_n(block, kBlock, int16_t{0});
    return;
  }
  buffer_->RequestPlayoutData();
  buffer_->GetPlayoutData(block);
}

void NullAudioDevice::CaptureArrayBlocks(const int16_t* block_a, const int16_t* block_b) {
  if (!buffer_) return;
  buffer_->SetArrayRecordedBufferA(reinterpret_cast<const uint8_t*>(block_a), kArrayBlockBytes, 0);
  buffer_->SetArrayRecordedBufferB(reinterpret_cast<const uint8_t*>(block_b), kArrayBlockBytes, 0);
  buffer_->DeliverArrayRecordedData();
}

void NullAudioDevice::Run(Direction direction) {
  std::vector<int16_t> block(kBlock, 0);
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    bool running = direction == Direction::kCapture ? recording_.load() : playing_.load();
    if (!running) return;
    next += std::chrono::milliseconds(10);
    // The device's clock: one block per 10 ms, woken early only to stop.
    if (wake_.wait_until(lock, next, [&] {
          return direction == Direction::kCapture ? !recording_ : !playing_;
        })) {
      return;
    }
    lock.unlock();
    if (direction == Direction::kCapture) {
      std::fill(block.begin(), block.end(), int16_t{0});
      CaptureBlock(block.data());
    } else {
      PlayoutBlock(block.data());
    }
    lock.lock();
  }
}

// ---- PulseAudio device ----

namespace {

// How long an open waits for a server already found silent (see Stream::RunUntil).
constexpr std::chrono::milliseconds kSilentServerGrace(300);

// Whether a sink that the playout stream joined must be started again for the voice to be heard
// at its own latency. A sink mixes ahead of time as far as its streams allow: an idle one runs up to
// 2 s ahead, and one that the voice's stream woke from its idle suspend starts that far ahead
// before it learns the stream's latency. It plays out what it had mixed before it mixes anything
// of the new stream: the voice started 1.3-2 s after the stream, well after the call's pictures. A sink on sound hardware takes back what it
// had mixed when a new stream asks for less (it rewinds its buffer) and is left alone. A null sink
// (the sound server's stand-in when a machine has no sound card: "Dummy Output") takes back no
// more than the new, short latency, so it is stopped and started again, which costs nothing: it
// plays nowhere. One the user suspended stays suspended.
bool SinkNeedsRestart(const pa_sink_info& info) {
  constexpr pa_usec_t kSlack = 50 * PA_USEC_PER_MSEC;
  return info.driver && std::strcmp(info.driver, "module-null-sink.c") == 0 &&
         info.state != PA_SINK_SUSPENDED && info.latency > info.configured_latency + kSlack;
}

}  // namespace

// One direction: its own connection on a loop of its own (PulseLoop), whose thread (named for the
// direction) moves the blocks in the stream's callbacks. The server's request for data (or its news
// of data captured) wakes that one thread, which does the work at once; a reading or writing thread
// of our own beside the loop would be woken by it for every block, and wake it in turn. The stream
// is opened on the caller's thread, which runs the loop until the stream is ready, before the
// loop's thread starts: from then on only that thread touches the connection.
struct PulseAudioDevice::Stream {
  explicit Stream(pa_usec_t answer_timeout) : answer_timeout(answer_timeout) {}

  PulseAudioDevice* owner = nullptr;
  Direction direction = Direction::kCapture;
  const pa_usec_t answer_timeout;
  rtc::PulseLoop loop;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::thread thread;
  std::atomic<bool> stopping{false};
  bool open = false;  // set once the stream runs: a failure after it is a lost device
  bool lost = false;
  // Capture: the block being gathered, and how many of its bytes are in. Playout: the blocks of
  // one refill.
  std::vector<int16_t> block = std::vector<int16_t>(kBlock, 0);
  size_t filled = 0;
  // Playout: the stream's first request, which fills its queue before anything plays, has been
  // answered.
  bool primed = false;

  ~Stream() {
    // After a callback under way; going away on purpose is no loss to report.
    stopping = true;
    loop.Wake();
    Join(&thread);
    if (stream) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream, nullptr, nullptr);
      pa_stream_set_overflow_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
  }

  bool capture() const { return direction == Direction::kCapture; }
  const char* error() const { return rtc::PulseErrorText(context); }

  // On the caller's thread, before the loop's own starts: runs the loop until `done` holds, the
  // connection fails, or a server that does not answer has had its time; true when `done` held.
  // A server that another of the program's connections found silent (and that has not answered
  // since) is given only a short grace: the ring's volume, its sound and each direction of the
  // voice sat out a bound of their own one after the other, and the voice's two held the call's
  // answer, and so the robot's cameras, for ten seconds. A server that answers does so well
  // within the grace.
  template <typename Done>
  bool RunUntil(Done done) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::microseconds(answer_timeout);
    for (;;) {
      if (done()) {
        rtc::NoteSoundServerAnswer(true);
        return true;
      }
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        rtc::NoteSoundServerAnswer(false);
        return false;
      }
      if (std::chrono::steady_clock::now() - start >= kSilentServerGrace &&
          rtc::SoundServerSilent()) {
        return false;
      }
      const auto slice = std::min(left, kSilentServerGrace);
      if (!loop.Iterate(static_cast<int>(slice.count()))) return false;
    }
  }

  // Connects to `server` (empty: the default one); true once the context is ready.
  bool Connect(const std::string& server) {
    context = pa_context_new(loop.api(), "Orvalen");
    if (!context) return false;
    pa_context_set_state_callback(context, &Stream::OnContextState, this);
    if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return false;
    }
    return RunUntil([this] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
  }

  // The loop's thread, named `name`, until the stream goes.
  void Start(const char* name) {
    thread = std::thread([this, name] {
      pthread_setname_np(pthread_self(), name);
      if (capture()) {
        owner->CaptureBlocks(this);
      } else if (const size_t asked = pa_stream_writable_size(stream);
                 asked != static_cast<size_t>(-1)) {
        owner->PlayoutBlocks(this, asked);
      }
      CheckFailed();  // a loss while the stream was being handed over
      while (!stopping.load(std::memory_order_acquire)) {
        if (!loop.Iterate(-1)) {
          // Nothing moves on this stream any more: as good as a lost device.
          const char* why = std::strerror(errno);
          RTC_LOG(LS_ERROR) << "the sound server's loop cannot wait: " << why;
          if (open && !lost) {
            lost = true;
            owner->OnStreamLost(this, why);
          }
          break;
        }
      }
    });
  }

  // Playout, on the caller's thread before the loop's own starts: a sink that had mixed far ahead
  // of what the voice asks for, and that plays nowhere, is stopped and started again at once (see
  // SinkNeedsRestart).
  void RestartIdleNullSink() {
    struct Answer {
      bool done = false;
      bool restart = false;
      uint32_t index = PA_INVALID_INDEX;
      std::string name;
      pa_usec_t ahead = 0;
    } answer;
    pa_operation* asked = pa_context_get_sink_info_by_index(
        context, pa_stream_get_device_index(stream),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* a = static_cast<Answer*>(data);
          if (info && SinkNeedsRestart(*info)) {
            a->restart = true;
            a->index = info->index;
            a->name = info->name;
            a->ahead = info->latency;
          }
          if (eol != 0) a->done = true;
        },
        &answer);
    if (!asked) return;
    if (!RunUntil([&] { return answer.done; })) pa_operation_cancel(asked);
    pa_operation_unref(asked);
    if (!answer.restart) return;
    RTC_LOG(LS_INFO) << "voice playout: the sink '" << answer.name << "' had mixed "
                     << answer.ahead / PA_USEC_PER_MSEC
                     << " ms ahead; started again at the voice's latency";
    for (int suspend : {1, 0}) {
      if (pa_operation* op = pa_context_suspend_sink_by_index(context, answer.index, suspend,
                                                               nullptr, nullptr)) {
        pa_operation_unref(op);
      }
    }
  }

  int LatencyMs() const {
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &usec, &negative) < 0 || negative) return 0;
    return static_cast<int>(usec / 1000);
  }

  // On the loop's thread: the stream or its connection failed.
  void CheckFailed() {
    if (!open || lost) return;
    const bool failed = !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
                        !PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
    if (!failed) return;
    lost = true;
    owner->OnStreamLost(this, error());
  }

  static void OnContextState(pa_context*, void* data) { static_cast<Stream*>(data)->CheckFailed(); }
  static void OnStreamState(pa_stream*, void* data) { static_cast<Stream*>(data)->CheckFailed(); }
  static void OnWritable(pa_stream*, size_t bytes, void* data) {
    static_cast<Stream*>(data)->owner->PlayoutBlocks(static_cast<Stream*>(data), bytes);
  }
  static void OnReadable(pa_stream*, size_t, void* data) {
    static_cast<Stream*>(data)->owner->CaptureBlocks(static_cast<Stream*>(data));
  }
  static void OnUnderflow(pa_stream*, void* data) {
    ++static_cast<Stream*>(data)->owner->playout_underruns_;
  }
  static void OnOverflow(pa_stream*, void* data) {
    ++static_cast<Stream*>(data)->owner->capture_overruns_;
  }
};

PulseAudioDevice::PulseAudioDevice(const std::string& server, AppRole role)
    : server_(server), role_(role == kUndecidedRole ? DetectAppRole() : role) {}

PulseAudioDevice::~PulseAudioDevice() {
  StopRecording();
  StopPlayout();
}

namespace {

// A server that neither connects nor refuses within this time counts as absent.
constexpr std::chrono::milliseconds kDefaultOpenTimeout(5000);
std::atomic<int64_t> g_open_timeout_ms{0};  // zero: the default

pa_usec_t OpenTimeoutUsec() {
  const int64_t ms = g_open_timeout_ms.load();
  return static_cast<pa_usec_t>(ms > 0 ? ms : kDefaultOpenTimeout.count()) * PA_USEC_PER_MSEC;
}

}  // namespace

void PulseAudioDevice::SetOpenTimeoutForTesting(std::chrono::milliseconds timeout) {
  g_open_timeout_ms.store(timeout.count());
}

std::unique_ptr<PulseAudioDevice::Stream> PulseAudioDevice::OpenStream(const std::string& device,
                                                                       Direction direction) {
  const bool capture = direction == Direction::kCapture;
  auto s = std::make_unique<Stream>(OpenTimeoutUsec());
  s->owner = this;
  s->direction = direction;
  auto fail = [&](const char* why) -> std::unique_ptr<Stream> {
    RTC_LOG(LS_ERROR) << "cannot open the " << (capture ? "capture" : "playout") << " device '"
                      << device << "': " << why;
    return nullptr;
  };
  if (!s->loop.ok()) return fail("no descriptor for its loop's wake-up");
  if (!s->Connect(server_)) return fail(s->error());

  const pa_sample_spec spec{PA_SAMPLE_S16LE, AudioDeviceBuffer::kSampleRate, 1};
  s->stream = pa_stream_new(s->context, capture ? "voice capture" : "voice playout", &spec, nullptr);
  if (!s->stream) return fail(s->error());
  pa_stream_set_state_callback(s->stream, &Stream::OnStreamState, s.get());
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  // The stream's timing is kept up to date by the server, so reading its latency after a block
  // asks nothing of it.
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
  const char* name = device.empty() ? nullptr : device.c_str();
  int connected;
  if (capture) {
    // Blocks of 10 ms as they come: the source's latency follows the fragment size.
    attr.fragsize = static_cast<uint32_t>(kBlockBytes);
    attr.tlength = attr.minreq = static_cast<uint32_t>(-1);
    connected = pa_stream_connect_record(s->stream, name, &attr, flags);
  } else {
    // 40 ms asked, refilled a block at a time: a null sink grants 30 ms (its latency of 10 ms
    // plus two refills), and a request comes while 20 ms or more are still queued, which leaves
    // the thread more time to answer than 50 ms refilled 20 ms at a time did (25 ms) while 10 ms
    // less waits here on average, at twice the requests; the server keeps the queue at least its
    // sink's latency plus two refills, so a device that needs more gets more.
    attr.tlength = static_cast<uint32_t>(4 * kBlockBytes);
    attr.minreq = static_cast<uint32_t>(kBlockBytes);
    attr.fragsize = static_cast<uint32_t>(-1);
    connected = pa_stream_connect_playback(s->stream, name, &attr, flags, nullptr, nullptr);
  }
  if (connected < 0) return fail(s->error());
  s->RunUntil([&] {
    const pa_stream_state_t state = pa_stream_get_state(s->stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (pa_stream_get_state(s->stream) != PA_STREAM_READY) return fail(s->error());
  if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(s->stream)) {
    auto ms = [](uint32_t bytes) { return static_cast<int>(bytes / (kBlockBytes / 10)); };
    if (capture) {
      capture_fragment_ms_ = ms(granted->fragsize);
    } else {
      playout_target_ms_ = ms(granted->tlength);
      playout_request_ms_ = ms(granted->minreq);
    }
  }
  // The blocks move on the loop's thread only, from its first pass (which takes what the stream
  // already holds or asks for): the callbacks are set once the stream is ready, so none runs here.
  if (capture) {
    pa_stream_set_read_callback(s->stream, &Stream::OnReadable, s.get());
    pa_stream_set_overflow_callback(s->stream, &Stream::OnOverflow, s.get());
  } else {
    pa_stream_set_write_callback(s->stream, &Stream::OnWritable, s.get());
    pa_stream_set_underflow_callback(s->stream, &Stream::OnUnderflow, s.get());
  }
  if (!capture) s->RestartIdleNullSink();
  s->open = true;
  s->Start(capture ? "voice_capture" : "voice_playout");
  return s;
}

void PulseAudioDevice::OnStreamLost(Stream* stream, const char* why) {
  if (stream->capture()) {
    RTC_LOG(LS_ERROR) << "capture device lost: " << why;
    recording_ = false;
  } else {
    RTC_LOG(LS_ERROR) << "playout device lost: " << why;
    playing_ = false;
  }
  ReportError(stream->direction);
}

int PulseAudioDevice::StartRobotMicrophones(std::string* main_source) {
  std::vector<CaptureEndpoint> endpoints;
  if (!ListCaptureEndpoints(&endpoints)) return -1;
  const CaptureSelection selection = SelectCaptureEndpoints(role_, endpoints, -1, 0);
  auto array = std::make_unique<ArrayRecorder>(role_, buffer_);
  // The array's recording error reaches the engine as the main microphone's would; the main
  // microphone records on.
  array->SetErrorCallback([this] { ReportError(Direction::kCapture); });
  if (array->InitMicrophone(endpoints, selection) != 0) return -1;
  *main_source = endpoints[static_cast<size_t>(selection.main)].id;
  if (array->InitRecording(&OpenPulseArrayClient) != 0 || array->StartRecording() != 0) {
    array->Terminate();
    return -1;
  }
  array_ = std::move(array);
  return 0;
}

int PulseAudioDevice::StartRecording() {
  if (recording_) return 0;
  capture_.reset();  // a stream that ended on a device error
  std::string source = source_;
  if (role_ == kOtherRole) {
    RTC_LOG(LS_ERROR) << "failed to initialize the capturing enpoint device";
    return -1;
  }
  if (role_ == kRobotRole && StartRobotMicrophones(&source) != 0) {
    RTC_LOG(LS_ERROR) << "failed to initialize the capturing enpoint device";
    return -1;
  }
  // Blocks flow once `recording_` is set; the loop holds them back until then.
  recording_ = true;
  capture_ = OpenStream(source, Direction::kCapture);
  if (!capture_) {
    recording_ = false;
    StopArray();
    return -1;
  }
  return 0;
}

void PulseAudioDevice::StopArray() {
  if (!array_) return;
  array_->StopRecording();
  array_->Terminate();
  array_.reset();
}

int PulseAudioDevice::StopRecording() {
  recording_ = false;
  capture_.reset();  // its loop stops after a block under way
  StopArray();
  return 0;
}

int PulseAudioDevice::StartPlayout() {
  if (playing_) return 0;
  playout_.reset();
  playing_ = true;
  playout_ = OpenStream(sink_, Direction::kPlayout);
  if (!playout_) {
    playing_ = false;
    return -1;
  }
  return 0;
}

int PulseAudioDevice::StopPlayout() {
  playing_ = false;
  playout_.reset();
  return 0;
}

void PulseAudioDevice::CaptureBlocks(Stream* s) {
  // Every fragment the stream holds, taken until a peek finds none: asking for the queue's size
  // as well would cost a call into the library (and its system call) for each fragment.
  for (;;) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(s->stream, &data, &bytes) < 0 || bytes == 0) return;
    // A hole (data lost on the server's side) passes as silence, so the media clock stays right.
    const auto* from = static_cast<const uint8_t*>(data);
    size_t left = bytes;
    while (left > 0) {
      const size_t take = std::min(left, kBlockBytes - s->filled);
      auto* to = reinterpret_cast<uint8_t*>(s->block.data()) + s->filled;
      if (from) {
        std::memcpy(to, from, take);
        from += take;
      } else {
        std::memset(to, 0, take);
      }
      s->filled += take;
      left -= take;
      if (s->filled < kBlockBytes) break;
      s->filled = 0;
      if (recording_ && buffer_) {
        buffer_->SetRecordingDelay(s->LatencyMs());
        buffer_->SetRecordedBuffer(s->block.data());
        buffer_->DeliverRecordedData();
      }
    }
    pa_stream_drop(s->stream);
  }
}

void PulseAudioDevice::PlayoutBlocks(Stream* s, size_t bytes) {
  if (!playing_) return;
  // Whole blocks only, gathered here and handed over in one write (the library cuts it to its
  // pool's blocks itself); a remainder stays asked for and is added to the server's next request.
  // Asking the library for its own buffer first would cost one more call (and system call) a
  // block, to save a copy of 960 bytes.
  const size_t blocks = bytes / kBlockBytes;
  if (blocks > 0) {
    if (s->block.size() < blocks * kBlock) s->block.resize(blocks * kBlock);  // the first refills
    // The first request is answered with silence. The server asks for it as the stream opens,
    // before it plays anything, and a sink that ran at a long latency until then (as an idle one
    // does, up to seconds) plays out what it had already mixed before it takes any of it: it may
    // ask for nothing more for a second or two. Blocks the engine gave now would hold its voice
    // back by that long, and what arrived meanwhile would queue up behind them. The engine's
    // first block waits for the server's next request, which comes once the stream plays.
    const bool engine = buffer_ && s->primed;
    s->primed = true;
    int16_t* out = s->block.data();
    for (size_t i = 0; i < blocks; ++i, out += kBlock) {
      if (engine) {
        buffer_->RequestPlayoutData();
        buffer_->GetPlayoutData(out);
      } else {
        std::fill_n(out, kBlock, int16_t{0});
      }
    }
    if (pa_stream_write(s->stream, s->block.data(), blocks * kBlockBytes, nullptr, 0,
                        PA_SEEK_RELATIVE) < 0) {
      return;  // the stream's state callback reports the loss
    }
  }
  const int delay = s->LatencyMs();
  playout_delay_ms_ = delay;
  if (buffer_) buffer_->SetPlayoutDelay(delay);
}

}  // namespace lite
}  // namespace webrtc
