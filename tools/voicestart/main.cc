// voicestart: when a playback stream is first heard on its sink, for measurement runs.
//
//   voicestart [--stream NAME] [--seconds N]
//   voicestart --now         prints the monotonic clock's stamp, for a script's own moments
//
// Connects to the sound server the environment names (PULSE_SERVER, or the user's own), waits for
// a playback stream named NAME (default "voice playout", the program's) to appear, and records
// that stream alone on its sink's monitor in 10 ms fragments from then on, with nothing of its own
// played. A recorder that
// asks for less than the program's stream does would change the sink's timing; one that asks for
// the same changes nothing, and a fragment arrives as the sink mixes it, a sink's latency before
// it is played. Prints, stamped on the machine's monotonic clock as the stamped logs are:
//   stream STAMP     the stream appeared
//   sound STAMP      the first fragment that is not silence arrived
// Exit status 0 when a sound came, 1 when none came within N seconds (default 20) after the
// stream appeared or none appeared in that time, 2 on a usage or connection error.
#include <pulse/pulseaudio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "rtc/base/stampedlog.h"

namespace {

constexpr double kSilentRms = 100;

struct State {
  std::string stream_name = "voice playout";
  pa_context* context = nullptr;
  pa_stream* recorder = nullptr;
  uint32_t stream_index = PA_INVALID_INDEX;
  bool found = false;
  bool heard = false;
  bool failed = false;
};

void OnRead(pa_stream* s, size_t, void* data) {
  auto* st = static_cast<State*>(data);
  const void* bytes = nullptr;
  size_t n = 0;
  while (pa_stream_peek(s, &bytes, &n) == 0 && n > 0) {
    if (bytes && !st->heard) {
      const auto* samples = static_cast<const int16_t*>(bytes);
      const size_t count = n / 2;
      double energy = 0;
      for (size_t i = 0; i < count; ++i) energy += double(samples[i]) * samples[i];
      if (count > 0 && std::sqrt(energy / count) > kSilentRms) {
        st->heard = true;
        std::printf("sound %s\n", rtc::MonotonicStamp().c_str());
        std::fflush(stdout);
      }
    }
    pa_stream_drop(s);
  }
}

void Record(State* st, uint32_t sink) {
  pa_operation* op = pa_context_get_sink_info_by_index(
      st->context, sink,
      [](pa_context* c, const pa_sink_info* info, int, void* data) {
        auto* st = static_cast<State*>(data);
        if (!info || st->recorder) return;
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
        st->recorder = pa_stream_new(c, "voicestart recorder", &spec, nullptr);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = 960;  // 10 ms
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        pa_stream_set_read_callback(st->recorder, &OnRead, st);
        // That stream alone, not the program's other sounds on the sink.
        pa_stream_set_monitor_stream(st->recorder, st->stream_index);
        if (pa_stream_connect_record(st->recorder, info->monitor_source_name, &attr,
                                     PA_STREAM_ADJUST_LATENCY) < 0) {
          st->failed = true;
        }
      },
      st);
  if (op) pa_operation_unref(op);
}

void OnSinkInput(pa_context*, const pa_sink_input_info* info, int, void* data) {
  auto* st = static_cast<State*>(data);
  if (!info || st->found || !info->name || st->stream_name != info->name) return;
  st->found = true;
  st->stream_index = info->index;
  std::printf("stream %s\n", rtc::MonotonicStamp().c_str());
  std::fflush(stdout);
  Record(st, info->sink);
}

void OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* data) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
  if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW) return;
  pa_operation* op = pa_context_get_sink_input_info(c, index, &OnSinkInput, data);
  if (op) pa_operation_unref(op);
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  State st;
  double seconds = 20;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--now")) {
      std::printf("%s\n", rtc::MonotonicStamp().c_str());
      return 0;
    }
    if (!std::strcmp(argv[i], "--stream") && i + 1 < argc) {
      st.stream_name = argv[++i];
    } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: voicestart [--stream NAME] [--seconds N]\n");
      return 2;
    }
  }
  pa_mainloop* loop = pa_mainloop_new();
  st.context = pa_context_new(pa_mainloop_get_api(loop), "voicestart");
  if (pa_context_connect(st.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 2;
  const double start = Now();
  bool subscribed = false;
  double end = start + seconds;
  while (Now() < end && !st.heard && !st.failed) {
    const pa_context_state_t state = pa_context_get_state(st.context);
    if (!PA_CONTEXT_IS_GOOD(state)) {
      std::fprintf(stderr, "voicestart: %s\n", pa_strerror(pa_context_errno(st.context)));
      return 2;
    }
    if (state == PA_CONTEXT_READY && !subscribed) {
      subscribed = true;
      pa_context_set_subscribe_callback(st.context, &OnEvent, &st);
      pa_operation* op = pa_context_subscribe(st.context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
      if (op) pa_operation_unref(op);
      // A stream already there counts too.
      op = pa_context_get_sink_input_info_list(st.context, &OnSinkInput, &st);
      if (op) pa_operation_unref(op);
    }
    const bool found = st.found;
    pa_mainloop_prepare(loop, 100 * 1000);
    pa_mainloop_poll(loop);
    pa_mainloop_dispatch(loop);
    if (!found && st.found) end = Now() + seconds;
  }
  if (st.failed) std::fprintf(stderr, "voicestart: cannot record the sink's monitor\n");
  pa_context_disconnect(st.context);
  pa_context_unref(st.context);
  pa_mainloop_free(loop);
  return st.heard ? 0 : 1;
}
