/*
 * Tests the array's capture path: picking capture endpoints by name and by role, turning the
 * device's float samples into 16-bit ones, the recorder's set-up of the needed main microphone and
 * the optional array, and a robot recorder running on a fake client. A recorder test calls
 * InitMicrophone, then InitRecording with a factory that makes a FakeArrayClient on the shared
 * state_, then StartRecording; it pushes packets and waits for blocks at the collecting transport,
 * then calls StopRecording. Errors on the capture thread are seen through collected log lines, the
 * recording-error flag and the error callback.
 */
#include "rtc/media/array/arraycapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "media/array/fakes.h"

namespace webrtc {
namespace {

using array_test::BlockCollector;
using array_test::FakeArrayClient;
using array_test::FakeClientState;
using array_test::LogCollector;

// Gives the endpoints ids "id0", "id1" and so on, in order, so an expected index in a table is the
// position of its name; std::nullopt stands for an endpoint whose friendly name could not be read.
std::vector<CaptureEndpoint> Endpoints(std::vector<std::optional<std::string>> names) {
  std::vector<CaptureEndpoint> endpoints;
  for (size_t i = 0; i < names.size(); ++i) endpoints.push_back({"id" + std::to_string(i), names[i]});
  return endpoints;
}

// The rows expect a case-sensitive match that starts after the first character ("USB Microphone"
// gives -1 for "USB"), exactly one matching endpoint, and -1 once an unreadable name is met, even
// after a match.
TEST(GetCaptureDeviceByNameTest, Table) {
  const struct {
    const char* name;
    std::vector<std::optional<std::string>> endpoints;
    const char* text;
    int expected;
  } cases[] = {
      {"one match", {"Speaker mic", "Mic array (BRenmor 2ch)", "Webcam"}, "BRenmor", 1},
      {"two arrays: none", {"Array (BRenmor)", "Array 2 (BRenmor)"}, "BRenmor", -1},
      {"no match", {"Webcam", "Line in"}, "BRenmor", -1},
      {"a name that begins with the text", {"USB Microphone", "Line in"}, "USB", -1},
      {"the text after the first character", {"Line in", "Mic (USB Audio)"}, "USB", 1},
      {"case counts", {"Array (brenmor)"}, "BRenmor", -1},
      {"an unreadable name ends the search", {"Array (BRenmor)", std::nullopt}, "BRenmor", -1},
      {"no endpoints", {}, "USB", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetCaptureDeviceByName(Endpoints(c.endpoints), c.text), c.expected) << c.name;
  }
}

// With these three endpoints, the operator takes the chosen index when it is in range, 0 for -1,
// and -1 for 7, and never an array; the robot ignores the index and takes the USB microphone (1)
// and the array (2); the other role takes neither.
TEST(SelectCaptureEndpointsTest, EachRoleChoosesItsOwn) {
  const auto endpoints = Endpoints({"Default mic", "Mic (USB Audio)", "Array (BRenmor)"});
  const struct {
    const char* name;
    AppRole role;
    int index;
    int main;
    int array;
  } cases[] = {
      {"operator, chosen index", kPilotRole, 2, 2, -1},
      {"operator, default", kPilotRole, -1, 0, -1},
      {"operator, index out of range", kPilotRole, 7, -1, -1},
      {"robot ignores the index", kRobotRole, 0, 1, 2},
      {"neither role opens nothing", kOtherRole, 0, -1, -1},
  };
  for (const auto& c : cases) {
    const CaptureSelection s = SelectCaptureEndpoints(c.role, endpoints, c.index, 0);
    EXPECT_EQ(s.main, c.main) << c.name;
    EXPECT_EQ(s.array, c.array) << c.name;
  }
}

// The rows trace a scale of 8 * 32767 = 262136: 0.001 becomes 262.136 and is truncated towards
// zero to 262, 0.1247 becomes 32688.4 and so 32688, 0.2 becomes 52427 and is clipped to 32700; NaN
// gives 0.
TEST(ConvertArraySampleTest, ScalesTruncatesAndClips) {
  const struct {
    float sample;
    int16_t expected;
  } cases[] = {
      {0.0f, 0},
      {0.001f, 262},    // 262.136 truncated
      {-0.001f, -262},  // towards zero
      {0.1247f, 32688},
      {0.2f, 32700},
      {-0.2f, -32700},
      {1e30f, 32700},  // far beyond any integer: clipped, never converted
      {-std::numeric_limits<float>::infinity(), -32700},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertArraySample(c.sample), c.expected) << c.sample;
}

// InitMicrophone fails only when the role's main microphone cannot be opened: the robot without
// its USB microphone, and the other role. Two arrays leave the robot without an array but still
// succeed, and the operator never takes one.
TEST(ArrayRecorderInitMicrophoneTest, TheMainMicrophoneIsNeededAndTheArrayIsOptional) {
  const struct {
    const char* name;
    AppRole role;
    std::vector<std::optional<std::string>> endpoints;
    int result;
    bool array;
  } cases[] = {
      {"robot with both", kRobotRole, {"Mic (USB Audio)", "Array (BRenmor)"}, 0, true},
      {"robot without an array", kRobotRole, {"Mic (USB Audio)"}, 0, false},
      {"robot with two arrays", kRobotRole, {"Mic (USB Audio)", "A (BRenmor)", "B (BRenmor)"}, 0, false},
      {"robot without its USB microphone", kRobotRole, {"Array (BRenmor)"}, -1, false},
      {"operator", kPilotRole, {"Mic (USB Audio)", "Array (BRenmor)"}, 0, false},
      {"neither role never records", kOtherRole, {"Mic (USB Audio)", "Array (BRenmor)"}, -1, false},
  };
  for (const auto& c : cases) {
    // A collector per case, so that Has sees only the lines this case logged.
    LogCollector log;
    // No device buffer: these recorders are only set up and never record.
    ArrayRecorder recorder(c.role, nullptr);
    const auto endpoints = Endpoints(c.endpoints);
    EXPECT_EQ(recorder.InitMicrophone(endpoints, SelectCaptureEndpoints(c.role, endpoints, -1, 0)), c.result)
        << c.name;
    EXPECT_EQ(recorder.array_endpoint_present(), c.array) << c.name;
    EXPECT_EQ(log.Has("failed to initialize the capturing enpoint device"), c.result != 0) << c.name;
  }
}

// A robot's array recorder on a fake client, feeding a collecting transport.
class ArrayRecorderTest : public ::testing::Test {
 protected:
  // transport_ is declared before buffer_, so it is built before the buffer that delivers to it
  // and outlives it.
  ArrayRecorderTest() {
    buffer_.RegisterArrayTransport(&transport_);
  }

