#include "platform/media/pulse_audio_system.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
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

  ~Connection() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  static void OnSignal(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<Connection*>(userdata)->loop, 0);
  }

  // Runs one server operation and waits for it to end, at most kOperationTimeoutUsec. `start`
  // returns the operation (nullptr when it could not be issued). Call without the loop's lock.
  bool Run(const std::function<pa_operation*()>& start) {
    if (!ready) return false;
    pa_threaded_mainloop_lock(loop);
    bool ok = false;
    if (pa_context_get_state(context) == PA_CONTEXT_READY) {
      // A server that does not answer is logged once for all the calls that wait it out.
      ok = rtc::PulseFinishOperation(loop, context, start(), kOperationTimeoutUsec).done;
    }
    pa_threaded_mainloop_unlock(loop);
    return ok;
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
    : connection_(std::make_shared<Connection>()), open_mixer_(std::move(open_mixer)) {
  if (!open_mixer_) open_mixer_ = &OpenAlsaCardMixer;
  Connection& c = *connection_;
  c.loop = pa_threaded_mainloop_new();
  if (!c.loop) return;
  c.context = pa_context_new(pa_threaded_mainloop_get_api(c.loop), "Orvalen");
  if (!c.context) return;
  pa_context_set_state_callback(c.context, Connection::OnSignal, &c);
  if (pa_context_connect(c.context, server.empty() ? nullptr : server.c_str(),
                         PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    RTC_LOG(LS_WARNING) << "PulseAudio connection failed: "
                        << pa_strerror(pa_context_errno(c.context));
    return;
  }
  if (pa_threaded_mainloop_start(c.loop) < 0) return;

  pa_threaded_mainloop_lock(c.loop);
  c.ready = rtc::PulseWaitUntil(c.loop, c.context,
                                static_cast<pa_usec_t>(std::max(connect_timeout_ms, 0)) * 1000,
                                [&c] { return pa_context_get_state(c.context) == PA_CONTEXT_READY; })
                .done;
  if (!c.ready) {
    RTC_LOG(LS_WARNING) << "PulseAudio is not available: "
                        << pa_strerror(pa_context_errno(c.context));
  }
  pa_threaded_mainloop_unlock(c.loop);
}

PulseAudioSystem::~PulseAudioSystem() = default;

bool PulseAudioSystem::IsAvailable() { return connection_->ready; }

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
