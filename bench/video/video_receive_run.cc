// Our video receive path run once over a recorded RTP stream, on one thread, for counting its
// instructions (valgrind --tool=callgrind) or timing it beside a framework that reads the same
// file (scripts/video-bench): per packet what a receive stream's worker does (parse, depacketise,
// assemble, order, decode) and each picture handed through a remote track to a renderer that
// keeps a copy, as the program's video element does.
//
//   video_receive_run STREAM.rtp     (video_bench's dump: RTP packets, each led by its length in
//                                     two bytes, big-endian); prints "frames N"
//
// Reading the file is start-up; scripts/video-bench takes it out by running a one-pass and a
// three-pass file and counting only the difference.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/video/receive_path.h"
#include "rtc/media/mediastream.h"
#include "rtc/media/videoframe.h"

namespace {

// What the program's video element does with each picture before its render thread draws it:
// a copy of its own, taken while the picture is lent.
class CopyingRenderer : public webrtc::VideoRendererInterface {
 public:
  void SetSize(int, int) override {}
  void RenderFrame(const cricket::VideoFrame* frame) override {
    const int height = static_cast<int>(frame->GetHeight());
    const int chroma_rows = (height + 1) / 2;
    webrtc::I420VideoFrame copy;
    if (copy.CreateFrame(frame->GetYPitch() * height, frame->GetYPlane(),
                         frame->GetUPitch() * chroma_rows, frame->GetUPlane(),
                         frame->GetVPitch() * chroma_rows, frame->GetVPlane(),
                         static_cast<int>(frame->GetWidth()), height, frame->GetYPitch(),
                         frame->GetUPitch(), frame->GetVPitch()) == 0) {
      ++frames;
      checksum += copy.buffer(webrtc::kYPlane)[copy.allocated_size(webrtc::kYPlane) / 2];
    }
  }
  size_t frames = 0;
  unsigned checksum = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: video_receive_run STREAM.rtp\n");
    return 2;
  }
  // Read whole in one call, as a framework's file source reads: no per-byte work that would grow
  // with the stream and so stay in the difference the script counts.
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) {
    std::fprintf(stderr, "video_receive_run: cannot read %s\n", argv[1]);
    if (fd >= 0) close(fd);
    return 1;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  const std::unique_ptr<uint8_t[]> file(new uint8_t[size]);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, file.get() + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got != size) {
    std::fprintf(stderr, "video_receive_run: cannot read %s\n", argv[1]);
    return 1;
  }

  rtc::scoped_refptr<webrtc::VideoSource> source = webrtc::VideoSource::Create(nullptr);
  rtc::scoped_refptr<webrtc::VideoTrack> track = webrtc::VideoTrack::Create("v", source.get());
  CopyingRenderer renderer;
  track->AddRenderer(&renderer);

  bench::ReceivePath path;
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at + 2 <= size;) {
    const size_t len = (size_t{file[at]} << 8) | file[at + 1];
    at += 2;
    if (len > size - at) break;
    // The network thread hands each packet to the worker as a copy.
    bytes.assign(file.get() + at, file.get() + at + len);
    at += len;
    path.OnPacket(bytes.data(), bytes.size(),
                  [&](const cricket::VideoFrame& picture) { source->DeliverFrame(picture); });
  }
  track->RemoveRenderer(&renderer);
  std::printf("frames %zu checksum %u\n", renderer.frames, renderer.checksum);
  return renderer.frames > 0 ? 0 : 1;
}