  // Both named endpoints are present, so a robot recorder gets its main microphone and its array.
  std::unique_ptr<ArrayRecorder> MakeRecorder(AppRole role = kRobotRole) {
    auto recorder = std::make_unique<ArrayRecorder>(role, &buffer_);
    const auto endpoints = Endpoints({"Mic (USB Audio)", "Array (BRenmor)"});
    recorder->InitMicrophone(endpoints, SelectCaptureEndpoints(role, endpoints, -1, 0));
    return recorder;
  }
  // Every client the recorder makes shares state_, so the test can push packets and read the
  // counters even after the recorder has dropped the client.
  int InitRecording(ArrayRecorder& recorder) {
    return recorder.InitRecording(
        [this](const CaptureEndpoint&) { return std::make_unique<FakeArrayClient>(state_); });
  }
  // `frames` frames whose first channel counts up from `first` and whose second counts down.
  static std::vector<float> Ramp(int first, int frames) {
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i) {
      // Dividing by 8 * 32767 undoes ConvertArraySample's scale, and the 1e-7 nudge keeps each
      // value just beyond its integer so that truncation gives it back exactly: 5 becomes 5.026
      // before truncation, -5 becomes -5.026.
      samples.push_back(static_cast<float>(first + i) / (8.0f * 32767.0f) + 1e-7f);
      samples.push_back(static_cast<float>(-(first + i)) / (8.0f * 32767.0f) - 1e-7f);
    }
    return samples;
  }

