/*
 * Picks one capture format from a camera's offered list. Formats with a non-positive width, height
 * or rate are dropped first. Each mandatory constraint then narrows the list, and an empty list
 * ends the choice with null; each optional constraint narrows it only while some format still
 * passes. Apply judges one format against one key, Filter runs it over the list, and the survivors
 * are ranked by area distance from kPreferredCaptureFormat, then by rate distance.
 */
#include "rtc/media/videoformatchoice.h"

#include <cmath>
#include <cstdlib>

#include "rtc/base/logging.h"

namespace webrtc {
inline namespace lite {
namespace {

// A ratio written as text and read back (4/3 as "1.33333") is a little off: the same ratio
// still matches, a different one does not.
constexpr double kRatioMargin = 0.0005;

// Accepts only text that strtod reads whole and finite, so "12px", "", "inf" and "nan" give false
// and such a constraint value counts as unmet.
bool ReadNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

enum class Fit { kMet, kUnmet, kUnknown };

// Whether `format` meets one constraint; a frame-rate cap lowers the format's rate to it.
Fit Apply(const MediaConstraintsInterface::Constraint& c, cricket::VideoFormat* format) {
  using M = MediaConstraintsInterface;
  const std::string& k = c.key;
  const bool known = k == M::kMinWidth || k == M::kMaxWidth || k == M::kMinHeight || k == M::kMaxHeight ||
                     k == M::kMinAspectRatio || k == M::kMaxAspectRatio || k == M::kMinFrameRate ||
                     k == M::kMaxFrameRate;
  if (!known) return Fit::kUnknown;
  double v = 0;
  if (!ReadNumber(c.value, &v)) return Fit::kUnmet;
  const double ratio = format->height > 0 ? static_cast<double>(format->width) / format->height : 0;
  auto met = [](bool yes) { return yes ? Fit::kMet : Fit::kUnmet; };
  if (k == M::kMinWidth) return met(format->width >= v);
  if (k == M::kMaxWidth) return met(format->width <= v);
  if (k == M::kMinHeight) return met(format->height >= v);
  if (k == M::kMaxHeight) return met(format->height <= v);
  if (k == M::kMinAspectRatio) return met(ratio + kRatioMargin >= v);
  if (k == M::kMaxAspectRatio) return met(ratio - kRatioMargin <= v);
  if (k == M::kMinFrameRate) return met(format->fps >= v);
  // maxFrameRate: a faster format is asked for at the cap; a cap below one frame is unmet.
  if (v < 1) return Fit::kUnmet;
  // Truncates: a cap of 15.7 turns a 30 fps format into 15 fps, and a format already at or below
  // the cap is kept as is.
  if (format->fps > v) format->fps = static_cast<int>(v);
  return Fit::kMet;
}

// The formats that meet `c`, with their rates capped where it caps them.
std::vector<cricket::VideoFormat> Filter(const std::vector<cricket::VideoFormat>& in,
                                         const MediaConstraintsInterface::Constraint& c, bool* unknown) {
  std::vector<cricket::VideoFormat> out;
  *unknown = false;
  // Each format is copied, so a rate cap changes only the result. The known-key test does not
  // depend on the format, so an unknown key shows on the first format.
  for (cricket::VideoFormat f : in) {
    const Fit fit = Apply(c, &f);
    if (fit == Fit::kUnknown) {
      *unknown = true;
      return {};
    }
    if (fit == Fit::kMet) out.push_back(f);
  }
  return out;
}

}  // namespace

std::optional<cricket::VideoFormat> ChooseCaptureFormat(
    const std::vector<cricket::VideoFormat>& offered, const MediaConstraintsInterface::Constraints& mandatory,
    const MediaConstraintsInterface::Constraints& optional, std::string* why) {
  std::vector<cricket::VideoFormat> candidates;
  for (const auto& f : offered) {
    if (f.width > 0 && f.height > 0 && f.fps > 0) candidates.push_back(f);
  }
  if (candidates.empty()) {
    if (why) *why = "the camera offers no format";
    return std::nullopt;
  }
  for (const auto& c : mandatory) {
    bool unknown = false;
    candidates = Filter(candidates, c, &unknown);
    if (candidates.empty()) {
      // An unparseable value fails every format, so it is reported as "no format meets".
      if (why) *why = (unknown ? "unknown mandatory constraint " : "no format meets ") + c.key + " " + c.value;
      return std::nullopt;
    }
  }
  for (const auto& c : optional) {
    bool unknown = false;
    std::vector<cricket::VideoFormat> narrower = Filter(candidates, c, &unknown);
    // An unknown optional key is skipped, and one that no format meets leaves the list as it was,
    // so later optional constraints still apply.
    if (unknown) {
      LOG(LS_INFO) << "video source: optional constraint " << c.key << " is not a format's";
    } else if (!narrower.empty()) {
      candidates = std::move(narrower);
    }
  }
  const long preferred_area = long{kPreferredCaptureFormat.width} * kPreferredCaptureFormat.height;
  const cricket::VideoFormat* best = nullptr;
  long best_area = 0;
  int best_rate = 0;
  for (const auto& f : candidates) {
    const long area = std::labs(preferred_area - long{f.width} * f.height);
    const int rate = std::abs(kPreferredCaptureFormat.fps - f.fps);
    // Example: 640x360 at 30 is 76800 from 640x480 in area and 800x600 at 15 is 172800, so 640x360
    // wins. The rate decides only between equal area distances, and the first of full ties stays.
    if (!best || area < best_area || (area == best_area && rate < best_rate)) {
      best = &f;
      best_area = area;
      best_rate = rate;
    }
  }
  // best is set, because the list cannot be empty here.
  return *best;
}

}  // namespace lite
}  // namespace webrtc
