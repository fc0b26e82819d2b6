// Waiting for the sound server's answer on a threaded main loop, for every client of the server
// in the program: the audio device's array capture and the desktop's volume and mute controls.
// Header-only, so that its users link the sound server's library themselves and nothing else.
#pragma once

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace rtc {
inline namespace lite {

struct PulseWaitResult {
  bool done = false;       // what was waited for happened
  bool timed_out = false;  // the server did not answer in time (and it did not happen)
};

// With the loop's lock held: waits until `done()` holds, the context fails, or a server that does
// not answer has had `timeout`. Whatever changes what `done` reads must signal the loop.
template <typename Done>
PulseWaitResult PulseWaitUntil(pa_threaded_mainloop* loop, pa_context* context, pa_usec_t timeout,
                               Done done) {
  bool timed_out = false;
  struct Timeout {
    pa_threaded_mainloop* loop;
    bool* flag;
  } waiting{loop, &timed_out};
  pa_time_event* timer = pa_context_rttime_new(
      context, pa_rtclock_now() + timeout,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* t = static_cast<Timeout*>(data);
        *t->flag = true;
        pa_threaded_mainloop_signal(t->loop, 0);
      },
      &waiting);
  PulseWaitResult result;
  for (;;) {
    if (done()) {
      result.done = true;
      break;
    }
    if (timed_out || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) break;
    pa_threaded_mainloop_wait(loop);
  }
  if (timer) pa_threaded_mainloop_get_api(loop)->time_free(timer);
  result.timed_out = timed_out && !result.done;
  return result;
}

// With the loop's lock held: waits as above for `operation` to finish, cancels it when it did not
// finish well, and lets go of it. `done` is true when it finished well; a null operation (one
// that could not be issued) gives false at once.
inline PulseWaitResult PulseFinishOperation(pa_threaded_mainloop* loop, pa_context* context,
                                            pa_operation* operation, pa_usec_t timeout) {
  if (!operation) return {};
  pa_operation_set_state_callback(
      operation,
      [](pa_operation*, void* data) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0);
      },
      loop);
  PulseWaitResult result = PulseWaitUntil(loop, context, timeout, [operation] {
    return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
  });
  result.done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  if (!result.done) pa_operation_cancel(operation);
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  pa_operation_unref(operation);
  return result;
}

}  // namespace lite
}  // namespace rtc