  // Held by shared pointer because the recorder owns and destroys each client while the test keeps
  // reading the state.
  std::shared_ptr<FakeClientState> state_ = std::make_shared<FakeClientState>();
  BlockCollector transport_;
  ArrayDeviceBuffer buffer_;
};

TEST_F(ArrayRecorderTest, TenMillisecondPacketsLeaveAsBlocksOfBothChannels) {
  auto recorder = MakeRecorder();
  ASSERT_TRUE(recorder->array_endpoint_present());
  ASSERT_EQ(InitRecording(*recorder), 0);
  EXPECT_EQ(recorder->array_channels(), 2u);
  LogCollector log;
  ASSERT_EQ(recorder->StartRecording(), 0);
  EXPECT_TRUE(recorder->array_recording());
  // The thread tells its stream's timing as it starts.
  EXPECT_TRUE(log.Has("[CAPT] max stream latency   : 30000 (30.00 ms)"));
  EXPECT_TRUE(log.Has("[CAPT] device period        : 10000 (10.00 ms)"));
  // Each packet is 320 frames, 10 ms at 32000 samples a second; starting each at p * 320 makes one
  // ramp from 0 to 1279 across the four.
  for (int p = 0; p < 4; ++p) state_->Push(Ramp(p * 320, 320));
  ASSERT_TRUE(transport_.WaitForBlocks(3));  // one block stays behind in the rings
  ASSERT_EQ(recorder->StopRecording(), 0);
  EXPECT_EQ(transport_.blocks(), 3);
  const auto a = transport_.a();
  const auto b = transport_.b();
  // 960 samples are the three delivered blocks of 320.
  for (int i = 0; i < 960; ++i) {
    ASSERT_EQ(b[static_cast<size_t>(i)], i) << i;    // the first channel is ring B
    ASSERT_EQ(a[static_cast<size_t>(i)], -i) << i;   // the second is ring A
  }
  // The counters show the stream was put at full volume, started once and stopped once.
  std::lock_guard<std::mutex> lock(state_->mutex);
  EXPECT_TRUE(state_->full_volume);
  EXPECT_EQ(state_->starts, 1);
  EXPECT_EQ(state_->stops, 1);
}

// 2000 frames make six whole blocks of 320 and 80 samples over; with one block held back as above,
// exactly five arrive, and their values run from 0 to 1599 without a gap, so the packet was split
// across the rings rather than cut.
TEST_F(ArrayRecorderTest, APacketLongerThanTheRingsLosesNothing) {
  auto recorder = MakeRecorder();
  ASSERT_EQ(InitRecording(*recorder), 0);
  ASSERT_EQ(recorder->StartRecording(), 0);
  state_->Push(Ramp(0, 2000));  // 62.5 ms: more than the 50 ms rings hold
  ASSERT_TRUE(transport_.WaitForBlocks(5));
  ASSERT_EQ(recorder->StopRecording(), 0);
  const auto b = transport_.b();
  ASSERT_EQ(b.size(), 5u * 320u);
  for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], static_cast<int16_t>(i)) << i;
}

// The silent packet is handed out with no sample pointer, so its block (samples 320 to 639) can
// only be zeros written by the recorder.
TEST_F(ArrayRecorderTest, ASilentPacketPutsZerosIntoBothChannels) {
  LogCollector log;
  auto recorder = MakeRecorder();
  ASSERT_EQ(InitRecording(*recorder), 0);
  ASSERT_EQ(recorder->StartRecording(), 0);
  state_->Push(Ramp(100, 320));
  state_->Push(Ramp(100, 320), /*silent=*/true);
  ASSERT_TRUE(transport_.WaitForBlocks(1));
  // A third packet is needed to push the silent block out, since one block stays behind in the
  // rings.
  state_->Push(Ramp(100, 320));
  ASSERT_TRUE(transport_.WaitForBlocks(2));
  recorder->StopRecording();
  const auto a = transport_.a();
  const auto b = transport_.b();
  for (size_t i = 320; i < 640; ++i) {
    ASSERT_EQ(a[i], 0);
    ASSERT_EQ(b[i], 0);
  }
  EXPECT_TRUE(log.Has("AUDCLNT_BUFFERFLAGS_SILENT"));
}

// This format differs from the fake's default {2, 32000, 8} only in its second field; set-up and
// start still succeed, but the channel count reads 0 and no block is delivered.
TEST_F(ArrayRecorderTest, AnotherFormatRunsTheThreadButDeliversNothing) {
  state_->format = {2, 48000, 8};
  auto recorder = MakeRecorder();
  ASSERT_EQ(InitRecording(*recorder), 0);
  EXPECT_EQ(recorder->array_channels(), 0u);
  ASSERT_EQ(recorder->StartRecording(), 0);
  for (int p = 0; p < 4; ++p) state_->Push(Ramp(0, 320));
  ASSERT_EQ(recorder->StopRecording(), 0);
  EXPECT_EQ(transport_.blocks(), 0);
}

// Without an array endpoint, InitRecording succeeds without calling the factory, and
// StartRecording succeeds without recording the array.
TEST_F(ArrayRecorderTest, TheOperatorOpensNoArray) {
  for (AppRole role : {kPilotRole, kOtherRole}) {
    auto recorder = MakeRecorder(role);
    EXPECT_FALSE(recorder->array_endpoint_present());
    bool opened = false;
    EXPECT_EQ(recorder->InitRecording([&](const CaptureEndpoint&) {
      opened = true;
      return std::make_unique<FakeArrayClient>(state_);
    }), 0);
    EXPECT_FALSE(opened);
    EXPECT_EQ(recorder->StartRecording(), 0);
    EXPECT_FALSE(recorder->array_recording());
    EXPECT_EQ(recorder->StopRecording(), 0);
  }
}

