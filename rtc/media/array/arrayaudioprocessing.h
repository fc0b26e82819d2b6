// The audio processing module's side of the microphone array. In the robot role it keeps four
// seconds of both array channels in two rings, and a worker thread turns them into the direction
// of a talker: frame by frame through `SoundSourceLocalizer`, and once the direction is stable,
// as one angle in whole degrees reported synchronously to the registered observer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "rtc/media/array/soundangleobserver.h"
#include "rtc/media/array/approle.h"
#include "rtc/media/array/arraydevicebuffer.h"
#include "rtc/media/array/soundsourcelocalizer.h"

namespace webrtc {
inline namespace lite {

constexpr uint32_t kArrayRingBytes = 128000;  // 200 blocks of 640 bytes: 4 s at 32000 Hz
constexpr uint32_t kArrayFrameBytes = 1280;   // one 20 ms analysis frame per channel

// When the worker reports.
struct SoundAngleReportState {
  int mode = 0;              // 0 until the first report, then 1
  int64_t last_report_time = 0;  // frame clock (ms) of the last report
};

// The decision after one analysed frame at frame-clock time `t`: the angle in degrees to report,
// or -1. A first report needs a candidate of 9 or more agreeing estimates and a confirming median
// within 6 degrees no more than 5 s later; after that, at most one report per 5 s.
int DecideSoundAngle(SslHistory& history, SslCandidate& candidate, SoundAngleReportState& state,
                     int64_t t);

class ArrayAudioProcessing : public ArrayTransport {
 public:
  enum class Worker {
    kThread,  // the module runs its own worker thread (the program)
    kManual,  // no thread: the owner drives passes with RunWorkerPass (tests)
  };

  // `role` kUndecidedRole asks DetectAppRole. Rings and the worker exist in the robot role only.
  explicit ArrayAudioProcessing(AppRole role = kUndecidedRole, Worker worker = Worker::kThread);
  ~ArrayAudioProcessing() override;
  ArrayAudioProcessing(const ArrayAudioProcessing&) = delete;
  ArrayAudioProcessing& operator=(const ArrayAudioProcessing&) = delete;

  // Stores one 10 ms block of each channel (320 samples) in the rings; 0. A module's second block
  // starts its worker.
  int ProcessArrayStream(const int16_t* block_a, const int16_t* block_b) override;

  int SetSoundAngleObserver(SoundAngleObserver* observer);
  // Passes `degrees` to the observer; 0.
  int ReportSoundAngle(int degrees);

  AppRole role() const { return role_; }
  bool has_rings() const { return ring_a_ != nullptr; }
  bool started() const;
  // Bytes of ring A that the worker has not read yet.
  uint32_t unread_bytes() const { return Fill(); }
  // 20 ms frames analysed so far: the array's time as the worker has seen it (any thread).
  uint64_t analysed_frames() const { return analysed_frames_.load(std::memory_order_relaxed); }

  // One worker pass without waiting: analyses one frame when the rings hold one. True when a
  // frame was analysed. Only for modules built with Worker::kManual.
  bool RunWorkerPass();
  const SoundSourceLocalizer* localizer() const { return localizer_.get(); }


 private:
  void SoundSourceLocalizationThread();
  bool AnalyseOneFrame();
  uint32_t Fill() const;

  AppRole role_;
  std::mutex lock_;  // the module's lock: intake and registration
  std::atomic<SoundAngleObserver*> observer_{nullptr};

  std::unique_ptr<int16_t[]> ring_a_;
  std::unique_ptr<int16_t[]> ring_b_;
  std::atomic<uint32_t> write_position_a_{0};
  std::atomic<uint32_t> write_position_b_{0};
  std::atomic<uint32_t> read_position_a_{0};
  std::atomic<uint32_t> read_position_b_{0};

  // Start, stop and "a block arrived", for the worker.
  std::mutex signal_lock_;
  std::condition_variable signal_;
  bool start_ = false;
  std::atomic<uint64_t> analysed_frames_{0};
  std::atomic<bool> started_{false};  // the second block arrived: the worker was told to start
  bool stop_ = false;

  std::unique_ptr<SoundSourceLocalizer> localizer_;
  SoundAngleReportState report_state_;
  int16_t frame_a_[kSslFrameSamples] = {};
  int16_t frame_b_[kSslFrameSamples] = {};
  std::thread worker_;
};

}  // namespace lite
}  // namespace webrtc
