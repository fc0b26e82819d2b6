#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "media/tone.h"
#include "support/hang_guard.h"
#include "platform/pulse_server.h"
#include "rtc/base/logging.h"
#include "rtc/media/audio_device.h"
#include "rtc/media/pulse_wait.h"
#include "support/sound_server_patience.h"

namespace {

using namespace webrtc;
using namespace std::chrono_literals;

std::string ThisThreadsName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// Keeps what is captured, plays a tone, and counts device errors and the threads that moved
// blocks each way; holds the playout thread in one request when told to.
class Recorder : public AudioTransport {
 public:
  explicit Recorder(double play_hz) : tone_(play_hz, 8000) {}
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t n, uint8_t, uint8_t, uint32_t,
                                  uint32_t, int32_t, uint32_t, bool, uint32_t&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* p = static_cast<const int16_t*>(samples);
    captured_.insert(captured_.end(), p, p + n);
    capture_threads_.insert(ThisThreadsName());
    cv_.notify_all();
    return 0;
  }
  int ProcessArrayStream(const int16_t*, const int16_t*) override { return 0; }
  int32_t NeedMorePlayData(uint32_t n, uint8_t, uint8_t, uint32_t, void* out,
                           uint32_t& n_out) override {
    tone_.Fill(static_cast<int16_t*>(out), static_cast<int>(n));
    n_out = n;
    std::unique_lock<std::mutex> lock(mutex_);
    ++played_;
    play_times_.push_back(std::chrono::steady_clock::now());
    playout_threads_.insert(ThisThreadsName());
    cv_.notify_all();
    // Longer than the stream's queue: the sink runs dry meanwhile.
    if (stall_) cv_.wait_for(lock, 300ms, [&] { return !stall_; });
    stall_ = false;
    return 0;
  }
  void StallOnce() {
    std::lock_guard<std::mutex> lock(mutex_);
    stall_ = true;
  }
  // Waits (bounded) until `blocks` more have been asked for; whether they were.
  bool Play(size_t blocks) {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t from = played_;
    return cv_.wait_for(lock, 10s, [&] { return played_ >= from + blocks; });
  }
  // When each block was asked for.
  std::vector<std::chrono::steady_clock::time_point> play_times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return play_times_;
  }
  std::set<std::string> capture_threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return capture_threads_;
  }
  std::set<std::string> playout_threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return playout_threads_;
  }
  size_t errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_.size();
  }
  // Waits (bounded) until `samples` more have been captured; returns them.
  std::vector<int16_t> Capture(size_t samples) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t from = captured_.size();
    cv_.wait_for(lock, 10s, [&] { return captured_.size() >= from + samples; });
    return std::vector<int16_t>(captured_.begin() + from, captured_.end());
  }
  void OnError(AudioDeviceModule::Direction d) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(d);
    cv_.notify_all();
  }
  bool WaitErrors(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return errors_.size() >= n; });
  }

 private:
  media_test::ToneGenerator tone_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int16_t> captured_;
  size_t played_ = 0;
  std::vector<std::chrono::steady_clock::time_point> play_times_;
  bool stall_ = false;
  std::set<std::string> capture_threads_, playout_threads_;
  std::vector<AudioDeviceModule::Direction> errors_;
};

// Whether `recorder` hears `hz` within a bounded time: some 100 ms stretch of what it captures is
// mostly that tone. A loaded machine makes the sound server skip, and a skip breaks the tone's phase,
// so a long stretch read as one block can miss a tone that is there.
bool HearsTone(Recorder* recorder, double hz) {
  constexpr size_t kStretch = 4800;
  for (int i = 0; i < 100; ++i) {
    auto got = recorder->Capture(kStretch);
    if (got.size() < kStretch) return false;  // nothing more comes
    if (media_test::ToneShare(&got[got.size() - kStretch], kStretch, hz) > 0.8) return true;
  }
  return false;
}

// A device whose blocks and errors go to a recorder that plays 440 Hz; it records "sine".
struct WiredDevice {
  explicit WiredDevice(const std::string& server) : device(server, kPilotRole) {
    buffer.RegisterAudioCallback(&recorder);
    device.AttachBuffer(&buffer);
    device.SetErrorCallback([this](AudioDeviceModule::Direction d) { recorder.OnError(d); });
    device.SetRecordingDevice("sine");
  }
  Recorder recorder{440};
  AudioDeviceBuffer buffer;
  PulseAudioDevice device;  // last, so that it stops before the others go
};

