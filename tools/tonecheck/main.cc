// Tells which tones a recording holds: the sound is cut into 50 ms blocks, and each block that is
// not silent counts for the tone asked about that takes more than half of its power.
//
//   tonecheck FILE.wav HZ [HZ ...]        a 48 kHz mono 16-bit WAV file
//   tonecheck --raw FILE HZ [HZ ...]      raw 48 kHz mono signed 16-bit little-endian samples
//   tonecheck [--raw] --runs FILE HZ ...  also each run of a tone (runs.h)
//
// Prints "blocks N" (the blocks that are not silent), then "HZ M" for each tone: the blocks it
// leads. With --runs, then a line "run HZ START LENGTH complete|partial" for each run of a tone,
// in ms from the recording's start; a partial run is cut by the recording's ends or by silence.
// Exit status: 0 done, 1 unreadable file, 2 bad arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/media/tone.h"
#include "tools/tonecheck/runs.h"

namespace {

constexpr size_t kBlock = 2400;      // 50 ms at 48 kHz
constexpr double kSilentRms = 100;   // below this a block is silence (or concealment's hush)

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The samples of a 48 kHz mono 16-bit WAV file; false for any other file.
bool ReadWav(const std::vector<uint8_t>& bytes, std::vector<int16_t>* out) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4)) {
    return false;
  }
  bool format_ok = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = Le32(bytes.data() + at + 4);
    const size_t body = at + 8;
    if (size > bytes.size() - body) return false;
    if (!std::memcmp(bytes.data() + at, "fmt ", 4) && size >= 16) {
      format_ok = Le16(bytes.data() + body) == 1 && Le16(bytes.data() + body + 2) == 1 &&
                  Le32(bytes.data() + body + 4) == 48000 && Le16(bytes.data() + body + 14) == 16;
    } else if (!std::memcmp(bytes.data() + at, "data", 4)) {
      if (!format_ok) return false;
      out->resize(size / 2);
      for (size_t i = 0; i < out->size(); ++i) {
        (*out)[i] = static_cast<int16_t>(Le16(bytes.data() + body + 2 * i));
      }
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  bool raw = false, runs = false;
  for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] == '-'; ++arg) {
    if (std::strcmp(argv[arg], "--raw") == 0) {
      raw = true;
    } else if (std::strcmp(argv[arg], "--runs") == 0) {
      runs = true;
    } else {
      std::fprintf(stderr, "tonecheck: unknown option %s\n", argv[arg]);
      return 2;
    }
  }
  if (argc - arg < 2) {
    std::fprintf(stderr, "usage: tonecheck [--raw] [--runs] FILE HZ [HZ ...]\n");
    return 2;
  }
  const std::string path = argv[arg++];
  std::vector<double> tones;
  for (; arg < argc; ++arg) {
    char* end = nullptr;
    const double hz = std::strtod(argv[arg], &end);
    if (*end || hz <= 0 || hz >= 24000) {
      std::fprintf(stderr, "tonecheck: not a frequency: %s\n", argv[arg]);
      return 2;
    }
    tones.push_back(hz);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tonecheck: cannot read %s\n", path.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm;
  if (raw) {
    pcm.resize(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(Le16(bytes.data() + 2 * i));
  } else if (!ReadWav(bytes, &pcm)) {
    std::fprintf(stderr, "tonecheck: %s is not a 48 kHz mono 16-bit WAV file\n", path.c_str());
    return 1;
  }
  long loud = 0;
  std::vector<long> led(tones.size(), 0);
  for (size_t at = 0; at + kBlock <= pcm.size(); at += kBlock) {
    if (media_test::Rms(pcm.data() + at, kBlock) < kSilentRms) continue;
    ++loud;
    for (size_t t = 0; t < tones.size(); ++t) {
      if (media_test::ToneShare(pcm.data() + at, kBlock, tones[t]) > 0.5) ++led[t];
    }
  }
  std::printf("blocks %ld\n", loud);
  for (size_t t = 0; t < tones.size(); ++t) std::printf("%g %ld\n", tones[t], led[t]);
  if (runs) {
    for (const tonecheck::ToneRun& r : tonecheck::FindToneRuns(pcm, tones)) {
      std::printf("run %g %lld %lld %s\n", tones[r.tone], static_cast<long long>(r.start_ms),
                  static_cast<long long>(r.length_ms), r.complete ? "complete" : "partial");
    }
  }
  return 0;
}
