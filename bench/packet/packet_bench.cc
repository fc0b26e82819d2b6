// Cost of one packet through the codec: build it, encipher a body into it, cut it from a receive
// buffer, load it and decipher it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/vxcipher.h"
#include "common/vxpacket.h"

namespace {

// The same 32-character key is used for packet encryption, packet decryption and the payload
// cipher.
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// Pads a 24-byte JSON prefix with letters until it is two bytes short of n, then closes it; for
// example, n = 64 yields exactly 64 bytes.
std::string MakeBody(size_t n) {
  std::string body = "{\"type\":\"trace\",\"data\":\"";
  while (body.size() + 2 < n) body.push_back(static_cast<char>('a' + body.size() % 26));
  body += "\"}";
  return body;
}

void BM_PacketRoundTrip(benchmark::State& state) {
  const std::string body = MakeBody(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> wire;
  for (auto _ : state) {
    CVxpacket out(201, 1, 2, 3, true, 0);
    out.set_data(body.data(), static_cast<int>(body.size()), kKey);
    // Copies the finished frame out, as it would sit in a receive buffer.
    wire.assign(out.get_buffer(), out.get_buffer() + out.frame_length());

    // The frame's length is read from the buffer's start, and load_frame takes exactly that many
    // bytes.
    int frame = CVxpacket::get_frame_length(wire.data(), wire.size());
    CVxpacket in;
    in.load_frame(wire.data(), static_cast<size_t>(frame));
    int len = 0;
    benchmark::DoNotOptimize(in.decrypt(kKey, &len));
    // A decrypted length that differs from the body's length marks the run as failed.
    if (len != static_cast<int>(body.size())) state.SkipWithError("round trip failed");
  }
  // Throughput counts the requested size, which equals the built body's size for every argument
  // used here.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PacketRoundTrip)->Arg(1024)->Arg(64)->Arg(16384);

void BM_BodyCipherOnly(benchmark::State& state) {
  const std::string body = MakeBody(static_cast<size_t>(state.range(0)));
  const int n = static_cast<int>(body.size());
  // The encrypted buffer is the cipher's stated capacity plus 2n of room; the decrypted buffer
  // matches its size.
  std::vector<char> enc(EncryptCapacityNeeded(n) + 2 * n);
  std::vector<uint8_t> dec(enc.size());
  for (auto _ : state) {
    // cap and pcap are passed by pointer, so both are reset to the full buffer size before each
    // call.
    int cap = static_cast<int>(enc.size());
    int m = encrypt_payload(reinterpret_cast<const uint8_t*>(body.data()), n, enc.data(), &cap,
                            kKey);
    int pcap = static_cast<int>(dec.size());
    benchmark::DoNotOptimize(decrypt_payload(enc.data(), m, dec.data(), &pcap, kKey));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BodyCipherOnly)->Arg(1024);

}  // namespace
