/*
 * Parses an offer's fmtp parameters into OpusSettings and wraps libopus encoder and decoder state
 * for 48 kHz mono voice. Each Create builds the libopus state, and for the encoder applies the
 * settings, then hands the state to a wrapper whose destructor frees it. The decoder checks every
 * payload with PacketSamples before libopus sees it. DecodeFec falls back to Conceal, which uses
 * libopus loss concealment, so each decode call returns a sample count or -1.
 */
#include "rtc/media/opus_codec.h"

#include <opus/opus.h>

#include <charconv>
#include <string_view>

#include "rtc/base/logging.h"

namespace webrtc {
inline namespace lite {

namespace {

// Strips spaces and tabs from both ends and a carriage return from the end, so " useinbandfec =
// 1\r" reads like "useinbandfec=1".
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool ParseInt(std::string_view s, int* out) {
  int v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects trailing text and overflow. For "32000kbps" parsing stops at 'k', short of the end, so
  // the result is false; an empty string fails with invalid_argument.
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  *out = v;
  return true;
}

}  // namespace

OpusSettings ParseOpusFmtp(const std::string& fmtp) {
  OpusSettings settings;
  std::string_view rest(fmtp);
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view item = Trim(rest.substr(0, semi));
    // With no ';' left, the item just taken was the last one. A trailing ';' leaves an empty rest,
    // which also ends the loop.
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    size_t eq = item.find('=');
    // Items without '=', such as a bare flag, are skipped.
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(item.substr(0, eq));
    int value = 0;
    if (!ParseInt(Trim(item.substr(eq + 1)), &value)) continue;
    // A repeated key is applied each time, so its last valid value wins.
    if (key == "useinbandfec" && (value == 0 || value == 1)) {
      settings.inband_fec = value == 1;
    } else if (key == "usedtx" && (value == 0 || value == 1)) {
      settings.dtx = value == 1;
    } else if (key == "maxaveragebitrate" && value >= 6000 && value <= 510000) {
      settings.bitrate_bps = value;
    }
  }
  return settings;
}

std::unique_ptr<OpusAudioEncoder> OpusAudioEncoder::Create(const OpusSettings& settings) {
  int error = OPUS_OK;
  ::OpusEncoder* enc = opus_encoder_create(kVoiceSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
  if (!enc || error != OPUS_OK) {
    RTC_LOG(LS_ERROR) << "opus_encoder_create failed: " << error;
    if (enc) opus_encoder_destroy(enc);
    return nullptr;
  }
  // Wrapped before the ctl calls so that the failure return below frees the libopus state through
  // the destructor.
  std::unique_ptr<OpusAudioEncoder> encoder(new OpusAudioEncoder(enc));
  // A refusal of any one setting makes Create fail.
  if (opus_encoder_ctl(enc, OPUS_SET_BITRATE(settings.bitrate_bps)) != OPUS_OK ||
      opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(settings.inband_fec ? 1 : 0)) != OPUS_OK ||
      opus_encoder_ctl(enc, OPUS_SET_DTX(settings.dtx ? 1 : 0)) != OPUS_OK ||
      opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) != OPUS_OK ||
      opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(settings.complexity)) != OPUS_OK ||
      opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(settings.packet_loss_percent)) != OPUS_OK) {
    RTC_LOG(LS_ERROR) << "Opus encoder refused its settings";
    return nullptr;
  }
  return encoder;
}

OpusAudioEncoder::~OpusAudioEncoder() { opus_encoder_destroy(encoder_); }

std::vector<uint8_t> OpusAudioEncoder::Encode(const int16_t* frame) {
  // 1275 bytes is the largest Opus frame payload, so one 20 ms frame always fits. The vector is
  // shrunk to the written length afterwards.
  std::vector<uint8_t> packet(1275);
  // `frame` must hold kOpusFrameSamples (960) samples, because libopus reads exactly that many.
  int n = opus_encode(encoder_, frame, kOpusFrameSamples, packet.data(),
                      static_cast<opus_int32>(packet.size()));
  if (n < 0) {
    RTC_LOG(LS_ERROR) << "opus_encode failed: " << n;
    return {};
  }
  packet.resize(static_cast<size_t>(n));
  return packet;
}

void OpusAudioEncoder::SetPacketLossPercent(int percent) {
  // Clamped to 0..100, the range of a percentage; 130 becomes 100 and -5 becomes 0.
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(percent));
}

std::unique_ptr<OpusAudioDecoder> OpusAudioDecoder::Create() {
  int error = OPUS_OK;
  ::OpusDecoder* dec = opus_decoder_create(kVoiceSampleRate, 1, &error);
  if (!dec || error != OPUS_OK) {
    RTC_LOG(LS_ERROR) << "opus_decoder_create failed: " << error;
    if (dec) opus_decoder_destroy(dec);
    return nullptr;
  }
  return std::unique_ptr<OpusAudioDecoder>(new OpusAudioDecoder(dec));
}

OpusAudioDecoder::~OpusAudioDecoder() { opus_decoder_destroy(decoder_); }

int OpusAudioDecoder::PacketSamples(const uint8_t* payload, size_t len) const {
  // Payloads over 1275 bytes are rejected before libopus parses them.
  if (!payload || len == 0 || len > 1275) return -1;
  int n = opus_packet_get_nb_samples(payload, static_cast<opus_int32>(len), kVoiceSampleRate);
  // Error codes, zero, and counts above 120 ms all become -1.
  return n > 0 && n <= kOpusMaxFrameSamples ? n : -1;
}

int OpusAudioDecoder::Decode(const uint8_t* payload, size_t len, int16_t* pcm) {
  // Checked first so that an unreadable packet never reaches the decoder state. `pcm` needs room
  // for kOpusMaxFrameSamples, the cap passed to libopus.
  if (PacketSamples(payload, len) < 0) return -1;
  int n = opus_decode(decoder_, payload, static_cast<opus_int32>(len), pcm, kOpusMaxFrameSamples, 0);
  return n < 0 ? -1 : n;
}

int OpusAudioDecoder::DecodeFec(const uint8_t* payload, size_t len, int samples, int16_t* pcm) {
  if (PacketSamples(payload, len) < 0 || samples <= 0 || samples > kOpusMaxFrameSamples ||
      samples % 120 != 0) {
    return Conceal(samples, pcm);
  }
  // The last argument, 1, decodes the redundant copy of the previous frame carried in this packet,
  // giving exactly `samples` samples.
  int n = opus_decode(decoder_, payload, static_cast<opus_int32>(len), pcm, samples, 1);
  return n < 0 ? Conceal(samples, pcm) : n;
}

int OpusAudioDecoder::Conceal(int samples, int16_t* pcm) {
  if (samples <= 0 || samples > kOpusMaxFrameSamples || samples % 120 != 0) return -1;
  // A null payload makes libopus extrapolate `samples` samples from its state.
  int n = opus_decode(decoder_, nullptr, 0, pcm, samples, 0);
  return n < 0 ? -1 : n;
}

}  // namespace lite
}  // namespace webrtc