// A device that plays a recorder's 440 Hz into the sink "speaker".
struct PlayingDevice {
  explicit PlayingDevice(const std::string& server) : device(server, kPilotRole) {
    buffer.RegisterAudioCallback(&player);
    device.AttachBuffer(&buffer);
    device.SetPlayoutDevice("speaker");
  }
  Recorder player{440};
  AudioDeviceBuffer buffer;
  PulseAudioDevice device;  // last, so that it stops before the others go
};

class PulseDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<platform_test::PulseServer>();
    std::string why;
    if (!server_->Start(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(server_->Pactl({"load-module", "module-sine-source", "source_name=sine",
                                "frequency=700"}));
  }
  testing_support::SoundServerPatience patience_;
  std::unique_ptr<platform_test::PulseServer> server_;
};

TEST_F(PulseDeviceTest, CapturesNamedSourceAndPlaysToSink) {
  Recorder mic(0), speaker_monitor(0), player(1200);
  AudioDeviceBuffer mic_buffer, monitor_buffer, player_buffer;
  mic_buffer.RegisterAudioCallback(&mic);
  monitor_buffer.RegisterAudioCallback(&speaker_monitor);
  player_buffer.RegisterAudioCallback(&player);

  PulseAudioDevice capture(server_->server(), kPilotRole);
  capture.AttachBuffer(&mic_buffer);
  capture.SetRecordingDevice("sine");
  ASSERT_EQ(capture.StartRecording(), 0);
  EXPECT_TRUE(HearsTone(&mic, 700));

  // What the device plays into the sink comes back on the sink's monitor.
  PulseAudioDevice play(server_->server(), kPilotRole), monitor(server_->server(), kPilotRole);
  play.AttachBuffer(&player_buffer);
  play.SetPlayoutDevice("speaker");
  monitor.AttachBuffer(&monitor_buffer);
  monitor.SetRecordingDevice("speaker.monitor");
  ASSERT_EQ(play.StartPlayout(), 0);
  ASSERT_EQ(monitor.StartRecording(), 0);
  EXPECT_TRUE(HearsTone(&speaker_monitor, 1200));
  // The delay is the server's own account after each write; a loaded server that ran the stream
  // dry reads as no delay for a while, so some write within 5 s of playing must report one.
  for (int block = 0; block < 500 && play.playout_delay_ms() <= 0; ++block) {
    if (!player.Play(1)) break;
  }
  EXPECT_GT(play.playout_delay_ms(), 0);

  EXPECT_EQ(capture.StopRecording(), 0);
  EXPECT_FALSE(capture.Recording());
  play.StopPlayout();
  monitor.StopRecording();
}

TEST_F(PulseDeviceTest, UnknownDeviceFailsToStart) {
  PulseAudioDevice device(server_->server(), kPilotRole);
  device.SetRecordingDevice("no-such-source");
  EXPECT_EQ(device.StartRecording(), -1);
  EXPECT_FALSE(device.Recording());
}

// A program of neither role never records; it still plays.
TEST_F(PulseDeviceTest, NeitherRoleNeverRecords) {
  PulseAudioDevice device(server_->server(), kOtherRole);
  device.SetRecordingDevice("sine");
  EXPECT_EQ(device.StartRecording(), -1);
  EXPECT_FALSE(device.Recording());
  EXPECT_EQ(device.StartPlayout(), 0);
  device.StopPlayout();
}

TEST_F(PulseDeviceTest, ServerGoingAwayIsReportedAndStopsBothDirections) {
  WiredDevice wired(server_->server());
  Recorder& r = wired.recorder;
  PulseAudioDevice& device = wired.device;
  ASSERT_EQ(device.StartRecording(), 0);
  ASSERT_EQ(device.StartPlayout(), 0);
  ASSERT_FALSE(r.Capture(4800).empty());
  server_.reset();  // the sound server stops
  EXPECT_TRUE(r.WaitErrors(2));
  EXPECT_FALSE(device.Recording());
  EXPECT_FALSE(device.Playing());
  // Stopping after the loss is harmless.
  EXPECT_EQ(device.StopRecording(), 0);
  EXPECT_EQ(device.StopPlayout(), 0);
}

