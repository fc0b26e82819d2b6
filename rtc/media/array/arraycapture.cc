/*
 * Picks the capture endpoints for each role, converts the array's float samples to 16 bits and
 * runs the recorder that feeds them to the device buffer. InitMicrophone remembers the array
 * endpoint, InitRecording opens its client and takes its format, StartRecording launches the array
 * thread and waits for its start signal, and StopRecording or Terminate shut it down. The thread
 * waits for the client's samples-ready callback, drains each packet frame by frame into two
 * 3200-byte rings and hands 640-byte blocks of both rings to the ArrayDeviceBuffer. array_lock_
 * guards the client and the rings between the thread and the control calls, while event_lock_ and
 * one condition variable carry the samples-ready, started, shutdown and ended flags.
 */
#include "rtc/media/array/arraycapture.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "rtc/base/logging.h"
#include "rtc/base/threadpriority.h"

namespace webrtc {
inline namespace lite {

namespace {

constexpr unsigned kArrayChannels = 2;
constexpr unsigned kArrayRate = 32000;
constexpr float kSampleLimit = 32700.0f;

}  // namespace

// Every endpoint is scanned so that a second match can turn the result into -1, and an unreadable
// name ends the scan with -1 even after a match. Searching from position 1 means "USB Audio" does
// not match "USB", while "Mic (USB)" matches at 5.
int GetCaptureDeviceByName(const std::vector<CaptureEndpoint>& endpoints, std::string_view text) {
  int found = -1;
  for (size_t i = 0; i < endpoints.size(); ++i) {
    if (!endpoints[i].friendly_name) return -1;
    const std::string& name = *endpoints[i].friendly_name;
    // A name that begins with the text is not a match: the text names a part of the device.
    const size_t at = name.find(text, 1);
    // An empty text would be found at position 1 of any longer name, so it is skipped here and
    // never matches.
    if (at == std::string::npos || text.empty()) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

CaptureSelection SelectCaptureEndpoints(AppRole role, const std::vector<CaptureEndpoint>& endpoints,
                                        int index, int default_index) {
  CaptureSelection selection;
  switch (role) {
    case kPilotRole: {
      // A negative application index falls back to the default, and either one is kept only when
      // it lies inside the list; otherwise main stays -1 and InitMicrophone fails.
      const int chosen = index >= 0 ? index : default_index;
      if (chosen >= 0 && static_cast<size_t>(chosen) < endpoints.size()) selection.main = chosen;
      break;
    }
    case kRobotRole:
      // Each lookup gives -1 when zero or several endpoints match, so duplicate names leave the
      // array unselected.
      selection.main = GetCaptureDeviceByName(endpoints, "USB");
      selection.array = GetCaptureDeviceByName(endpoints, "BRenmor");
      break;
    // Any other role, the undecided one included, selects nothing, so both stay -1.
    default:
      break;
  }
  return selection;
}

int16_t ConvertArraySample(float sample) {
  if (std::isnan(sample)) return 0;
  // Clipped before the conversion: a float beyond the integer range has no integer value.
  const float scaled = std::trunc(sample * 8.0f * 32767.0f);
  if (scaled >= kSampleLimit) return static_cast<int16_t>(kSampleLimit);
  if (scaled <= -kSampleLimit) return static_cast<int16_t>(-kSampleLimit);
  return static_cast<int16_t>(scaled);
}

ArrayRecorder::ArrayRecorder(AppRole role, ArrayDeviceBuffer* buffer)
    : role_(role == kUndecidedRole ? DetectAppRole() : role), buffer_(buffer) {}

ArrayRecorder::~ArrayRecorder() {
  {
    std::lock_guard<std::mutex> lock(event_lock_);
    shutdown_ = true;
  }
  event_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ArrayRecorder::set_waits_for_testing(int samples_ms, int start_ms, int stop_ms) {
  samples_wait_ms_ = samples_ms;
  start_wait_ms_ = start_ms;
  stop_wait_ms_ = stop_ms;
}

bool ArrayRecorder::recording_error() const {
  std::lock_guard<std::mutex> lock(event_lock_);
  return recording_error_;
}

int ArrayRecorder::InitMicrophone(const std::vector<CaptureEndpoint>& endpoints,
                                  const CaptureSelection& selection) {
  // Cleared first, so a failing call or a non-robot role leaves no array endpoint from an earlier
  // call.
  endpoint_.reset();
  if (selection.main < 0 || static_cast<size_t>(selection.main) >= endpoints.size()) {
    LOG(LS_ERROR) << "failed to initialize the capturing enpoint device";
    return -1;
  }
  if (role_ == kRobotRole && selection.array >= 0 && static_cast<size_t>(selection.array) < endpoints.size()) {
    endpoint_ = endpoints[static_cast<size_t>(selection.array)];
  }
  return 0;
}

int ArrayRecorder::InitRecording(const ArrayClientOpener& open) {
  if (role_ != kRobotRole || !endpoint_ || initialized_) return 0;
  if (thread_.joinable()) return -1;  // an ended thread not yet collected by StopRecording
  std::unique_ptr<ArrayCaptureClient> client = open ? open(*endpoint_) : nullptr;
  if (!client) {
    LOG(LS_ERROR) << "ArrayRecorder: the array endpoint cannot be opened";
    return -1;
  }
  const ArrayCaptureClient::Format format = client->MixFormat();
  block_size_ = 0;
  channels_ = 0;
  // Only the array's own format is understood; any other runs the thread but converts nothing.
  if (format.channels == kArrayChannels && format.sample_rate == kArrayRate &&
      format.block_align >= kArrayChannels * sizeof(float)) {
    block_size_ = format.block_align;
    channels_ = kArrayChannels;
  }
  // The callback only raises samples_ready_ and wakes the waiter; all packet reading happens on
  // the array thread in Drain.
  if (!client->Initialize([this] {
        {
          std::lock_guard<std::mutex> lock(event_lock_);
          samples_ready_ = true;
        }
        event_.notify_all();
      })) {
    LOG(LS_ERROR) << "IAudioClient_Array::Initialize() failed:";
    return -1;
  }
  // Published under the array lock because the thread reads client_ under it.
  std::lock_guard<std::mutex> lock(array_lock_);
  client_ = std::move(client);
  initialized_ = true;
  return 0;
}

int ArrayRecorder::StartRecording() {
  // A thread that ended on its own stays joinable until StopRecording joins it, so until then a
  // start does nothing.
  if (!initialized_ || thread_.joinable() || recording_) return 0;
  if (role_ != kRobotRole || !endpoint_) return 0;
  {
    // Reset before the thread exists, so a stale started_ or ended_ from an earlier run cannot
    // satisfy the wait below.
    std::lock_guard<std::mutex> lock(event_lock_);
    started_ = false;
    shutdown_ = false;
    ended_ = false;
    recording_error_ = false;
  }
  try {
    thread_ = std::thread([this] { ArrayRecordingThread(); });
  } catch (const std::system_error&) {
    LOG(LS_ERROR) << "failed to create the Array recording thread";
    return -1;
  }
  if (!rtc::RaiseToTimeCriticalPriority(thread_)) {
    LOG(LS_INFO) << "ArrayRecorder: the array thread runs at normal priority";
  }
  std::unique_lock<std::mutex> lock(event_lock_);
  // The wait also ends when the thread ends without starting, for example when the client fails to
  // start; started_ is then false and the call fails without waiting out the bound.
  if (!event_.wait_for(lock, std::chrono::milliseconds(start_wait_ms_.load()), [this] { return started_ || ended_; }) ||
      !started_) {
    LOG(LS_ERROR) << "Array capturing did not start up properly";
    return -1;
  }
  // Consumed like an auto-reset event, so a later start waits for a fresh signal.
  started_ = false;
  lock.unlock();
  LOG(LS_INFO) << "Array capture audio stream has now started...";
  recording_ = true;
  return 0;
}

int ArrayRecorder::StopRecording() {
  if (!initialized_) return 0;
  // No thread to stop: only the client is released and the recorder returns to the uninitialised
  // state.
  if (!thread_.joinable()) {
    LOG(LS_INFO) << "no Array capturing stream is active => close down WASAPI only";
    std::lock_guard<std::mutex> lock(array_lock_);
    client_.reset();
    recording_ = false;
    initialized_ = false;
    return 0;
  }
  LOG(LS_INFO) << "closing down the webrtc_core_audio_capture_thread...";
  std::unique_lock<std::mutex> lock(event_lock_);
  shutdown_ = true;
  event_.notify_all();
  // The thread signals ended_ as its very last step, after it has released the client, so the join
  // below does not wait long.
  if (!event_.wait_for(lock, std::chrono::milliseconds(stop_wait_ms_.load()), [this] { return ended_; })) {
    // The thread still uses this object: it is kept, and collected by a later stop or the end.
    LOG(LS_ERROR) << "failed to close down webrtc_core_audio_capture_thread";
    return -1;
  }
  lock.unlock();
  thread_.join();
  LOG(LS_INFO) << "webrtc_core_audio_capture_thread is now closed";
  lock.lock();
  shutdown_ = false;
  lock.unlock();
  recording_ = false;
  initialized_ = false;
  return 0;
}

void ArrayRecorder::Terminate() {
  // StopRecording can fail and leave the thread running, hence the second check.
  if (thread_.joinable()) StopRecording();
  if (thread_.joinable()) return;  // still running: nothing it uses may go
  // From here on, another recording needs InitMicrophone and InitRecording again.
  std::lock_guard<std::mutex> lock(array_lock_);
  client_.reset();
  endpoint_.reset();
  initialized_ = false;
  recording_ = false;
}

// Shutdown outranks samples: once raised, every call returns kShutdown even with samples pending.
// samples_ready_ is cleared only when it is consumed.
ArrayRecorder::Wake ArrayRecorder::WaitForWork(int timeout_ms) {
  std::unique_lock<std::mutex> lock(event_lock_);
  const bool woken = event_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                     [this] { return shutdown_ || samples_ready_; });
  if (shutdown_) return Wake::kShutdown;
  if (!woken) return Wake::kTimeout;
  samples_ready_ = false;
  return Wake::kSamples;
}

void ArrayRecorder::StoreFrame(const float* frame, bool silent) {
  // Interleaved: the first channel (even positions) to ring B, the second (odd) to ring A.
  ring_b_[write_b_ / 2] = silent ? 0 : ConvertArraySample(frame[0]);
  // Positions are byte offsets that advance by one 2-byte sample and wrap at 3200, so a sample's
  // index is its position halved.
  write_b_ = (write_b_ + 2) % kRingBytes;
  ring_a_[write_a_ / 2] = silent ? 0 : ConvertArraySample(frame[1]);
  write_a_ = (write_a_ + 2) % kRingBytes;
  DeliverBlocks();
}

void ArrayRecorder::DeliverBlocks() {
  // One block leaves as soon as two are waiting, so the rings never hold more than two blocks
  // and a packet of any length cannot lap them.
  while ((write_a_ + kRingBytes - read_a_) % kRingBytes >= 2 * kArrayBlockBytes) {
    if (buffer_) {
      read_a_ = buffer_->SetArrayRecordedBufferA(reinterpret_cast<const uint8_t*>(ring_a_), kRingBytes, read_a_);
      read_b_ = buffer_->SetArrayRecordedBufferB(reinterpret_cast<const uint8_t*>(ring_b_), kRingBytes, read_b_);
    } else {
      read_a_ += kArrayBlockBytes;
      read_b_ += kArrayBlockBytes;
    }
    // 3200 bytes hold exactly five blocks, so read positions run 0, 640, ..., 2560 and reach 3200
    // only to wrap here; a block never straddles the ring's end.
    if (read_a_ >= kRingBytes) read_a_ = 0;
    if (read_b_ >= kRingBytes) read_b_ = 0;
    if (buffer_) buffer_->DeliverArrayRecordedData();
  }
}

bool ArrayRecorder::Drain() {
  // The lock is taken anew for each packet so the control calls can reach the client between
  // packets, which is why client_ is checked every time.
  for (;;) {
    std::lock_guard<std::mutex> lock(array_lock_);
    if (!client_) {
      LOG(LS_ERROR) << "input state has been modified during unlocked period";
      return false;
    }
    const float* data = nullptr;
    uint32_t frames = 0;
    bool silent = false;
    switch (client_->GetBuffer(&data, &frames, &silent)) {
      case ArrayCaptureClient::Packet::kEmpty:
        return true;
      case ArrayCaptureClient::Packet::kError: {
        char code[16];
        std::snprintf(code, sizeof(code), "0x%08X", client_->LastError());
        LOG(LS_ERROR) << "IAudioCaptureClient::GetBuffer returned AUDCLNT_E_BUFFER_ERROR, hr = " << code;
        return false;
      }
      case ArrayCaptureClient::Packet::kData:
        break;
    }
    if (silent) LOG(LS_WARNING) << "AUDCLNT_BUFFERFLAGS_SILENT";
    // With an unrecognised format channels_ is 0 and packets are released without being stored; a
    // silent packet stores zeros for each of its frames.
    if (channels_ == kArrayChannels && (data || silent)) {
      // block_align counts bytes per frame, so the stride is in floats: with 8 bytes, frame f
      // starts at data + 2f.
      const size_t stride = block_size_ / sizeof(float);
      static const float kSilentFrame[kArrayChannels] = {0.0f, 0.0f};
      for (uint32_t f = 0; f < frames; ++f) StoreFrame(silent ? kSilentFrame : data + f * stride, silent);
    }
    // Each packet is released with its own frame count, stored or not; a failure ends the thread
    // on the error path.
    if (!client_->ReleaseBuffer(frames)) return false;
  }
}

void ArrayRecorder::ArrayRecordingThread() {
  pthread_setname_np(pthread_self(), "webrtc_core_aud");
  bool ok = true;
  {
    std::lock_guard<std::mutex> lock(array_lock_);
    write_a_ = write_b_ = read_a_ = read_b_ = 0;
    if (!client_) {
      ok = false;
    } else {
      char line[96];
      const uint32_t latency = client_->MaxStreamLatencyUs(), period = client_->DevicePeriodUs();
      std::snprintf(line, sizeof(line), "[CAPT] max stream latency   : %u (%3.2f ms)", latency, latency / 1000.0);
      LOG(LS_INFO) << line;
      std::snprintf(line, sizeof(line), "[CAPT] device period        : %u (%3.2f ms)", period, period / 1000.0);
      LOG(LS_INFO) << line;
      client_->SetFullVolumeUnmuted();
      // Only a started client lets the thread signal started_; otherwise StartRecording sees
      // ended_ without started_.
      ok = client_->Start();
    }
  }
  if (ok) {
    {
      std::lock_guard<std::mutex> lock(event_lock_);
      started_ = true;
    }
    event_.notify_all();
    for (bool running = true; running && ok;) {
      switch (WaitForWork(samples_wait_ms_.load())) {
        case Wake::kShutdown: {
          std::lock_guard<std::mutex> lock(array_lock_);
          // An ordered shutdown only stops the client; it is released below on both paths.
          if (client_) client_->Stop();
          running = false;
          break;
        }
        case Wake::kTimeout:
          LOG(LS_ERROR) << "capture event timed out after 0.5 seconds";
          ok = false;
          break;
        case Wake::kSamples:
          ok = Drain();
          break;
      }
    }
  }
  if (!ok) {
    // Raised before the error is reported, so that whoever hears of it finds it raised.
    std::lock_guard<std::mutex> lock(event_lock_);
    recording_error_ = true;
  }
  {
    std::lock_guard<std::mutex> lock(array_lock_);
    if (!ok) {
      if (client_) {
        if (!client_->Stop()) LOG(LS_ERROR) << "IAudioClient_Array::Stop() failed";
        if (!client_->Reset()) LOG(LS_ERROR) << "IAudioClient_Array::Reset() failed";
      }
      LOG(LS_ERROR) << "kRecordingError message posted: capturing thread has ended pre-maturely";
    } else {
      LOG(LS_VERBOSE) << "_Capturing thread is now terminated properly";
    }
    // Released in every case, so a new recording needs StopRecording and InitRecording.
    client_.reset();
  }
  // Outside the recorder's locks: the listener runs code of its own.
  if (!ok && on_error_) on_error_();
  {
    std::lock_guard<std::mutex> lock(event_lock_);
    // Set last, after the client is gone and any error callback has returned.
    ended_ = true;
  }
  event_.notify_all();
}

}  // namespace lite
}  // namespace webrtc
