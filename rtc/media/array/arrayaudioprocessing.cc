#include "rtc/media/array/arrayaudioprocessing.h"

#include <cstring>

#include "rtc/base/logging.h"
#include "rtc/base/threadpriority.h"

namespace webrtc {
inline namespace lite {

namespace {

constexpr int kMinEstimates = 9;
constexpr int kReportSpacingMs = 5000;
constexpr int kCandidateLifetimeMs = 5000;
constexpr int kSameDirection = 24;  // quarter degrees: 6 degrees

}  // namespace

int DecideSoundAngle(SslHistory& history, SslCandidate& candidate, SoundAngleReportState& state,
                     int64_t t) {
  if (history.count() < kMinEstimates) return -1;
  if (state.mode != 0 && t - state.last_report_time <= kReportSpacingMs) return -1;
  const int m = SoundSourceLocalizer::MedianAngle(history.data(), history.count());
  if (m <= 0) {
    // Too few estimates agree: forget the older half and let newer ones decide.
    history.DropOldest(history.count() / 2);
    return -1;
  }
  if (!candidate.present) {
    candidate = SslCandidate{m, true, t};
    return -1;
  }
  int report = -1;
  if (t - candidate.time >= kCandidateLifetimeMs || std::abs(m - candidate.angle) >= kSameDirection) {
    candidate = SslCandidate{m, true, t};
  } else {
    report = static_cast<int>(static_cast<float>(candidate.angle + m) * 0.5f * 0.25f);
    candidate = SslCandidate{};
    state.mode = 1;
    state.last_report_time = t;
  }
  history.Clear();
  return report;
}

ArrayAudioProcessing::ArrayAudioProcessing(AppRole role, Worker worker)
    : role_(role == kUndecidedRole ? DetectAppRole() : role) {
  if (role_ != kRobotRole) return;
  ring_a_ = std::make_unique<int16_t[]>(kArrayRingBytes / 2);
  ring_b_ = std::make_unique<int16_t[]>(kArrayRingBytes / 2);
  if (worker == Worker::kManual) {
    localizer_ = std::make_unique<SoundSourceLocalizer>();
    return;
  }
  std::lock_guard<std::mutex> lock(lock_);
  worker_ = std::thread([this] { SoundSourceLocalizationThread(); });
  // The worker keeps up with the array in real time: ask for the highest round-robin priority,
  // which needs a privilege the process may not have; it then runs at the normal priority.
  if (!rtc::RaiseToTimeCriticalPriority(worker_)) {
    LOG(LS_INFO) << "ArrayAudioProcessing: the localisation worker runs at normal priority";
  }
}

ArrayAudioProcessing::~ArrayAudioProcessing() {
  {
    std::lock_guard<std::mutex> lock(signal_lock_);
    stop_ = true;
  }
  signal_.notify_all();
  // The worker may still wait for a start that never comes; the stop wakes it too, and the rings
  // outlive it.
  if (worker_.joinable()) worker_.join();
}

uint32_t ArrayAudioProcessing::Fill() const {
  const uint32_t write = write_position_a_.load(std::memory_order_acquire);
  const uint32_t read = read_position_a_.load(std::memory_order_acquire);
  return (write + kArrayRingBytes - read) % kArrayRingBytes;
}

bool ArrayAudioProcessing::started() const { return started_.load(); }

int ArrayAudioProcessing::ProcessArrayStream(const int16_t* block_a, const int16_t* block_b) {
  if (!ring_a_ || !block_a || !block_b) return 0;
  bool start_now = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // A stalled reader must not be overrun: the block would land on bytes it has not read yet,
    // and a lapped ring reads as empty. Such a block is dropped.
    if (Fill() + kArrayBlockBytes >= kArrayRingBytes) {
      LOG(LS_WARNING) << "ArrayAudioProcessing: array ring full, block dropped";
      return 0;
    }
    const uint32_t write = write_position_a_.load(std::memory_order_relaxed);
    std::memcpy(reinterpret_cast<uint8_t*>(ring_a_.get()) + write, block_a, kArrayBlockBytes);
    std::memcpy(reinterpret_cast<uint8_t*>(ring_b_.get()) + write, block_b, kArrayBlockBytes);
    const uint32_t next = (write + kArrayBlockBytes) % kArrayRingBytes;
    // Both rings' bytes are in place before ring A's position, which the worker reads, covers them.
    write_position_b_.store(next, std::memory_order_release);
    write_position_a_.store(next, std::memory_order_release);
    // Each module that is fed starts its own worker at its second block: a later session's
    // module localises as the first one did.
    if (!started_.load() && read_position_a_.load(std::memory_order_acquire) == 0 &&
        next == 2 * kArrayBlockBytes) {
      bool expected = false;
      start_now = started_.compare_exchange_strong(expected, true);
    }
  }
  {
    std::lock_guard<std::mutex> lock(signal_lock_);
    if (start_now) start_ = true;
  }
  signal_.notify_all();
  return 0;
}

int ArrayAudioProcessing::SetSoundAngleObserver(SoundAngleObserver* observer) {
  std::lock_guard<std::mutex> lock(lock_);
  observer_.store(observer, std::memory_order_release);
  return 0;
}

int ArrayAudioProcessing::ReportSoundAngle(int degrees) {
  if (SoundAngleObserver* observer = observer_.load(std::memory_order_acquire)) {
    observer->OnSoundAngle(degrees);
  }
  return 0;
}

bool ArrayAudioProcessing::AnalyseOneFrame() {
  if (Fill() < kArrayFrameBytes) return false;
  const uint32_t read = read_position_a_.load(std::memory_order_relaxed);
  std::memcpy(frame_a_, reinterpret_cast<const uint8_t*>(ring_a_.get()) + read, kArrayFrameBytes);
  std::memcpy(frame_b_, reinterpret_cast<const uint8_t*>(ring_b_.get()) + read, kArrayFrameBytes);
  localizer_->ProcessFrame(frame_a_, frame_b_, kSslFrameSamples, true);
  analysed_frames_.fetch_add(1, std::memory_order_relaxed);
  uint32_t next = read + kArrayFrameBytes;
  if (next >= kArrayRingBytes) next = 0;
  read_position_b_.store(next, std::memory_order_release);
  read_position_a_.store(next, std::memory_order_release);
  const int64_t t = static_cast<int64_t>(localizer_->frames()) * kSslFrameMs;
  const int degrees =
      DecideSoundAngle(localizer_->history(), localizer_->candidate(), report_state_, t);
  if (degrees >= 0) ReportSoundAngle(degrees);
  return true;
}

bool ArrayAudioProcessing::RunWorkerPass() {
  if (!localizer_ || worker_.joinable()) return false;
  {
    std::lock_guard<std::mutex> lock(signal_lock_);
    if (!start_ || stop_) return false;
  }
  return AnalyseOneFrame();
}

void ArrayAudioProcessing::SoundSourceLocalizationThread() {
  localizer_ = std::make_unique<SoundSourceLocalizer>();
  {
    std::unique_lock<std::mutex> lock(signal_lock_);
    signal_.wait(lock, [this] { return start_ || stop_; });
    if (stop_) return;
  }
  for (;;) {
    {
      // Between frames the worker sleeps until a block arrives or the module goes away.
      std::unique_lock<std::mutex> lock(signal_lock_);
      signal_.wait(lock, [this] { return stop_ || Fill() >= kArrayFrameBytes; });
      if (stop_) return;
    }
    AnalyseOneFrame();
  }
}

}  // namespace lite
}  // namespace webrtc