// Each direction moves its blocks on a thread named for it (the session meter's split by thread
// reads the names), and stopping a direction on purpose, with blocks under way, is no lost
// device; a stopped direction starts again.
TEST_F(PulseDeviceTest, DirectionsRunOnNamedThreadsAndStopAndStartAgainWithoutALoss) {
  WiredDevice wired(server_->server());
  Recorder& r = wired.recorder;
  PulseAudioDevice& device = wired.device;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(device.StartRecording(), 0);
    ASSERT_EQ(device.StartPlayout(), 0);
    EXPECT_TRUE(HearsTone(&r, 700));
    EXPECT_TRUE(r.Play(10));
    EXPECT_EQ(device.StopRecording(), 0);
    EXPECT_EQ(device.StopPlayout(), 0);
    EXPECT_FALSE(device.Recording());
    EXPECT_FALSE(device.Playing());
  }
  EXPECT_EQ(r.errors(), 0u);
  EXPECT_EQ(r.capture_threads(), std::set<std::string>{"voice_capture"});
  EXPECT_EQ(r.playout_threads(), std::set<std::string>{"voice_playout"});
}

// What the server granted the playout stream is kept, and a thread that fell behind is counted as
// an underrun the sound server reported.
TEST_F(PulseDeviceTest, PlayoutUnderrunsAreCounted) {
  PlayingDevice playing(server_->server());
  Recorder& player = playing.player;
  PulseAudioDevice& device = playing.device;
  ASSERT_EQ(device.StartPlayout(), 0);
  EXPECT_GT(device.playout_target_ms(), 0);
  EXPECT_GT(device.playout_request_ms(), 0);
  ASSERT_TRUE(player.Play(20));
  const int64_t before = device.playout_underruns();
  player.StallOnce();
  // The server's report comes on the thread's loop once it runs again; blocks after it are
  // asked for in order, so a few more requests have seen it.
  bool counted = false;
  for (int i = 0; i < 100 && !counted; ++i) {
    if (!player.Play(1)) break;
    counted = device.playout_underruns() > before;
  }
  EXPECT_TRUE(counted);
  device.StopPlayout();
}

// The stream's first request fills its queue before the server plays anything, and an idle sink
// (the test server's null sink, which ran at its longest latency with nothing to play) then plays
// out what it had mixed ahead, for up to two seconds, before it takes more. The engine is asked
// for its first block only once the stream plays, and from then on at the sink's pace: blocks it
// gave before that wait would hold its voice back, and what arrived meanwhile would queue up.
TEST_F(PulseDeviceTest, EngineIsAskedAtTheSinksPaceFromItsFirstBlock) {
  PlayingDevice playing(server_->server());
  Recorder& player = playing.player;
  PulseAudioDevice& device = playing.device;
  ASSERT_EQ(device.StartPlayout(), 0);
  ASSERT_TRUE(player.Play(50));
  device.StopPlayout();
  const auto times = player.play_times();
  std::chrono::steady_clock::duration longest{};
  for (size_t i = 1; i < 50; ++i) longest = std::max(longest, times[i] - times[i - 1]);
  EXPECT_LT(longest, 500ms) << "the engine's first blocks waited on the sink";
}

