// CPU of the video path per frame: the receive path (parse, depacketise, assemble, order, decode
// to I420) for a 1280x720 stream at about 1.5 Mbit/s and a 640x480 one, libvpx's decode alone on
// the same stream for comparison, and encoding a 640x480 frame. The streams are made once from a
// moving, textured picture (a flat test pattern would cost the codec next to nothing).
// Frames per second of CPU are the items per second; one frame's CPU is their inverse.
//
//   build/dev/bench/video/video_bench
//
// With ORVALEN_VIDEO_BENCH_DUMP=<folder> it also writes the two streams' frames there (hd00000.vp8,
// vga00000.vp8, ...), so that scripts/video-bench can time a general-purpose framework decoding
// the very same frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "rtc/media/vp8codec.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "rtc/pc/video/packetbuffer.h"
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

void Dump(const Stream& s, const std::string& name) {
  const char* dir = std::getenv("ORVALEN_VIDEO_BENCH_DUMP");
  if (!dir) return;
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

// What a receive stream does per packet, without its threads.
void BM_ReceivePath(benchmark::State& state) {
  const Stream& s = StreamFor(static_cast<int>(state.range(0)));
  size_t frames = 0;
  uint16_t seq_base = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass starts a new stream from its keyframe, as after a PLI.
    rtc::video::PacketBuffer buffer;
    rtc::video::FrameSequencer sequencer;
    cricket::Vp8Decoder decoder;
    cricket::VideoFrame picture;
    state.ResumeTiming();
    for (const auto& frame_packets : s.packets) {
      for (const auto& bytes : frame_packets) {
        rtc::rtp::RtpPacketView v;
        rtc::rtp::ParseRtp(bytes.data(), bytes.size(), &v);
        rtc::video::Vp8Payload p;
        if (!rtc::video::DepacketizeVp8(v.payload, v.payload_size, &p)) continue;
        rtc::video::VideoPacket vp;
        vp.seq = static_cast<uint16_t>(v.header.sequence_number + seq_base);
        vp.timestamp = v.header.timestamp;
        vp.marker = v.header.marker;
        vp.frame_start = p.frame_start;
        vp.keyframe = p.keyframe;
        vp.picture_id = p.descriptor.picture_id;
        vp.data.assign(p.data, p.data + p.size);
        auto r = buffer.Insert(std::move(vp));
        for (auto& f : r.frames) {
          for (auto& d : sequencer.Insert(std::move(f)).decodable) {
            decoder.Decode(d.data.data(), d.data.size(), 0, &picture);
            buffer.ClearUpTo(d.last_seq);
            ++frames;
          }
        }
      }
    }
    benchmark::DoNotOptimize(picture.GetYPlane());
    seq_base = static_cast<uint16_t>(seq_base + 7919);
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

void BM_Encode640x480(benchmark::State& state) {
  cricket::Vp8Encoder enc;
  cricket::Vp8Encoder::Settings st;
  st.fps = kFps;
  st.target_kbps = 800;
  enc.Init(st);
  std::vector<cricket::VideoFrame> pictures(kFrames);
  for (int n = 0; n < kFrames; ++n) {
    pictures[n].InitToBlack(640, 480, 0);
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
BENCHMARK(BM_Encode640x480)->Unit(benchmark::kMillisecond);

}  // namespace
