// The wire layer's costs: SRTP per packet (and its cipher against the one libsrtp brings), a data-channel message's round trip between two ends on
// loopback, and the time from the remote candidates' arrival to a writable transport.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "pc/fixture.h"
#include "pc/linkpair.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "rtc/pc/srtp/srtpcrypto.h"
#include "rtc/pc/srtp/srtpsession.h"

namespace {

using Clock = std::chrono::steady_clock;

// One 1200-byte RTP packet is protected by an outbound session and unprotected by an inbound one
// with the same key.
void BM_SrtpProtectUnprotect1200(benchmark::State& state) {
  std::vector<uint8_t> key(30);
  // The key is 30 deterministic bytes, i * 7.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7);
  rtc::SrtpSession out(rtc::SrtpSession::Direction::kOutbound);
  rtc::SrtpSession in(rtc::SrtpSession::Direction::kInbound);
  out.SetKey(key);
  in.SetKey(key);
  rtc::rtp::RtpHeader h;
  h.payload_type = 100;
  h.ssrc = 0x1234;
  // The payload is sized so that header plus payload come to 1200 bytes.
  std::vector<uint8_t> payload(1200 - rtc::rtp::kFixedHeaderSize, 0x5A);
  const std::vector<uint8_t> plain = rtc::rtp::BuildRtp(h, payload.data(), payload.size());
  std::vector<uint8_t> packet;
  // Reserves room for the SRTP trailer, so protecting the packet does not reallocate.
  packet.reserve(plain.size() + rtc::SrtpSession::kMaxTrailer);
  uint16_t seq = 0;
  for (auto _ : state) {
    // Protect and unprotect work in place, so the plaintext is restored each iteration.
    packet.assign(plain.begin(), plain.end());
    ++seq;
    // A fresh big-endian sequence number in bytes 2 and 3 each time: the inbound session's replay
    // check would reject a repeated one.
    packet[2] = static_cast<uint8_t>(seq >> 8);
    packet[3] = static_cast<uint8_t>(seq);
    if (!out.ProtectRtp(&packet) || !in.UnprotectRtp(&packet)) {
      state.SkipWithError("SRTP failed");
      break;
    }
    benchmark::DoNotOptimize(packet.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1200);
}
BENCHMARK(BM_SrtpProtectUnprotect1200);

// A video packet's payload through AES-128 counter mode, new IV each time: ours (0) and the
// library's own (1), which makes an NSS context per IV.
void BM_SrtpCounterCipher1200(benchmark::State& state) {
  rtc::SrtpSession starter(rtc::SrtpSession::Direction::kOutbound);
  starter.SetKey(std::vector<uint8_t>(30, 3));  // starts libsrtp and installs ours
  const srtp_cipher_type_t* type =
      state.range(0) == 0 ? rtc::SrtpCounterCipherType() : rtc::SrtpLibraryCounterCipherType();
  srtp_cipher_t* cipher = nullptr;
  std::vector<uint8_t> key(30, 9);
  // A missing cipher type, or a failed alloc or init, skips the benchmark. The 30-byte key is a
  // 16-byte AES key plus a 14-byte salt.
  if (!type || srtp_cipher_type_alloc(type, &cipher, 30, 0) != srtp_err_status_ok ||
      srtp_cipher_init(cipher, key.data()) != srtp_err_status_ok) {
    state.SkipWithError("no cipher");
    return;
  }
  // 1188 bytes is the 1200-byte packet minus its 12-byte fixed RTP header, so only the payload is
  // ciphered.
  std::vector<uint8_t> data(1188, 0x5A);
  uint8_t iv[16] = {};
  uint32_t index = 0;
  for (auto _ : state) {
    ++index;
    // Writes the index into IV bytes 10 to 13 in host byte order, giving a new IV each iteration.
    std::memcpy(iv + 10, &index, sizeof(index));
    uint32_t n = static_cast<uint32_t>(data.size());
    if (srtp_cipher_set_iv(cipher, iv, srtp_direction_encrypt) != srtp_err_status_ok ||
        srtp_cipher_encrypt(cipher, data.data(), &n) != srtp_err_status_ok) {
      state.SkipWithError("cipher failed");
      break;
    }
    benchmark::DoNotOptimize(data.data());
  }
  // The cipher is freed after the loop, including after a failure breaks it.
  srtp_cipher_dealloc(cipher);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1188);
  state.SetLabel(state.range(0) == 0 ? "ours" : "libsrtp's");
}
BENCHMARK(BM_SrtpCounterCipher1200)->Arg(0)->Arg(1);

// Sorts a copy of the samples. The median is element size/2 and p99 is element min(size-1,
// size*99/100); for example, 2000 samples give elements 1000 and 1980, and 20 samples give 10 and
// 19.
void Percentiles(benchmark::State& state, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_DataChannelRoundTrip(benchmark::State& state) {
  pc_test::LinkPair link(pc_test::LoopbackOnly());
  {
    // echo is set under the link's event mutex, the same lock held when messages are cleared
    // below.
    std::lock_guard<std::mutex> lock(link.ev.mu);
    link.robot->echo = true;
  }
  std::string error;
  // The benchmark is skipped if negotiation fails or the channels do not both open within
  // WaitFor's limit. error stays empty when only the wait failed.
  if (!link.Negotiate(pc_test::ReadFixture("robot_offer.sdp"), &error) ||
      !link.WaitFor([&] { return link.BothOpen(); })) {
    state.SkipWithError(("link did not open: " + error).c_str());
    return;
  }
  // The send-rate window would pace the loop, not measure it.
  link.ours->channel->SetRemoteBandwidth(1 << 20);
  link.robot->channel->SetRemoteBandwidth(1 << 20);
  const std::string message = "{\"count\":7,\"type\":\"ping\"}";
  std::vector<double> samples;
  for (auto _ : state) {
    auto start = Clock::now();
    // A failed send, or no echo within WaitFor's limit, ends the run.
    if (!link.ours->channel->Send(message) ||
        !link.WaitFor([&] { return !link.ours->messages.empty(); })) {
      state.SkipWithError("no echo");
      break;
    }
    auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Manual time covers only send-to-echo; clearing the echoed message is left out.
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed * 1e6);
    // Clearing under the lock leaves the list empty, so the next iteration's wait sees only the
    // new echo.
    std::lock_guard<std::mutex> lock(link.ev.mu);
    link.ours->messages.clear();
  }
  Percentiles(state, std::move(samples));
}
BENCHMARK(BM_DataChannelRoundTrip)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Each iteration builds a fresh link. Both ends hold their candidates until each has gathered at
// least one, then all are released at once.
void BM_CandidatesToWritable(benchmark::State& state) {
  std::vector<double> samples;
  for (auto _ : state) {
    pc_test::LinkPair link(pc_test::LoopbackOnly());
    {
      std::lock_guard<std::mutex> lock(link.ev.mu);
      link.ours->hold_candidates = true;
      link.robot->hold_candidates = true;
    }
    std::string error;
    if (!link.Negotiate(pc_test::ReadFixture("robot_offer.sdp"), &error) ||
        !link.WaitFor([&] { return !link.ours->held.empty() && !link.robot->held.empty(); })) {
      state.SkipWithError(("no candidates: " + error).c_str());
      break;
    }
    Clock::time_point start;
    {
      // The clock starts under the lock, and both outboxes are filled before it is released, so
      // neither end can act on a candidate before timing begins.
      std::lock_guard<std::mutex> lock(link.ev.mu);
      start = Clock::now();
      for (auto& c : link.ours->held) link.ours->outbox.push_back(c);
      for (auto& c : link.robot->held) link.robot->outbox.push_back(c);
    }
    // Timing stops once both transports report writable.
    if (!link.WaitFor([&] { return link.ours->writable && link.robot->writable; })) {
      state.SkipWithError("not writable");
      break;
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed * 1e6);
  }
  Percentiles(state, std::move(samples));
}
// Fixed at 20 iterations, because each one negotiates a whole link.
BENCHMARK(BM_CandidatesToWritable)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