// Another client of the test's server, on a threaded loop: reads the sink "speaker"'s state and
// how far ahead it has mixed, and records its monitor as a recorder at the server's default
// buffering does (it asks for no latency, so the sink goes on mixing as far ahead as it can).
class SinkWatch {
 public:
  explicit SinkWatch(const std::string& server) {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "sink watch");
    pa_context_set_state_callback(context_, &SinkWatch::Signal, this);
    pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_start(loop_);
  }
  ~SinkWatch() {
    pa_threaded_mainloop_lock(loop_);
    if (recorder_) {
      pa_stream_disconnect(recorder_);
      pa_stream_unref(recorder_);
    }
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  struct Sink {
    bool known = false;
    pa_sink_state_t state = PA_SINK_INVALID_STATE;
    std::chrono::milliseconds ahead{0};  // mixed and not yet played
  };
  Sink Read() {
    Lock lock(loop_);
    Sink sink;
    if (!WaitFor([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; })) return sink;
    struct Query {
      SinkWatch* watch;
      Sink* sink;
      bool done = false;
    } query{this, &sink};
    pa_operation* op = pa_context_get_sink_info_by_name(
        context_, "speaker",
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* q = static_cast<Query*>(data);
          if (info) *q->sink = {true, info->state, std::chrono::milliseconds(info->latency / 1000)};
          if (eol != 0) q->done = true;
          pa_threaded_mainloop_signal(q->watch->loop_, 0);
        },
        &query);
    if (!op) return sink;
    WaitFor([&] { return query.done; });
    if (!query.done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return sink;
  }
  // Waits (bounded) until the sink reads as `holds` says; whether it did.
  template <typename Holds>
  bool WaitUntil(Holds holds) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      if (holds(Read())) return true;
      std::this_thread::sleep_for(20ms);  // the server reports no change of how far it mixed
    }
    return false;
  }

  bool StartRecorder() {
    Lock lock(loop_);
    if (!WaitFor([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; })) return false;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
    recorder_ = pa_stream_new(context_, "monitor recorder", &spec, nullptr);
    pa_stream_set_state_callback(recorder_, &SinkWatch::SignalStream, this);
    pa_stream_set_read_callback(
        recorder_,
        [](pa_stream* s, size_t, void*) {
          const void* data;
          size_t bytes;
          while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) pa_stream_drop(s);
        },
        nullptr);
    pa_stream_connect_record(recorder_, "speaker.monitor", nullptr, PA_STREAM_NOFLAGS);
    return WaitFor([&] { return pa_stream_get_state(recorder_) == PA_STREAM_READY; });
  }

 private:
  struct Lock {
    explicit Lock(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };
  static void Signal(pa_context*, void* data) {
    pa_threaded_mainloop_signal(static_cast<SinkWatch*>(data)->loop_, 0);
  }
  static void SignalStream(pa_stream*, void* data) {
    pa_threaded_mainloop_signal(static_cast<SinkWatch*>(data)->loop_, 0);
  }
  // With the lock held; gives up after 10 s or when the connection fails.
  template <typename Done>
  bool WaitFor(Done done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
          std::chrono::steady_clock::now() >= end) {
        return false;
      }
      // Woken by the callbacks; the loop's own timer bounds a wait that nothing signals.
      pa_time_event* tick = pa_context_rttime_new(
          context_, pa_rtclock_now() + 100 * PA_USEC_PER_MSEC,
          [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0);
          },
          loop_);
      pa_threaded_mainloop_wait(loop_);
      pa_threaded_mainloop_get_api(loop_)->time_free(tick);
    }
    return true;
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_;
  pa_stream* recorder_ = nullptr;
};

// A sink that ran with nothing asking it for a short latency has mixed up to two seconds ahead,
// and a null sink (a machine without a sound card) plays all of that out, in real time, before it
// mixes anything of a new stream: the engine was first asked for its voice 1.3-2 s after the
// playout stream was open. The device starts such a sink again (it says so), and the engine is
// asked within half a second on a quiet machine. Under the sanitizers on a loaded machine that took
// over 2 s even so (the sound server starved with the rest): there only the restart is checked.
void ExpectEngineAskedAtOnce(const std::string& server) {
  struct Lines : rtc::LogSink {
    void OnLogMessage(const std::string& line) override {
      std::lock_guard<std::mutex> lock(mutex);
      if (line.find("ms ahead; started again at the voice's latency") != std::string::npos) ++restarts;
    }
    std::mutex mutex;
    int restarts = 0;
  } lines;
  rtc::LogMessage::AddLogToStream(&lines, rtc::LS_INFO);
  PlayingDevice playing(server);
  ASSERT_EQ(playing.device.StartPlayout(), 0);
  const auto open = std::chrono::steady_clock::now();
  ASSERT_TRUE(playing.player.Play(1));
  const auto first = playing.player.play_times().front() - open;
  playing.device.StopPlayout();
  rtc::LogMessage::RemoveLogToStream(&lines);
  EXPECT_EQ(lines.restarts, 1) << "the sink that had mixed ahead was not started again";
  if (testing_support::kHangGuardStretch == 1) {
    EXPECT_LT(first, 1500ms) << "the engine was first asked after "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(first).count()
                            << " ms";
  }
}

// The stream wakes the sink from its idle suspend, as the sound server's default configuration
// has it.
TEST_F(PulseDeviceTest, EngineIsAskedAtOnceOnASinkWokenFromItsIdleSuspend) {
  ASSERT_TRUE(server_->Pactl({"load-module", "module-suspend-on-idle", "timeout=1"}));
  SinkWatch watch(server_->server());
  ASSERT_TRUE(watch.WaitUntil([](const SinkWatch::Sink& s) { return s.state == PA_SINK_SUSPENDED; }));
  ExpectEngineAskedAtOnce(server_->server());
}

