// Processor time of the sound server device's own threads per 10 ms block: a private server (a
// null sink and a null source), the device playing silence into the sink and recording the
// source, for a few seconds of real time. Each thread reads its own processor clock from inside
// the device buffer's callback, so the figure is everything that thread does between two blocks:
// the library's loop, its system calls and waits, and the block's way through the device buffer
// (here to a transport that does nothing). "us_per_block" is that time per block, "core_%" its
// share of one core at 100 blocks a second.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/pulse_server.h"
#include "rtc/media/audio_device.h"

namespace {

using namespace webrtc;

double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The first and the last reading of the calling thread's clock, and the blocks between.
struct ThreadClock {
  void Tick() {
    const double now = ThreadCpuSeconds();
    if (blocks.load() == 0) first = now;
    last = now;
    ++blocks;
  }
  double PerBlock() const { return blocks > 1 ? (last - first) / (blocks - 1) : 0; }
  double first = 0, last = 0;
  std::atomic<int> blocks{0};
};

class IdleTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, uint32_t, uint8_t, uint8_t, uint32_t, uint32_t,
                                  int32_t, uint32_t, bool, uint32_t& new_mic_level) override {
    new_mic_level = 0;
    capture.Tick();
    return 0;
  }
  int ProcessArrayStream(const int16_t*, const int16_t*) override { return 0; }
  int32_t NeedMorePlayData(uint32_t samples, uint8_t, uint8_t, uint32_t, void*,
                           uint32_t& samples_out) override {
    samples_out = samples;  // the buffer holds silence
    playout.Tick();
    return 0;
  }
  ThreadClock capture, playout;
};

void BM_PulseDeviceThreadsPerBlock(benchmark::State& state) {
  platform_test::PulseServer server;
  std::string why;
  if (!server.Start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  IdleTransport transport;
  AudioDeviceBuffer buffer;
  buffer.RegisterAudioCallback(&transport);
  PulseAudioDevice device(server.server(), kPilotRole);
  device.AttachBuffer(&buffer);
  device.SetRecordingDevice("mic");
  device.SetPlayoutDevice("speaker");
  for (auto _ : state) {
    if (device.StartRecording() != 0 || device.StartPlayout() != 0) {
      state.SkipWithError("the device did not open");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(8));  // the server's clock paces the blocks
    state.counters["playout_underruns"] = static_cast<double>(device.playout_underruns());
    state.counters["playout_target_ms"] = device.playout_target_ms();
    state.counters["playout_request_ms"] = device.playout_request_ms();
    device.StopRecording();
    device.StopPlayout();
  }
  buffer.RegisterAudioCallback(nullptr);
  state.counters["capture_blocks"] = transport.capture.blocks.load();
  state.counters["playout_blocks"] = transport.playout.blocks.load();
  state.counters["capture_us_per_block"] = transport.capture.PerBlock() * 1e6;
  state.counters["playout_us_per_block"] = transport.playout.PerBlock() * 1e6;
  state.counters["capture_core_%"] = transport.capture.PerBlock() / 0.010 * 100.0;
  state.counters["playout_core_%"] = transport.playout.PerBlock() / 0.010 * 100.0;
}
BENCHMARK(BM_PulseDeviceThreadsPerBlock)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
