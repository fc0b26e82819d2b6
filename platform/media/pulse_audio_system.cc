#include "platform/media/pulse_audio_system.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "rtc/base/logging.h"
#include "rtc/media/pulse_wait.h"

namespace platform {

namespace {

// No answer within this time counts as a failure, so that a stuck server never freezes the
// window that asked.
constexpr pa_usec_t kOperationTimeoutUsec = 2 * PA_USEC_PER_SEC;

}  // namespace

struct PulseAudioSystem::Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  bool ready = false;
  // How the last call went; kGone once the connection broke.
  std::atomic<AudioServerState> state{AudioServerState::kAnswering};
  // Told once the connection broke; under the loop's lock.
  std::function<void()> lost;

  ~Connection() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
      // Our own disconnect is no loss to report.
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  // On the loop's thread, with its lock held.
  static void OnState(pa_context* context, void* userdata) {
    auto* c = static_cast<Connection*>(userdata);
    const pa_context_state_t s = pa_context_get_state(context);
    if (c->ready && (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED)) {
      if (c->state.exchange(AudioServerState::kGone) != AudioServerState::kGone && c->lost) {
        c->lost();
      }
    }
    pa_threaded_mainloop_signal(c->loop, 0);
  }

  // Runs one server operation and waits for it to end, at most kOperationTimeoutUsec. `start`
  // returns the operation (nullptr when it could not be issued). Call without the loop's lock.
  bool Run(const std::function<pa_operation*()>& start) {
    if (!ready) {
      state = AudioServerState::kGone;
      return false;
    }
    pa_threaded_mainloop_lock(loop);
    bool ok = false;
    if (pa_context_get_state(context) == PA_CONTEXT_READY) {
      // A server that does not answer is logged once for all the calls that wait it out.
      const rtc::PulseWaitResult result =
          rtc::PulseFinishOperation(loop, context, start(), kOperationTimeoutUsec);
      ok = result.done;
      if (ok) {
        state = AudioServerState::kAnswering;
      } else if (result.timed_out) {
        state = AudioServerState::kSilent;
      }
    }
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) state = AudioServerState::kGone;
    pa_threaded_mainloop_unlock(loop);
    return ok;
  }

  // A connection to `server` (empty: the user's own), waited for at most `timeout_ms`.
  static std::shared_ptr<Connection> Open(const std::string& server, int timeout_ms) {
    auto connection = std::make_shared<Connection>();
    Connection& c = *connection;
    c.loop = pa_threaded_mainloop_new();
    if (!c.loop) return connection;
    c.context = pa_context_new(pa_threaded_mainloop_get_api(c.loop), "Orvalen");
    if (!c.context) return connection;
    pa_context_set_state_callback(c.context, Connection::OnState, &c);
    if (pa_context_connect(c.context, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      RTC_LOG(LS_WARNING) << "PulseAudio connection failed: "
                          << pa_strerror(pa_context_errno(c.context));
      return connection;
    }
    if (pa_threaded_mainloop_start(c.loop) < 0) return connection;

    pa_threaded_mainloop_lock(c.loop);
    c.ready =
        rtc::PulseWaitUntil(c.loop, c.context,
                            static_cast<pa_usec_t>(std::max(timeout_ms, 0)) * 1000,
                            [&c] { return pa_context_get_state(c.context) == PA_CONTEXT_READY; })
            .done;
    if (!c.ready) {
      RTC_LOG(LS_WARNING) << "PulseAudio is not available: "
                          << pa_strerror(pa_context_errno(c.context));
    }
    pa_threaded_mainloop_unlock(c.loop);
    return connection;
  }
};