// Three failures at set-up: a factory that makes no client, an Initialize that fails, and a Start
// that fails; the last still lets the capture thread end and raise the recording error, and
// StopRecording then returns 0.
TEST_F(ArrayRecorderTest, ClientFailuresAtSetUp) {
  {
    auto recorder = MakeRecorder();
    EXPECT_EQ(recorder->InitRecording([](const CaptureEndpoint&) { return nullptr; }), -1);
    EXPECT_FALSE(recorder->array_initialized());
  }
  {
    state_->initialize_ok = false;
    LogCollector log;
    auto recorder = MakeRecorder();
    EXPECT_EQ(InitRecording(*recorder), -1);
    EXPECT_TRUE(log.Has("IAudioClient_Array::Initialize() failed:"));
    // state_ is shared by every block in this test, so each failure is switched off again before
    // the next.
    state_->initialize_ok = true;
  }
  {
    state_->start_ok = false;
    LogCollector log;
    auto recorder = MakeRecorder();
    ASSERT_EQ(InitRecording(*recorder), 0);
    EXPECT_EQ(recorder->StartRecording(), -1);
    EXPECT_TRUE(log.Has("Array capturing did not start up properly"));
    EXPECT_TRUE(log.WaitFor("kRecordingError message posted: capturing thread has ended pre-maturely"));
    EXPECT_EQ(recorder->StopRecording(), 0);
    EXPECT_TRUE(recorder->recording_error());
  }
}

// The first wait is short only in the time-out case, where no samples are pushed and the thread is
// meant to give up; the buffer-error case waits long enough for FailNextGet to reach it.
TEST_F(ArrayRecorderTest, ErrorsWhileRecordingEndTheThreadAndRaiseTheRecordingError) {
  const struct {
    const char* name;
    bool fail_get;  // else: no samples within the wait
    const char* line;
  } cases[] = {
      {"buffer error", true, "IAudioCaptureClient::GetBuffer returned AUDCLNT_E_BUFFER_ERROR, hr = 0x"},
      {"samples time-out", false, "capture event timed out after 0.5 seconds"},
  };
  for (const auto& c : cases) {
    LogCollector log;
    auto recorder = MakeRecorder();
    // The device's owner hears of the error once, with the flag already raised.
    std::mutex heard_mutex;
    std::condition_variable heard_changed;
    int heard = 0;
    bool flag_when_heard = false;
    // Counts the calls and notes, at the moment of each, whether the recording-error flag was
    // already raised.
    recorder->SetErrorCallback([&] {
      std::lock_guard<std::mutex> lock(heard_mutex);
      ++heard;
      flag_when_heard = recorder->recording_error();
      heard_changed.notify_all();
    });
    recorder->set_waits_for_testing(c.fail_get ? 5000 : 20, 1000, 2000);
    ASSERT_EQ(InitRecording(*recorder), 0) << c.name;
    ASSERT_EQ(recorder->StartRecording(), 0) << c.name;
    // FailNextGet also signals the recorder, so the thread wakes and meets the failing GetBuffer.
    if (c.fail_get) state_->FailNextGet();
    EXPECT_TRUE(log.WaitFor("kRecordingError message posted")) << c.name;
    EXPECT_TRUE(log.Has(c.line)) << c.name;
    EXPECT_TRUE(recorder->recording_error()) << c.name;
    {
      std::unique_lock<std::mutex> lock(heard_mutex);
      EXPECT_TRUE(heard_changed.wait_for(lock, array_test::kBound, [&] { return heard > 0; })) << c.name;
      EXPECT_TRUE(flag_when_heard) << c.name;
    }
    EXPECT_EQ(recorder->StopRecording(), 0) << c.name;
    EXPECT_FALSE(recorder->array_recording()) << c.name;
    {
      std::lock_guard<std::mutex> lock(heard_mutex);
      // Still exactly one call after the stop, so the stop raised no second error.
      EXPECT_EQ(heard, 1) << c.name;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    EXPECT_GE(state_->resets, 1) << c.name;
    // GetBuffer never clears fail_next_get, so each case clears it and the reset count by hand.
    state_->fail_next_get = false;
    state_->resets = 0;
  }
}

// A stop while the thread waits for samples raises no error and leaves the recorder uninitialized,
// so InitRecording must run again before the second start.
TEST_F(ArrayRecorderTest, StopWhileWaitingEndsTheThreadAndRecordingCanStartAgain) {
  auto recorder = MakeRecorder();
  std::atomic<bool> error_heard{false};
  recorder->SetErrorCallback([&] { error_heard = true; });
  ASSERT_EQ(InitRecording(*recorder), 0);
  ASSERT_EQ(recorder->StartRecording(), 0);
  LogCollector log;
  EXPECT_EQ(recorder->StopRecording(), 0);
  EXPECT_FALSE(error_heard);  // a stop is no error
  EXPECT_TRUE(log.Has("webrtc_core_audio_capture_thread is now closed"));
  EXPECT_FALSE(recorder->array_recording());
  EXPECT_FALSE(recorder->array_initialized());
  EXPECT_FALSE(recorder->recording_error());

  ASSERT_EQ(InitRecording(*recorder), 0);
  ASSERT_EQ(recorder->StartRecording(), 0);
  // Two packets give one block, since one block stays behind.
  for (int p = 0; p < 2; ++p) state_->Push(Ramp(0, 320));
  EXPECT_TRUE(transport_.WaitForBlocks(1));
  recorder->Terminate();
  EXPECT_FALSE(recorder->array_endpoint_present());
}

// With hold_stop set, the fake's Stop blocks; the first StopRecording, whose third wait is 20,
// gives up and returns -1 while the thread keeps the client, and the second, with 2000, succeeds
// once Stop is released.
TEST_F(ArrayRecorderTest, AThreadThatWillNotStopIsKeptUntilItEnds) {
  auto recorder = MakeRecorder();
  recorder->set_waits_for_testing(500, 1000, 20);
  ASSERT_EQ(InitRecording(*recorder), 0);
  ASSERT_EQ(recorder->StartRecording(), 0);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->hold_stop = true;
  }
  LogCollector log;
  EXPECT_EQ(recorder->StopRecording(), -1);
  EXPECT_TRUE(log.Has("failed to close down webrtc_core_audio_capture_thread"));
  EXPECT_TRUE(recorder->array_initialized());  // the thread still holds the client
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->hold_stop = false;
  }
  // Cleared under the lock first, so the waiting Stop's predicate sees false when woken.
  state_->stop_released.notify_all();
  recorder->set_waits_for_testing(500, 1000, 2000);
  EXPECT_EQ(recorder->StopRecording(), 0);
  EXPECT_FALSE(recorder->array_initialized());
}

