// Waiting for the sound server's answer on a threaded main loop, for the clients of the server that
// run on the library's own threaded loop: the robot's array capture and the desktop's volume and
// mute controls (the voice device's streams run on loops of their own, PulseLoop); and a
// connection on a threaded loop of its own. Header-only, so that its users link the sound server's
// library themselves and nothing else.
#pragma once

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <atomic>
#include <string>
#include <utility>

#include "rtc/base/logging.h"

namespace rtc {
inline namespace lite {

struct PulseWaitResult {
  bool done = false;       // what was waited for happened
  bool timed_out = false;  // the server did not answer in time (and it did not happen)
};

// Whether the sound server answers, as the program's connections to it find: the first wait that
// runs out says so in one line for all of them (a server that stopped answering makes every
// volume, sound and voice stream wait out its bound, each of which would say it again), and the
// next answer says that it is back.
inline std::atomic<bool>& SoundServerSilence() {
  static std::atomic<bool> silent{false};
  return silent;
}
inline void NoteSoundServerAnswer(bool answered) {
  std::atomic<bool>& silent = SoundServerSilence();
  if (!answered) {
    if (!silent.exchange(true)) RTC_LOG(LS_WARNING) << "No sound: the sound server does not answer";
  } else if (silent.exchange(false)) {
    RTC_LOG(LS_INFO) << "The sound server answers again";
  }
}

// A context's last error as text (null: none made); a wait that ran out leaves no error of the
// library's, and says so.
inline const char* PulseErrorText(pa_context* context) {
  const int code = context ? pa_context_errno(context) : PA_ERR_UNKNOWN;
  return code == PA_OK ? "the sound server did not answer" : pa_strerror(code);
}

// True when the last wait for the sound server ran out and nothing has answered since.
inline bool SoundServerSilent() { return SoundServerSilence().load(); }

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
  if (result.done || result.timed_out) NoteSoundServerAnswer(result.done);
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

// A context on a threaded main loop of its own. Every call into the server is made under the
// loop's lock; callbacks run on the loop's thread with the lock held. A server that does not
// answer is waited for `answer_timeout` at a time.
class PulseConnection {
 public:
  explicit PulseConnection(pa_usec_t answer_timeout) : answer_timeout_(answer_timeout) {}
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;
  ~PulseConnection() {
    Stop();
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  // Connects to `server` (empty: the default one), the loop's thread named `thread_name` (null:
  // the library's name); true once the context is ready.
  bool Connect(const std::string& server = std::string(), const char* thread_name = nullptr) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    if (thread_name) pa_threaded_mainloop_set_name(loop_, thread_name);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvalen");
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseConnection::OnContextState, this);
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return false;
    }
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    Lock lock(loop_);
    return WaitUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }) &&
           pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  // Ends the loop's thread, after a callback under way; nothing runs on it afterwards.
  void Stop() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
  }

  // Waits (with the lock held) until `done` holds, the context fails, or a server that does not
  // answer has had its time; true when `done` held.
  template <typename Done>
  bool WaitUntil(Done done) {
    return PulseWaitUntil(loop_, context_, answer_timeout_, done).done;
  }

  // Waits (with the lock held) for an operation to finish; false when it could not start.
  bool Finish(pa_operation* operation) {
    return PulseFinishOperation(loop_, context_, operation, answer_timeout_).done;
  }

  void Signal() { pa_threaded_mainloop_signal(loop_, 0); }

  pa_threaded_mainloop* loop() { return loop_; }
  pa_context* context() { return context_; }
  // The context's last error, as text.
  const char* error() { return PulseErrorText(context_); }

  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

 private:
  static void OnContextState(pa_context*, void* data) { static_cast<PulseConnection*>(data)->Signal(); }

  const pa_usec_t answer_timeout_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace lite
}  // namespace rtc
