// CPU of the voice chains per 10 ms block, the budget being a share of one core: the send chain
// (processing with the echo canceller, noise suppression and gain; Opus every second block; RTP;
// SRTP) and the receive chain (SRTP, RTP, jitter buffer, Opus decoding, mixing, the echo
// canceller's far end). "core_%" is the time per block over the block's 10 ms.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "rtc/media/voice_engine.h"
#include "rtc/media/voice_streams.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "rtc/pc/srtp/srtpsession.h"

namespace {

using namespace webrtc;

std::vector<uint8_t> Key() {
  std::vector<uint8_t> key(rtc::SrtpSession::kKeyLength);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 11 + 3);
  return key;
}

// Speech-like input: a buzz with a wandering pitch.
class Talker {
 public:
  void Fill(int16_t* out) {
    for (int i = 0; i < kVoiceBlockSamples; ++i, ++n_) {
      double t = n_ / 48000.0;
      phase_ += 2 * M_PI * (130 + 30 * std::sin(2 * M_PI * 0.5 * t)) / 48000.0;
      double v = 0;
      for (int h = 1; h <= 6; ++h) v += std::sin(h * phase_) / h;
      out[i] = static_cast<int16_t>(v * 5000 * (0.6 + 0.4 * std::sin(2 * M_PI * 2 * t)));
    }
  }

 private:
  int64_t n_ = 0;
  double phase_ = 0;
};

// Protects what the send stream gives it, as the peer connection's transport does.
class ProtectingTransport : public VoiceTransport {
 public:
  ProtectingTransport() { srtp_.SetKey(Key()); }
  bool SendRtp(std::vector<uint8_t> packet) override {
    if (!srtp_.ProtectRtp(&packet)) return false;
    last = std::move(packet);
    ++sent;
    return true;
  }
  bool SendRtcp(std::vector<uint8_t>) override { return true; }
  rtc::SrtpSession srtp_{rtc::SrtpSession::Direction::kOutbound};
  std::vector<uint8_t> last;
  int sent = 0;
};

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Share of one core that one block every 10 ms takes, from the CPU time the loop used.
void SetCorePercent(benchmark::State& state, double cpu_start) {
  double per_block = (CpuSeconds() - cpu_start) / std::max<double>(1, state.iterations());
  state.counters["core_%"] = per_block / 0.010 * 100.0;
}

void BM_SendChainPer10ms(benchmark::State& state) {
  auto apm = AudioProcessingImpl::Create({});
  TransmitMixer mixer(apm.get());
  auto transport = std::make_shared<ProtectingTransport>();
  VoiceSendStream::Config config;
  config.ssrc = 0x1111;
  auto stream = VoiceSendStream::Create(config, transport);
  mixer.AddSendStream(stream.get());
  Talker talker;
  std::vector<int16_t> block(kVoiceBlockSamples), far(kVoiceBlockSamples, 0);
  double cpu = CpuSeconds();
  for (auto _ : state) {
    talker.Fill(block.data());
    apm->AnalyzeReverseStream(far.data());  // the far end the canceller needs, silent here
    mixer.ProcessCapturedBlock(block.data(), 40);
  }
  if (state.iterations() >= 100 && transport->sent == 0) state.SkipWithError("nothing sent");
  SetCorePercent(state, cpu);
}
BENCHMARK(BM_SendChainPer10ms)->MeasureProcessCPUTime()->UseRealTime();

void BM_ReceiveChainPer10ms(benchmark::State& state) {
  // The packets of a few seconds of talk, made once; each is sent again with the numbers moved on.
  std::vector<std::vector<uint8_t>> payloads;
  {
    auto encoder = OpusAudioEncoder::Create({});
    Talker talker;
    std::vector<int16_t> frame(kOpusFrameSamples);
    for (int i = 0; i < 150; ++i) {
      talker.Fill(frame.data());
      talker.Fill(frame.data() + kVoiceBlockSamples);
      payloads.push_back(encoder->Encode(frame.data()));
    }
  }
  auto apm = AudioProcessingImpl::Create({});
  OutputMixer mixer(apm.get());
  auto stream = VoiceReceiveStream::Create({.remote_ssrc = 0x2222, .payload_type = 111});
  mixer.AddReceiveStream(stream.get());
  rtc::SrtpSession out(rtc::SrtpSession::Direction::kOutbound), in(rtc::SrtpSession::Direction::kInbound);
  out.SetKey(Key());
  in.SetKey(Key());
  std::vector<int16_t> block(kVoiceBlockSamples);
  uint16_t seq = 0;
  uint32_t ts = 0;
  int64_t now = 0;
  int64_t tick = 0;
  double cpu = CpuSeconds();
  for (auto _ : state) {
    if (tick++ % 2 == 0) {
      state.PauseTiming();  // the sender's work
      rtc::rtp::RtpHeader h;
      h.payload_type = 111;
      h.ssrc = 0x2222;
      h.sequence_number = seq;
      h.timestamp = ts;
      const auto& payload = payloads[seq % payloads.size()];
      auto packet = rtc::rtp::BuildRtp(h, payload.data(), payload.size());
      out.ProtectRtp(&packet);
      ++seq;
      ts += kOpusFrameSamples;
      state.ResumeTiming();
      if (!in.UnprotectRtp(&packet)) {
        state.SkipWithError("SRTP failed");
        break;
      }
      rtc::rtp::RtpPacketView view;
      if (rtc::rtp::ParseRtp(packet.data(), packet.size(), &view)) stream->OnRtpPacket(view, packet, now);
    }
    mixer.MixActiveStreams(block.data());
    now += 10;
  }
  if (state.iterations() >= 100 && stream->jitter_stats().normal_frames == 0) {
    state.SkipWithError("nothing decoded");
  }
  SetCorePercent(state, cpu);
}
BENCHMARK(BM_ReceiveChainPer10ms)->MeasureProcessCPUTime()->UseRealTime();

// The two largest parts of the send chain apart.
void BM_AudioProcessingPer10ms(benchmark::State& state) {
  auto apm = AudioProcessingImpl::Create({});
  Talker talker;
  std::vector<int16_t> block(kVoiceBlockSamples), far(kVoiceBlockSamples);
  Talker far_talker;
  double cpu = CpuSeconds();
  for (auto _ : state) {
    far_talker.Fill(far.data());
    apm->AnalyzeReverseStream(far.data());
    talker.Fill(block.data());
    apm->ProcessStream(block.data(), 40);
  }
  SetCorePercent(state, cpu);
}
BENCHMARK(BM_AudioProcessingPer10ms)->MeasureProcessCPUTime()->UseRealTime();

void BM_OpusEncodePer10ms(benchmark::State& state) {
  auto encoder = OpusAudioEncoder::Create({});
  Talker talker;
  std::vector<int16_t> frame(kOpusFrameSamples);
  double cpu = CpuSeconds();
  for (auto _ : state) {
    talker.Fill(frame.data());
    talker.Fill(frame.data() + kVoiceBlockSamples);
    benchmark::DoNotOptimize(encoder->Encode(frame.data()));
  }
  // One frame is two blocks.
  double per_frame = (CpuSeconds() - cpu) / std::max<double>(1, state.iterations());
  state.counters["core_%"] = per_frame / 0.020 * 100.0;
}
BENCHMARK(BM_OpusEncodePer10ms)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