namespace {

using Connection = PulseAudioSystem::Connection;

// What the server says about one sink or source.
struct DeviceInfo {
  bool found = false;
  bool muted = false;
  pa_cvolume volume{};
  int alsa_card = -1;  // the ALSA card the device is on, -1 when it is on none
};

template <typename Info>
void TakeInfo(const Info* info, int eol, DeviceInfo* out, pa_threaded_mainloop* loop) {
  if (eol == 0 && info) {
    out->found = true;
    out->muted = info->mute != 0;
    out->volume = info->volume;
    const char* card = info->proplist ? pa_proplist_gets(info->proplist, "alsa.card") : nullptr;
    if (card) {
      char* end = nullptr;
      const long n = std::strtol(card, &end, 10);
      if (end != card && *end == '\0' && n >= 0 && n < 1000) out->alsa_card = static_cast<int>(n);
    }
  }
  pa_threaded_mainloop_signal(loop, 0);
}

struct InfoRequest {
  DeviceInfo* out;
  pa_threaded_mainloop* loop;
};

struct SuccessRequest {
  bool success = false;
  pa_threaded_mainloop* loop;
};

void OnSuccess(pa_context*, int success, void* userdata) {
  auto* request = static_cast<SuccessRequest*>(userdata);
  request->success = success != 0;
  pa_threaded_mainloop_signal(request->loop, 0);
}

class PulseEndpointVolume : public AudioEndpointVolume {
 public:
  PulseEndpointVolume(std::shared_ptr<Connection> connection, AudioFlow flow, std::string name)
      : connection_(std::move(connection)), flow_(flow), name_(std::move(name)) {}

  bool Query(DeviceInfo* info) {
    InfoRequest request{info, connection_->loop};
    bool ok = connection_->Run([&]() -> pa_operation* {
      if (flow_ == AudioFlow::kRender) {
        return pa_context_get_sink_info_by_name(
            connection_->context, name_.c_str(),
            [](pa_context*, const pa_sink_info* i, int eol, void* userdata) {
              auto* r = static_cast<InfoRequest*>(userdata);
              TakeInfo(i, eol, r->out, r->loop);
            },
            &request);
      }
      return pa_context_get_source_info_by_name(
          connection_->context, name_.c_str(),
          [](pa_context*, const pa_source_info* i, int eol, void* userdata) {
            auto* r = static_cast<InfoRequest*>(userdata);
            TakeInfo(i, eol, r->out, r->loop);
          },
          &request);
    });
    return ok && info->found;
  }

  bool GetMute(bool* muted) override {
    DeviceInfo info;
    if (!Query(&info)) return false;
    *muted = info.muted;
    return true;
  }

  bool SetMute(bool muted) override {
    SuccessRequest request{false, connection_->loop};
    bool ok = connection_->Run([&]() -> pa_operation* {
      if (flow_ == AudioFlow::kRender) {
        return pa_context_set_sink_mute_by_name(connection_->context, name_.c_str(), muted,
                                                OnSuccess, &request);
      }
      return pa_context_set_source_mute_by_name(connection_->context, name_.c_str(), muted,
                                                OnSuccess, &request);
    });
    return ok && request.success;
  }

  // The loudest channel is the device's master level, as desktop volume sliders show it. A level
  // raised above the normal full level elsewhere reads as full: callers count in 0..100 percent.
  bool GetMasterVolumeLevelScalar(float* level) override {
    DeviceInfo info;
    if (!Query(&info)) return false;
    const float read =
        static_cast<float>(pa_cvolume_max(&info.volume)) / static_cast<float>(PA_VOLUME_NORM);
    *level = std::min(read, 1.0f);
    return true;
  }

  // Every channel takes the level; the channel count is the device's own.
  bool SetMasterVolumeLevelScalar(float level) override {
    if (!std::isfinite(level)) return false;
    DeviceInfo info;
    if (!Query(&info) || info.volume.channels == 0) return false;
    const float clamped = std::clamp(level, 0.0f, 1.0f);
    const auto value = static_cast<pa_volume_t>(
        std::lround(static_cast<double>(clamped) * static_cast<double>(PA_VOLUME_NORM)));
    pa_cvolume volume;
    pa_cvolume_set(&volume, info.volume.channels, value);
    SuccessRequest request{false, connection_->loop};
    bool ok = connection_->Run([&]() -> pa_operation* {
      if (flow_ == AudioFlow::kRender) {
        return pa_context_set_sink_volume_by_name(connection_->context, name_.c_str(), &volume,
                                                  OnSuccess, &request);
      }
      return pa_context_set_source_volume_by_name(connection_->context, name_.c_str(), &volume,
                                                  OnSuccess, &request);
    });
    return ok && request.success;
  }

