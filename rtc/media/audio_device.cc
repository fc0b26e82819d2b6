#include "rtc/media/audio_device.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <vector>

#include "rtc/base/logging.h"
#include "rtc/media/array/pulsearraycapture.h"

namespace webrtc {
inline namespace lite {

namespace {
constexpr uint32_t kBlock = AudioDeviceBuffer::kBlockSamples;
constexpr uint32_t kBlockBytes = kBlock * 2;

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

struct PulseAudioDevice::Stream {
  pa_simple* handle = nullptr;
  ~Stream() {
    if (handle) pa_simple_free(handle);
  }
};

PulseAudioDevice::PulseAudioDevice(const std::string& server, AppRole role)
    : server_(server), role_(role == kUndecidedRole ? DetectAppRole() : role) {}

PulseAudioDevice::~PulseAudioDevice() {
  StopRecording();
  StopPlayout();
}

namespace {

pa_simple* OpenStream(const std::string& server, const std::string& device, bool capture) {
  pa_sample_spec spec{PA_SAMPLE_S16LE, AudioDeviceBuffer::kSampleRate, 1};
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  if (capture) {
    // Blocks of 10 ms as they come: the source's latency follows the fragment size.
    attr.fragsize = kBlockBytes;
    attr.tlength = attr.minreq = static_cast<uint32_t>(-1);
  } else {
    // 40 ms queued at the sink, refilled 10 ms at a time.
    attr.tlength = 4 * kBlockBytes;
    attr.minreq = kBlockBytes;
    attr.fragsize = static_cast<uint32_t>(-1);
  }
  int error = 0;
  pa_simple* s = pa_simple_new(server.empty() ? nullptr : server.c_str(), "Orvalen",
                               capture ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK,
                               device.empty() ? nullptr : device.c_str(),
                               capture ? "voice capture" : "voice playout", &spec, nullptr, &attr,
                               &error);
  if (!s) {
    RTC_LOG(LS_ERROR) << "cannot open the " << (capture ? "capture" : "playout") << " device '"
                      << device << "': " << pa_strerror(error);
  }
  return s;
}

int LatencyMs(pa_simple* s) {
  int error = 0;
  pa_usec_t usec = pa_simple_get_latency(s, &error);
  return usec == static_cast<pa_usec_t>(-1) ? 0 : static_cast<int>(usec / 1000);
}

}  // namespace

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
  Join(&capture_thread_);  // a thread that ended on a device error
  std::string source = source_;
  if (role_ == kOtherRole) {
    RTC_LOG(LS_ERROR) << "failed to initialize the capturing enpoint device";
    return -1;
  }
  if (role_ == kRobotRole && StartRobotMicrophones(&source) != 0) {
    RTC_LOG(LS_ERROR) << "failed to initialize the capturing enpoint device";
    return -1;
  }
  auto stream = std::make_unique<Stream>();
  stream->handle = OpenStream(server_, source, true);
  if (!stream->handle) {
    StopArray();
    return -1;
  }
  capture_ = std::move(stream);
  recording_ = true;
  capture_thread_ = std::thread([this, s = capture_.get()] { CaptureLoop(s); });
  return 0;
}

void PulseAudioDevice::StopArray() {
  if (!array_) return;
  array_->StopRecording();
  array_->Terminate();
  array_.reset();
}

int PulseAudioDevice::StopRecording() {
  recording_ = false;  // the loop sees it within one block
  Join(&capture_thread_);
  capture_.reset();
  StopArray();
  return 0;
}

int PulseAudioDevice::StartPlayout() {
  if (playing_) return 0;
  Join(&playout_thread_);
  auto stream = std::make_unique<Stream>();
  stream->handle = OpenStream(server_, sink_, false);
  if (!stream->handle) return -1;
  playout_ = std::move(stream);
  playing_ = true;
  playout_thread_ = std::thread([this, s = playout_.get()] { PlayoutLoop(s); });
  return 0;
}

int PulseAudioDevice::StopPlayout() {
  playing_ = false;
  Join(&playout_thread_);
  playout_.reset();
  return 0;
}

void PulseAudioDevice::CaptureLoop(Stream* stream) {
  std::vector<int16_t> block(kBlock);
  while (recording_) {
    int error = 0;
    if (pa_simple_read(stream->handle, block.data(), kBlockBytes, &error) < 0) {
      RTC_LOG(LS_ERROR) << "capture device lost: " << pa_strerror(error);
      recording_ = false;
      ReportError(Direction::kCapture);
      return;
    }
    if (buffer_) {
      buffer_->SetRecordingDelay(LatencyMs(stream->handle));
      buffer_->SetRecordedBuffer(block.data());
      buffer_->DeliverRecordedData();
    }
  }
}

void PulseAudioDevice::PlayoutLoop(Stream* stream) {
  std::vector<int16_t> block(kBlock, 0);
  while (playing_) {
    if (buffer_) {
      buffer_->RequestPlayoutData();
      buffer_->GetPlayoutData(block.data());
    }
    int error = 0;
    // Blocks while the sink's queue is full: the sink's clock paces the playout.
    if (pa_simple_write(stream->handle, block.data(), kBlockBytes, &error) < 0) {
      RTC_LOG(LS_ERROR) << "playout device lost: " << pa_strerror(error);
      playing_ = false;
      ReportError(Direction::kPlayout);
      return;
    }
    int delay = LatencyMs(stream->handle);
    playout_delay_ms_ = delay;
    if (buffer_) buffer_->SetPlayoutDelay(delay);
  }
}

}  // namespace lite
}  // namespace webrtc
