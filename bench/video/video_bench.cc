// CPU of the video path per frame: the receive path (parse, depacketise, assemble, order, decode
// to I420) for a 1280x720 stream at about 1.5 Mbit/s and a 640x480 one, libvpx's decode alone on
// the same stream for comparison, and encoding a 640x480 frame. The streams are made once from a
// moving, textured picture (a flat test pattern would cost the codec next to nothing).
// Frames per second of CPU are the items per second; one frame's CPU is their inverse.
//
//   build/dev/bench/video/video_bench
//
// With ORVALEN_VIDEO_BENCH_DUMP=<folder> it also writes the two streams' RTP packets there
// (hd-1.rtp, vga-3.rtp, ...), so that scripts/video-bench can run our receive path and a
// general-purpose framework over the very same packets.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/video/receive_path.h"
#include "rtc/media/vp8codec.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "rtc/pc/video/vp8payload.h"

namespace {

constexpr int kFps = 30;
constexpr int kFrames = 90;

// A textured picture that pans and changes a little each frame.
void Draw(int n, cricket::VideoFrame* f) {
  static std::vector<uint8_t> noise = [] {
    std::mt19937 rng(7);
    std::vector<uint8_t> v(4096 * 4096 / 16);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  const int w = static_cast<int>(f->GetWidth()), h = static_cast<int>(f->GetHeight());
  for (int y = 0; y < h; ++y) {
    uint8_t* row = f->GetYPlane() + y * f->GetYPitch();
    for (int x = 0; x < w; ++x) {
      const int sx = x + n * 3, sy = y + n;
      row[x] = static_cast<uint8_t>(((sx ^ sy) & 0x3F) + (noise[((sy / 4) * 1024 + sx / 4) % noise.size()] >> 2) + 48);
    }
  }
  for (int y = 0; y < (h + 1) / 2; ++y) {
    for (int x = 0; x < (w + 1) / 2; ++x) {
      f->GetUPlane()[y * f->GetUPitch() + x] = static_cast<uint8_t>(128 + ((x + n) & 31));
      f->GetVPlane()[y * f->GetVPitch() + x] = static_cast<uint8_t>(128 - ((y + n) & 31));
    }
  }
}

struct Stream {
  std::vector<std::vector<uint8_t>> frames;                // encoded
  std::vector<std::vector<std::vector<uint8_t>>> packets;  // RTP packets per frame
  double kbps = 0;
};

Stream MakeStream(int w, int h, int kbps) {
  Stream s;
  cricket::Vp8Encoder enc;
  cricket::Vp8Encoder::Settings st;
  st.width = w;
  st.height = h;
  st.fps = kFps;
  st.target_kbps = kbps;
  // Fixed, so that the streams (and the session meter's anchor that plays them) stay the same
  // whatever speed the encoder picks for a camera.
  st.speed = 6;
  enc.Init(st);
  cricket::VideoFrame f;
  f.InitToBlack(w, h, 0);
  uint16_t seq = 0, pid = 0;
  size_t bytes = 0;
  for (int n = 0; n < kFrames; ++n) {
    Draw(n, &f);
    cricket::Vp8Encoder::Encoded e;
    if (!enc.Encode(f, n * (90000 / kFps), n == 0, &e) || e.data.empty()) continue;
    bytes += e.data.size();
    std::vector<std::vector<uint8_t>> pkts;
    auto payloads = rtc::video::PacketizeVp8(e.data.data(), e.data.size(), pid);
    pid = rtc::video::NextPictureId(pid);
    for (size_t i = 0; i < payloads.size(); ++i) {
      rtc::rtp::RtpHeader hd;
      hd.payload_type = 100;
      hd.marker = i + 1 == payloads.size();
      hd.sequence_number = seq++;
      hd.timestamp = static_cast<uint32_t>(n * (90000 / kFps));
      hd.ssrc = 1;
      pkts.push_back(rtc::rtp::BuildRtp(hd, payloads[i].data(), payloads[i].size()));
    }
    s.frames.push_back(std::move(e.data));
    s.packets.push_back(std::move(pkts));
  }
  s.kbps = bytes * 8.0 / 1000 / (kFrames / static_cast<double>(kFps));
  return s;
}

// Writes the stream's RTP packets PASSES times over as one continuous stream (sequence numbers
// and timestamps go on; each pass starts at the keyframe), each packet led by its length in two
// bytes, big-endian: what video_receive_run and a framework's stream depayloader both read.
void DumpPasses(const Stream& s, const std::string& path, int passes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  uint16_t seq = 0;
  for (int pass = 0; pass < passes; ++pass) {
    const uint32_t ts_base = static_cast<uint32_t>(pass * kFrames * (90000 / kFps));
    for (const auto& frame_packets : s.packets) {
      for (std::vector<uint8_t> p : frame_packets) {
        p[2] = static_cast<uint8_t>(seq >> 8);
        p[3] = static_cast<uint8_t>(seq);
        ++seq;
        const uint32_t ts = ((uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) |
                             (uint32_t{p[6]} << 8) | p[7]) + ts_base;
        for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
        const uint8_t len[2] = {static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())};
        std::fwrite(len, 1, 2, f);
        std::fwrite(p.data(), 1, p.size(), f);
      }
    }
  }
  std::fclose(f);
}

// With ORVALEN_VIDEO_BENCH_DUMP=<folder>: NAME-1.rtp and NAME-3.rtp, one and three passes, and
// each encoded frame alone (NAME00000.vp8, ...) for a framework's player to loop.
void Dump(const Stream& s, const std::string& name) {
  const char* dir = std::getenv("ORVALEN_VIDEO_BENCH_DUMP");
  if (!dir) return;
  for (int passes : {1, 3}) {
    DumpPasses(s, std::string(dir) + "/" + name + "-" + std::to_string(passes) + ".rtp", passes);
  }
  for (size_t i = 0; i < s.frames.size(); ++i) {
    char path[4096];
    std::snprintf(path, sizeof(path), "%s/%s%05zu.vp8", dir, name.c_str(), i);
    if (FILE* f = std::fopen(path, "wb")) {
      std::fwrite(s.frames[i].data(), 1, s.frames[i].size(), f);
      std::fclose(f);
    }
  }
}

const Stream& StreamFor(int w) {
  static const Stream hd = [] {
    Stream s = MakeStream(1280, 720, 1500);
    Dump(s, "hd");
    return s;
  }();
  static const Stream vga = [] {
    Stream s = MakeStream(640, 480, 800);
    Dump(s, "vga");
    return s;
  }();
  return w == 1280 ? hd : vga;
}

// The session meter's framework anchor plays the robot's explore camera too: with a dump folder
// set, every stream is written at start, whichever benchmarks run.
[[maybe_unused]] const bool kDumpedAll = [] {
  if (!std::getenv("ORVALEN_VIDEO_BENCH_DUMP")) return false;
  StreamFor(1280);
  StreamFor(640);
  Dump(MakeStream(640, 360, 600), "explore");
  return true;
}();

// What a receive stream does per packet, without its threads.
void BM_ReceivePath(benchmark::State& state) {
  const Stream& s = StreamFor(static_cast<int>(state.range(0)));
  size_t frames = 0;
  const uint8_t* shown = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass starts a new stream from its keyframe, as after a PLI.
    auto path = std::make_unique<bench::ReceivePath>();
    state.ResumeTiming();
    for (const auto& frame_packets : s.packets) {
      for (const auto& bytes : frame_packets) {
        path->OnPacket(bytes.data(), bytes.size(),
                       [&](const cricket::VideoFrame& picture) { shown = picture.GetYPlane(); });
      }
    }
    benchmark::DoNotOptimize(shown);
    frames += path->frames();
    state.PauseTiming();
    path.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["stream_kbps"] = s.kbps;
}
BENCHMARK(BM_ReceivePath)->Arg(1280)->Arg(640)->Unit(benchmark::kMillisecond);

// libvpx alone on the same frames: the floor the receive path adds its work to.
void BM_DecodeOnly(benchmark::State& state) {
  const Stream& s = StreamFor(static_cast<int>(state.range(0)));
  size_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cricket::Vp8Decoder decoder;
    cricket::VideoFrame picture;
    state.ResumeTiming();
    for (const auto& f : s.frames) {
      decoder.Decode(f.data(), f.size(), 0, &picture);
      ++frames;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
}
BENCHMARK(BM_DecodeOnly)->Arg(1280)->Arg(640)->Unit(benchmark::kMillisecond);

// Encodes the moving picture at WIDTH x HEIGHT and KBPS on THREADS encoder threads (0: the
// encoder's choice), frame after frame.
void EncodeFrames(benchmark::State& state, int width, int height, int kbps, int threads,
                  int speed = 0) {
  cricket::Vp8Encoder enc;
  cricket::Vp8Encoder::Settings st;
  st.width = width;
  st.height = height;
  st.fps = kFps;
  st.target_kbps = kbps;
  st.threads = threads;
  st.speed = speed;
  enc.Init(st);
  std::vector<cricket::VideoFrame> pictures(kFrames);
  for (int n = 0; n < kFrames; ++n) {
    pictures[n].InitToBlack(width, height, 0);
    Draw(n, &pictures[n]);
  }
  int64_t pts = 0;
  size_t n = 0;
  cricket::Vp8Encoder::Encoded e;
  for (auto _ : state) {
    enc.Encode(pictures[n % kFrames], pts += 90000 / kFps, false, &e);
    ++n;
    benchmark::DoNotOptimize(e.data.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

void BM_Encode640x480(benchmark::State& state) { EncodeFrames(state, 640, 480, 800, 0); }
BENCHMARK(BM_Encode640x480)->Unit(benchmark::kMillisecond);

// Y-plane PSNR of `b` against `a`, in dB (99 when equal).
double PsnrY(const cricket::VideoFrame& a, const cricket::VideoFrame& b) {
  const int w = static_cast<int>(a.GetWidth()), h = static_cast<int>(a.GetHeight());
  double sse = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* ra = a.GetYPlane() + y * a.GetYPitch();
    const uint8_t* rb = b.GetYPlane() + y * b.GetYPitch();
    for (int x = 0; x < w; ++x) {
      const int d = ra[x] - rb[x];
      sse += d * d;
    }
  }
  return sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * w * h / sse);
}

// The operator's 640x480 camera at 15 frames a second and 500 kbit/s (a send stream's start rate)
// at libvpx speed SPEED: processor time per frame, and the quality the robot gets for it (mean
// Y PSNR of the decoded frames against the pictures, and the rate the encoder reached), each speed
// over the same 90 pictures from a fresh encoder.
void BM_EncodeSpeed640x480(benchmark::State& state) {
  const int speed = static_cast<int>(state.range(0));
  EncodeFrames(state, 640, 480, 500, 1, speed);
  cricket::Vp8Encoder enc;
  cricket::Vp8Encoder::Settings st;
  st.fps = 15;
  st.target_kbps = 500;
  st.threads = 1;
  st.speed = speed;
  enc.Init(st);
  cricket::Vp8Decoder dec;
  cricket::VideoFrame picture, shown;
  picture.InitToBlack(640, 480, 0);
  double psnr = 0;
  size_t bytes = 0;
  int decoded = 0;
  for (int n = 0; n < kFrames; ++n) {
    Draw(n, &picture);
    cricket::Vp8Encoder::Encoded e;
    if (!enc.Encode(picture, n * (90000 / 15), n == 0, &e) || e.data.empty()) continue;
    bytes += e.data.size();
    if (dec.Decode(e.data.data(), e.data.size(), 0, &shown) != cricket::Vp8Decoder::Result::kOk) continue;
    psnr += PsnrY(picture, shown);
    ++decoded;
  }
  state.counters["psnr_y"] = decoded ? psnr / decoded : 0;
  state.counters["kbps"] = bytes * 8.0 / 1000 / (kFrames / 15.0);
}
BENCHMARK(BM_EncodeSpeed640x480)->DenseRange(6, 12, 2)->Arg(16)->Unit(benchmark::kMillisecond);

// The operator's camera at 1280x720 and 1.5 Mbit/s on 1 and 2 encoder threads, and on the
// encoder's own choice (0): the processor time of all threads per frame decides the choice, not
// the wall time of one frame.
void BM_Encode1280x720(benchmark::State& state) {
  EncodeFrames(state, 1280, 720, 1500, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_Encode1280x720)->Arg(1)->Arg(2)->Arg(0)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
