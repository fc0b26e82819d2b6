// The capture format a local video source asks of its camera: the formats the camera offers,
// narrowed by the source's constraints (minWidth, maxWidth, minHeight, maxHeight, minAspectRatio,
// maxAspectRatio, minFrameRate, maxFrameRate): every mandatory one must hold, each optional one is
// kept only while some format still meets it. Of what is left, the size nearest in area to
// 640x480, then the rate nearest to 15 frames a second, which is what the send chain is tuned for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rtc/api/mediaconstraintsinterface.h"
#include "rtc/media/videocapturer.h"

namespace webrtc {
inline namespace lite {

inline constexpr cricket::VideoFormat kPreferredCaptureFormat{640, 480, 15};

// Null when no offered format meets every mandatory constraint (`why` says which one failed
// last), including a mandatory constraint this source does not know.
std::optional<cricket::VideoFormat> ChooseCaptureFormat(
    const std::vector<cricket::VideoFormat>& offered,
    const MediaConstraintsInterface::Constraints& mandatory,
    const MediaConstraintsInterface::Constraints& optional, std::string* why = nullptr);

}  // namespace lite
}  // namespace webrtc