// Each ring is 1600 samples, 3200 bytes. Setting a block at byte 2560 returns 3200, the offset
// past its 640 bytes, and the block holds samples 1280 to 1599. A block at 2880 would end at 3520,
// past the ring, so it is refused and the given offset comes back.
TEST(ArrayDeviceBufferTest, DeliversBothBlocksOrLogsWithoutATransport) {
  std::vector<int16_t> ring_a(1600), ring_b(1600);
  for (int i = 0; i < 1600; ++i) {
    ring_a[static_cast<size_t>(i)] = static_cast<int16_t>(i);
    ring_b[static_cast<size_t>(i)] = static_cast<int16_t>(-i);
  }
  const auto* bytes_a = reinterpret_cast<const uint8_t*>(ring_a.data());
  const auto* bytes_b = reinterpret_cast<const uint8_t*>(ring_b.data());
  ArrayDeviceBuffer buffer;
  LogCollector log;
  EXPECT_EQ(buffer.SetArrayRecordedBufferA(bytes_a, 3200, 2560), 3200u);
  EXPECT_EQ(buffer.SetArrayRecordedBufferB(bytes_b, 3200, 2560), 3200u);
  EXPECT_EQ(buffer.DeliverArrayRecordedData(), 0);
  EXPECT_TRUE(log.Has("failed to deliver recorded data (AudioTransport does not exist)"));

  BlockCollector transport;
  buffer.RegisterArrayTransport(&transport);
  EXPECT_EQ(buffer.DeliverArrayRecordedData(), 0);
  ASSERT_EQ(transport.blocks(), 1);
  EXPECT_EQ(transport.a()[0], 1280);
  EXPECT_EQ(transport.b()[319], -1599);
  // A block that would reach past the ring is refused.
  EXPECT_EQ(buffer.SetArrayRecordedBufferA(bytes_a, 3200, 2880), 2880u);
  EXPECT_EQ(buffer.SetArrayRecordedBufferA(bytes_a, 3200, 4000), 4000u);
}

}  // namespace
}  // namespace webrtc