 private:
  std::shared_ptr<Connection> connection_;
  AudioFlow flow_;
  std::string name_;
};

class PulseDevice : public AudioDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> connection, AudioFlow flow, std::string name,
              PulseAudioSystem::MixerOpener open_mixer)
      : connection_(std::move(connection)),
        flow_(flow),
        name_(std::move(name)),
        open_mixer_(std::move(open_mixer)) {}

  std::unique_ptr<AudioEndpointVolume> ActivateEndpointVolume() override {
    auto volume = std::make_unique<PulseEndpointVolume>(connection_, flow_, name_);
    DeviceInfo info;
    if (!volume->Query(&info)) return nullptr;
    return volume;
  }
  // A sink or source is one node to PulseAudio; its path is that of the card it is on.
  bool ActivateTopology() override { return connection_->ready; }

  // A microphone's controls are the switches of its ALSA card. A speaker's path offers none:
  // its card's gain switch, where there is one, is the microphone's on the same card.
  bool FindPathControls(AudioPathControls* found) override {
    if (!connection_->ready) return false;
    if (flow_ != AudioFlow::kCapture) return true;
    PulseEndpointVolume volume(connection_, flow_, name_);
    DeviceInfo info;
    if (!volume.Query(&info)) return false;
    if (info.alsa_card < 0) {
      RTC_LOG(LS_INFO) << "microphone " << name_
                       << " is on no ALSA card: no gain control, loudness or boost switches";
      return true;
    }
    std::shared_ptr<CardMixer> mixer = open_mixer_(info.alsa_card);
    if (!mixer) return false;
    FindCaptureMixerControls(mixer, found);
    return true;
  }

 private:
  std::shared_ptr<Connection> connection_;
  AudioFlow flow_;
  std::string name_;
  PulseAudioSystem::MixerOpener open_mixer_;
};

}  // namespace

PulseAudioSystem::PulseAudioSystem(const std::string& server, int connect_timeout_ms,
                                   MixerOpener open_mixer)
    : server_(server),
      connect_timeout_ms_(connect_timeout_ms),
      connection_(Connection::Open(server, connect_timeout_ms)),
      open_mixer_(std::move(open_mixer)) {
  if (!open_mixer_) open_mixer_ = &OpenAlsaCardMixer;
}

PulseAudioSystem::~PulseAudioSystem() = default;

bool PulseAudioSystem::IsAvailable() { return connection_->ready; }

AudioServerState PulseAudioSystem::LastState() { return connection_->state.load(); }

void PulseAudioSystem::SetConnectionLost(std::function<void()> lost) {
  lost_ = std::move(lost);
  Connection& c = *connection_;
  if (!c.loop) return;
  pa_threaded_mainloop_lock(c.loop);
  c.lost = lost_;
  pa_threaded_mainloop_unlock(c.loop);
}

bool PulseAudioSystem::Reconnect() {
  std::shared_ptr<Connection> fresh = Connection::Open(server_, connect_timeout_ms_);
  if (!fresh->ready) return false;
  pa_threaded_mainloop_lock(fresh->loop);
  fresh->lost = lost_;
  // A server that went away again before this line is told of here.
  const bool broke = !PA_CONTEXT_IS_GOOD(pa_context_get_state(fresh->context));
  pa_threaded_mainloop_unlock(fresh->loop);
  if (broke) return false;
  // The broken connection is told nothing more (its loop may still run for a device's call).
  if (connection_->loop) {
    pa_threaded_mainloop_lock(connection_->loop);
    connection_->lost = nullptr;
    pa_threaded_mainloop_unlock(connection_->loop);
  }
  connection_ = std::move(fresh);
  return true;
}

std::unique_ptr<AudioDevice> PulseAudioSystem::GetDefaultDevice(AudioFlow flow) {
  struct ServerRequest {
    std::string name;
    AudioFlow flow;
    pa_threaded_mainloop* loop;
  } request{std::string(), flow, connection_->loop};
  bool ok = connection_->Run([&]() -> pa_operation* {
    return pa_context_get_server_info(
        connection_->context,
        [](pa_context*, const pa_server_info* info, void* userdata) {
          auto* r = static_cast<ServerRequest*>(userdata);
          const char* name = nullptr;
          if (info) name = r->flow == AudioFlow::kRender ? info->default_sink_name
                                                         : info->default_source_name;
          if (name) r->name = name;
          pa_threaded_mainloop_signal(r->loop, 0);
        },
        &request);
  });
  if (!ok || request.name.empty()) return nullptr;
  return std::make_unique<PulseDevice>(connection_, flow, request.name, open_mixer_);
}

}  // namespace platform
