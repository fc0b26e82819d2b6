// What a video receive stream's worker does with each RTP packet, without its threads or its
// feedback: parse, depacketise, assemble, order and decode; each picture goes to a callback.
// Shared by the receive benchmark and video_receive_run, so both measure the same path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "rtc/media/videoreceivestream.h"
#include "rtc/media/vp8codec.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "rtc/pc/video/packetbuffer.h"
#include "rtc/pc/video/vp8payload.h"

namespace bench {

class ReceivePath {
 public:
  // `on_picture(const cricket::VideoFrame&)` for each decoded picture, before the next decode.
  template <class OnPicture>
  void OnPacket(const uint8_t* bytes, size_t size, OnPicture&& on_picture) {
    rtc::rtp::RtpPacketView v;
    if (!rtc::rtp::ParseRtp(bytes, size, &v)) return;
    rtc::video::Vp8Payload p;
    if (!rtc::video::DepacketizeVp8(v.payload, v.payload_size, &p)) return;
    auto r = buffer_.Insert(webrtc::VideoReceiveStream::ToVideoPacket(v.header, p));
    for (auto& f : r.frames) {
      for (auto& d : sequencer_.Insert(std::move(f)).decodable) {
        if (decoder_.Decode(d.data.data(), d.data.size(), 0, &picture_) ==
            cricket::Vp8Decoder::Result::kOk) {
          ++frames_;
          on_picture(std::as_const(picture_));
        }
        buffer_.ClearUpTo(d.last_seq);
      }
    }
  }
  size_t frames() const { return frames_; }

 private:
  rtc::video::PacketBuffer buffer_;
  rtc::video::FrameSequencer sequencer_;
  cricket::Vp8Decoder decoder_;
  cricket::VideoFrame picture_;
  size_t frames_ = 0;
};

}  // namespace bench
