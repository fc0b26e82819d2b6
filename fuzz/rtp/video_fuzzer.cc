// The video receive units on any input: the VP8 depacketiser on the whole input, then the input
// read as a run of packets (sequence number, timestamp step, marker, payload) fed through the
// depacketiser, the packet buffer, the frame sequencer and the NACK tracker, as a stream would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rtc/pc/rtp/receivestatistics.h"
#include "rtc/pc/video/nacktracker.h"
#include "rtc/pc/video/packetbuffer.h"
#include "rtc/pc/video/vp8payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rtc::video;
  Vp8Payload whole;
  if (DepacketizeVp8(data, size, &whole)) {
    if (whole.data < data || whole.data + whole.size != data + size || whole.size == 0) abort();
  }

  PacketBuffer buffer(64);
  FrameSequencer sequencer;
  NackTracker nack;
  rtc::rtp::ReceiveStatistics stats(1, 90000);
  uint32_t ts = 0;
  int64_t now = 0;
  size_t pos = 0;
  while (pos + 4 <= size) {
    const uint16_t seq = static_cast<uint16_t>((data[pos] << 8) | data[pos + 1]);
    const uint8_t flags = data[pos + 2];
    const size_t len = data[pos + 3];
    pos += 4;
    if (len > size - pos) break;
    ts += (flags & 0x0F) * 3000u;
    now += flags >> 4;
    stats.OnPacket(seq, ts, now, flags & 0x40);
    Vp8Payload p;
    const bool ok = DepacketizeVp8(data + pos, len, &p);
    nack.OnPacket(seq, ok && p.keyframe);
    if (ok) {
      VideoPacket vp;
      vp.seq = seq;
      vp.timestamp = ts;
      vp.marker = flags & 0x80;
      vp.frame_start = p.frame_start;
      vp.keyframe = p.keyframe;
      vp.picture_id = p.descriptor.picture_id;
      vp.picture_id_15bit = p.descriptor.picture_id_15bit;
      vp.data.assign(p.data, p.data + p.size);
      auto r = buffer.Insert(std::move(vp));
      if (buffer.size() > 64) abort();
      for (auto& f : r.frames) {
        if (f.last_seq < f.first_seq) abort();
        auto s = sequencer.Insert(std::move(f));
        for (const auto& d : s.decodable) {
          buffer.ClearUpTo(d.last_seq);
          nack.ClearUpTo(d.first_seq - 1);
        }
      }
    }
    nack.Process(now);
    nack.TakeKeyframeRequest();
    if (nack.size() > NackTracker::kMaxListSize) abort();
    pos += len;
  }
  rtc::rtcp::ReportBlock block;
  stats.Report(now, &block);
  return 0;
}
