#include "platform/media/mp3_sound_devices.h"

#include <mpg123.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "rtc/base/logging.h"

namespace platform {

namespace {

// Short server-side buffering, so that a sound ends soon after its last write.
constexpr uint32_t kPlaybackBufferMs = 100;

}  // namespace

struct Mp3SoundDevices::Device {
  bool waveform = false;
  mpg123_handle* decoder = nullptr;
  SoundFormat format;
  // The playing output, set before `player` starts and reset after it ended, so that Halt may
  // interrupt it while the thread writes.
  std::unique_ptr<SoundOutput> output;
  std::thread player;
  std::atomic<bool> stop{false};

  ~Device() {
    Halt();
    if (decoder) mpg123_delete(decoder);
  }

  // Ends a play under way. The output's wait is interrupted rather than sat out, so the join
  // waits only for the thread to notice; the server drops what it still holds with the output.
  void Halt() {
    stop = true;
    if (output) output->Interrupt();
    if (player.joinable()) player.join();
    output.reset();
    stop = false;
  }
};

Mp3SoundDevices::Mp3SoundDevices(const std::string& server)
    : Mp3SoundDevices([server](const SoundFormat& format, std::string* why) {
        return OpenPulseSoundOutput(server, format, kPlaybackBufferMs, why);
      }) {}

Mp3SoundDevices::Mp3SoundDevices(SoundOutputOpener open_output)
    : open_output_(std::move(open_output)) {}

Mp3SoundDevices::~Mp3SoundDevices() {
  std::map<uint32_t, std::shared_ptr<Device>> devices;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices.swap(devices_);
  }
  devices.clear();  // stops every playback thread
}

uint32_t Mp3SoundDevices::OpenWaveform(uint32_t* device) {
  auto entry = std::make_shared<Device>();
  entry->waveform = true;
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t id = next_id_++;
  devices_[id] = std::move(entry);
  *device = id;
  return 0;
}

uint32_t Mp3SoundDevices::OpenFile(const std::string& path, uint32_t* device) {
  FILE* probe = std::fopen(path.c_str(), "rb");
  if (!probe) return kSoundErrorFileNotFound;
  std::fclose(probe);

  int err = MPG123_OK;
  mpg123_handle* decoder = mpg123_new(nullptr, &err);
  if (!decoder) return kSoundErrorCannotLoadDriver;
  auto entry = std::make_shared<Device>();
  entry->decoder = decoder;  // freed by the entry from here on
  mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Signed 16-bit samples whatever the file's rate and channels, the one format we hand on.
  mpg123_format_none(decoder);
  const long* rates = nullptr;
  size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (size_t i = 0; i < rate_count; ++i) {
    mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  int encoding = 0;
  if (mpg123_open(decoder, path.c_str()) != MPG123_OK ||
      mpg123_getformat(decoder, &entry->format.rate, &entry->format.channels, &encoding) !=
          MPG123_OK ||
      encoding != MPG123_ENC_SIGNED_16 || entry->format.rate <= 0 || entry->format.channels <= 0) {
    return kSoundErrorInvalidFile;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t id = next_id_++;
  devices_[id] = std::move(entry);
  *device = id;
  return 0;
}

uint32_t Mp3SoundDevices::Play(uint32_t device, Completion done) {
  std::shared_ptr<Device> entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(device);
    if (it == devices_.end()) return kSoundErrorInvalidDevice;
    entry = it->second;
  }
  if (entry->waveform) return 0;  // the output itself has nothing to play
  entry->Halt();
  mpg123_seek(entry->decoder, 0, SEEK_SET);

  std::string why;
  entry->output = open_output_(entry->format, &why);
  if (!entry->output) {
    RTC_LOG(LS_WARNING) << "No sound output: " << why;
    return kSoundErrorCannotLoadDriver;
  }
  Device* raw = entry.get();
  raw->player = std::thread([raw, device, done = std::move(done)]() {
    std::vector<unsigned char> buffer(16384);
    bool ended = false;
    while (!raw->stop) {
      size_t got = 0;
      int result = mpg123_read(raw->decoder, buffer.data(), buffer.size(), &got);
      if (got > 0 && !raw->output->Write(buffer.data(), got)) break;
      if (result == MPG123_DONE) {
        ended = true;
        break;
      }
      if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    }
    // Halt joins this thread before it returns, so no report comes after Close.
    if (ended && raw->output->Drain() && !raw->stop && done) done(device);
  });
  return 0;
}

uint32_t Mp3SoundDevices::Close(uint32_t device) {
  std::shared_ptr<Device> entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(device);
    if (it == devices_.end()) return kSoundErrorInvalidDevice;
    entry = std::move(it->second);
    devices_.erase(it);
  }
  entry.reset();  // stops its playback, outside the lock; returns without the server
  return 0;
}

std::string Mp3SoundDevices::ErrorText(uint32_t code) {
  switch (code) {
    case kSoundErrorInvalidDevice:
      return "The device id is not known.";
    case kSoundErrorCannotLoadDriver:
      return "There is no sound output to play on.";
    case kSoundErrorFileNotFound:
      return "The sound file was not found.";
    case kSoundErrorInvalidFile:
      return "The file is not a sound file that can be played.";
    default:
      return std::string();
  }
}

size_t Mp3SoundDevices::OpenCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_.size();
}

}  // namespace platform