// A recorder at the server's default buffering keeps the sink running; the stream comes just after
// the sink mixed its next long stretch, the longest it could be made to wait.
TEST_F(PulseDeviceTest, EngineIsAskedAtOnceOnASinkARecorderKeptRunning) {
  SinkWatch watch(server_->server());
  ASSERT_TRUE(watch.StartRecorder());
  ASSERT_TRUE(watch.WaitUntil([](const SinkWatch::Sink& s) { return s.ahead > 1500ms; }));
  ExpectEngineAskedAtOnce(server_->server());
}

// A sink the user suspended is not the program's to wake: it stays suspended with the voice's
// stream on it.
TEST_F(PulseDeviceTest, ASinkTheUserSuspendedStaysSuspended) {
  ASSERT_TRUE(server_->Pactl({"suspend-sink", "speaker", "1"}));
  SinkWatch watch(server_->server());
  PlayingDevice playing(server_->server());
  ASSERT_EQ(playing.device.StartPlayout(), 0);
  EXPECT_EQ(watch.Read().state, PA_SINK_SUSPENDED);
  playing.device.StopPlayout();
}

// A server that takes the connection and never answers: a listening socket whose connections wait
// in the backlog, never accepted. All of it, and the program's own open bound (set to `bound`
// while it lives), goes however the test ends.
struct SilentServer {
  explicit SilentServer(std::chrono::milliseconds bound) {
    PulseAudioDevice::SetOpenTimeoutForTesting(bound);
  }
  ~SilentServer() {
    PulseAudioDevice::SetOpenTimeoutForTesting(0ms);
    if (listener >= 0) close(listener);
    if (!path.empty()) unlink(path.c_str());
    rmdir(dir);
  }
  bool Start() {
    if (!mkdtemp(dir)) return false;
    path = std::string(dir) + "/native";
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    return listener >= 0 &&
           bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
           listen(listener, 8) == 0;
  }
  char dir[32] = "/tmp/orvalen_silent_XXXXXX";
  std::string path;
  int listener = -1;
};

// Each direction gives up after the bound, reports that it cannot open, and can be asked again.
TEST(PulseDeviceSilentServer, StartingGivesUpAfterTheBound) {
  SilentServer server(300ms);
  ASSERT_TRUE(server.Start());

  PulseAudioDevice device("unix:" + server.path, kPilotRole);
  device.SetRecordingDevice("mic");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device.StartPlayout(), -1);
  EXPECT_EQ(device.StartRecording(), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  EXPECT_FALSE(device.Playing());
  EXPECT_FALSE(device.Recording());
  EXPECT_EQ(device.StartPlayout(), -1);
}

// Once another of the program's connections has found the server silent (the window's volume, set
// as a call starts), a voice stream does not sit out its own bound as well: the call's answer
// waits on it.
TEST(PulseDeviceSilentServer, AServerFoundSilentIsNotWaitedOutAgain) {
  constexpr auto kBound = 20s;
  SilentServer server(kBound);
  ASSERT_TRUE(server.Start());
  struct Verdict {
    Verdict() { rtc::NoteSoundServerAnswer(false); }
    ~Verdict() { rtc::NoteSoundServerAnswer(true); }
  } silent;
  PulseAudioDevice device("unix:" + server.path, kPilotRole);
  device.SetRecordingDevice("mic");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device.StartRecording(), -1);
  EXPECT_EQ(device.StartPlayout(), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound / 2);
  EXPECT_FALSE(device.Recording());
  EXPECT_FALSE(device.Playing());
}

TEST(NullDevice, PacedDeviceMovesBlocksOnItsOwnThreads) {
  Recorder r(300);
  AudioDeviceBuffer buffer;
  buffer.RegisterAudioCallback(&r);
  NullAudioDevice device;
  device.AttachBuffer(&buffer);
  ASSERT_EQ(device.StartRecording(), 0);
  auto got = r.Capture(4800);
  EXPECT_GE(got.size(), 4800u);
  EXPECT_EQ(media_test::Rms(got.data(), got.size()), 0.0);
  device.StopRecording();
  EXPECT_FALSE(device.Recording());
}

}  // namespace
