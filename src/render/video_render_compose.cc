// One pass of composing: the damaged rectangles of the window, in bands of rows looked through
// for the window's colour key, each drawn from the channels back to front (what an opaque picture
// hides is skipped) and the overlay, pictures scaled and blended where they have transparency.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "libyuv/convert_argb.h"
#include "rtc/base/colorscan.h"
#include "src/render/pixel_blend.h"
#include "src/render/video_render_compositor.h"
#include "src/render/video_render_compositor_internal.h"

namespace Vxwebrtc {

namespace {

// The rectangle a channel gets when it is pushed off the window: no area, so nothing is drawn.
constexpr float kHiddenLeft = 0.99f, kHiddenTop = 0.01f, kHiddenRight = 0.99f,
                kHiddenBottom = 0.01f;

// Colours multiplied by alpha, so that linear filtering does not bleed the colour of transparent
// pixels into their neighbours.
void Premultiply(uint32_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    const uint32_t a = p >> 24;
    if (a == 0xFF) continue;
    uint32_t out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) {
      out |= ((((p >> shift) & 0xFF) * a + 127) / 255) << shift;
    }
    pixels[i] = out;
  }
}

// Scales a picture with a bilinear filter, sampling at the target pixels' centres with the edges
// clamped, as a graphics card samples a texture; flat areas stay exactly as they are.
void ScaleBilinear(const uint32_t* src, int src_width, int src_height, uint32_t* dst, int width,
                   int height) {
  struct Tap {
    int a, b;
    uint32_t weight;  // of b, in 256ths
  };
  auto taps = [](int target, int source) {
    std::vector<Tap> out(static_cast<size_t>(target));
    for (int i = 0; i < target; ++i) {
      double pos = (i + 0.5) * source / target - 0.5;
      pos = std::clamp(pos, 0.0, static_cast<double>(source - 1));
      const int a = static_cast<int>(pos);
      out[static_cast<size_t>(i)] = {a, std::min(a + 1, source - 1),
                                     static_cast<uint32_t>(std::lround((pos - a) * 256))};
    }
    return out;
  };
  const std::vector<Tap> columns = taps(width, src_width);
  const std::vector<Tap> rows = taps(height, src_height);
  for (int y = 0; y < height; ++y) {
    const Tap& row = rows[static_cast<size_t>(y)];
    const uint32_t* top = src + static_cast<size_t>(row.a) * src_width;
    const uint32_t* bottom = src + static_cast<size_t>(row.b) * src_width;
    uint32_t* out = dst + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const Tap& c = columns[static_cast<size_t>(x)];
      const uint32_t p00 = top[c.a], p01 = top[c.b], p10 = bottom[c.a], p11 = bottom[c.b];
      if (p00 == p01 && p00 == p10 && p00 == p11) {
        out[x] = p00;
        continue;
      }
      uint32_t value = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t upper = ((p00 >> shift) & 0xFF) * (256 - c.weight) +
                               ((p01 >> shift) & 0xFF) * c.weight;
        const uint32_t lower = ((p10 >> shift) & 0xFF) * (256 - c.weight) +
                               ((p11 >> shift) & 0xFF) * c.weight;
        value |= ((upper * (256 - row.weight) + lower * row.weight + 32768) >> 16) << shift;
      }
      out[x] = value;
    }
  }
}

// Converts the part [x, x + width) x [y, y + height) of a YUV picture into opaque pixels at `out`,
// rows `out_stride` pixels apart. Two columns and two rows share a chroma sample, starting at
// even ones: a part that starts on an odd column or row has that column or row converted on its
// own, so that every pixel meets its own chroma sample whatever part of the picture is drawn.
void ConvertI420(const RenderTexture& t, int x, int y, int width, int height, uint32_t* out,
                 int out_stride) {
  const webrtc::I420VideoFrame& f = *t.yuv;
  const uint8_t* const y_plane = f.buffer(webrtc::kYPlane);
  const uint8_t* const u_plane = f.buffer(webrtc::kUPlane);
  const uint8_t* const v_plane = f.buffer(webrtc::kVPlane);
  const int y_stride = f.stride(webrtc::kYPlane);
  const int u_stride = f.stride(webrtc::kUPlane);
  const int v_stride = f.stride(webrtc::kVPlane);
  const auto block = [&](int bx, int by, int bw, int bh, uint32_t* to) {
    if (bw <= 0 || bh <= 0) return;
    const size_t row = static_cast<size_t>(by / 2), column = static_cast<size_t>(bx / 2);
    libyuv::I420ToARGB(y_plane + static_cast<size_t>(by) * y_stride + static_cast<size_t>(bx),
                       y_stride, u_plane + row * u_stride + column, u_stride,
                       v_plane + row * v_stride + column, v_stride,
                       reinterpret_cast<uint8_t*>(to), out_stride * 4, bw, bh);
  };
  const auto columns = [&](int by, int bh, uint32_t* row) {
    if (x & 1) {
      block(x, by, 1, bh, row);
      block(x + 1, by, width - 1, bh, row + 1);
    } else {
      block(x, by, width, bh, row);
    }
  };
  if (width <= 0 || height <= 0) return;
  if (y & 1) {
    columns(y, 1, out);
    columns(y + 1, height - 1, out + out_stride);
  } else {
    columns(y, height, out);
  }
}

// `parts` less `hole`: each part the hole overlaps is split into what lies above, below, left and
// right of it (at most four rectangles, none overlapping).
std::vector<PixelArea> CutOut(const std::vector<PixelArea>& parts, const PixelArea& hole) {
  std::vector<PixelArea> out;
  out.reserve(parts.size() + 3);
  for (const PixelArea& p : parts) {
    if (hole.x0 >= p.x1 || hole.x1 <= p.x0 || hole.y0 >= p.y1 || hole.y1 <= p.y0) {
      out.push_back(p);
      continue;
    }
    const int top = std::max(p.y0, hole.y0), bottom = std::min(p.y1, hole.y1);
    if (p.y0 < top) out.push_back({p.x0, p.y0, p.x1, top, true});
    if (bottom < p.y1) out.push_back({p.x0, bottom, p.x1, p.y1, true});
    if (p.x0 < hole.x0) out.push_back({p.x0, top, hole.x0, bottom, true});
    if (hole.x1 < p.x1) out.push_back({hole.x1, top, p.x1, bottom, true});
  }
  return out;
}

// Per row, the span from its first to past its last pixel that is not fully transparent.
void FindVisible(const uint32_t* pixels, int width, int height,
                 std::vector<std::pair<int, int>>* visible) {
  visible->resize(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = pixels + static_cast<size_t>(y) * width;
    int first = 0, last = width;
    while (first < width && (row[first] >> 24) == 0) ++first;
    while (last > first && (row[last - 1] >> 24) == 0) --last;
    (*visible)[static_cast<size_t>(y)] = {first, last};
  }
}

}  // namespace

namespace compositing {

bool DrawnRect(float left, float top, float right, float bottom, int width, int height,
               PixelRect* rect) {
  const double x0 = static_cast<double>(left) * width;
  const double x1 = static_cast<double>(right) * width;
  const double y0 = static_cast<double>(top) * height;
  const double y1 = static_cast<double>(bottom) * height;
  if (!(x1 > x0) || !(y1 > y0)) return false;
  const double px0 = std::ceil(x0 - 0.5), px1 = std::ceil(x1 - 0.5);
  const double py0 = std::ceil(y0 - 0.5), py1 = std::ceil(y1 - 0.5);
  const double max = VideoRenderCompositor::kMaxSide;
  if (px1 - px0 < 1 || py1 - py0 < 1 || px1 - px0 > max || py1 - py0 > max ||
      std::fabs(px0) > 4 * max || std::fabs(py0) > 4 * max) {
    return false;
  }
  rect->x = static_cast<int>(px0);
  rect->y = static_cast<int>(py0);
  rect->width = static_cast<int>(px1 - px0);
  rect->height = static_cast<int>(py1 - py0);
  return true;
}

}  // namespace compositing

using compositing::DrawnRect;
using compositing::PixelRect;

void VideoRenderCompositor::DrawPicture(uint32_t* canvas, const RenderTexture& texture,
                                        bool has_alpha, ScaledPicture* scaled, float left,
                                        float top, float right, float bottom,
                                        const PixelArea& clip) {
  RenderDevice& d = *device_;
  PixelRect rect;
  if (texture.width <= 0 || texture.height <= 0 ||
      !DrawnRect(left, top, right, bottom, d.width, d.height, &rect)) {
    return;
  }
  const int x0 = std::max(rect.x, clip.x0), x1 = std::min(rect.x + rect.width, clip.x1);
  const int y0 = std::max(rect.y, clip.y0), y1 = std::min(rect.y + rect.height, clip.y1);
  if (x0 >= x1 || y0 >= y1) return;

  const bool same_size = texture.width == rect.width && texture.height == rect.height;
  if (texture.IsYuv() && same_size && !has_alpha) {
    // A frame at its drawn size: converted straight into the picture, only where it is drawn.
    ConvertI420(texture, x0 - rect.x, y0 - rect.y, x1 - x0, y1 - y0,
                canvas + static_cast<size_t>(y0) * d.width + x0, d.width);
    return;
  }
  const uint32_t* pixels = texture.pixels.data();
  if (has_alpha || !same_size) {
    if (!scaled->valid || scaled->width != rect.width || scaled->height != rect.height) {
      scaled->width = rect.width;
      scaled->height = rect.height;
      scaled->pixels.resize(static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height));
      std::vector<uint32_t> converted;
      if (texture.IsYuv()) {
        // A frame drawn at another size than it came for (the channel moved or the window
        // changed since): scaled in RGB until the next frame comes at the new size.
        converted.resize(static_cast<size_t>(texture.width) * static_cast<size_t>(texture.height));
        ConvertI420(texture, 0, 0, texture.width, texture.height, converted.data(), texture.width);
      }
      const uint32_t* source = texture.IsYuv() ? converted.data() : texture.pixels.data();
      std::vector<uint32_t> premultiplied;
      if (has_alpha) {
        premultiplied.assign(source, source + static_cast<size_t>(texture.width) *
                                                  static_cast<size_t>(texture.height));
        Premultiply(premultiplied.data(), premultiplied.size());
        source = premultiplied.data();
      }
      if (texture.width == rect.width && texture.height == rect.height) {
        std::memcpy(scaled->pixels.data(), source, scaled->pixels.size() * sizeof(uint32_t));
      } else {
        // Done once per content or size: exactness matters more here than speed.
        ScaleBilinear(source, texture.width, texture.height, scaled->pixels.data(), rect.width,
                      rect.height);
      }
      scaled->visible.clear();
      if (has_alpha) FindVisible(scaled->pixels.data(), rect.width, rect.height, &scaled->visible);
      scaled->valid = true;
    }
    pixels = scaled->pixels.data();
  }
  for (int y = y0; y < y1; ++y) {
    const size_t row = static_cast<size_t>(y - rect.y);
    int from = x0, to = x1;
    if (has_alpha) {
      from = std::max(from, rect.x + scaled->visible[row].first);
      to = std::min(to, rect.x + scaled->visible[row].second);
      if (from >= to) continue;
    }
    const uint32_t* src = pixels + row * static_cast<size_t>(rect.width) + (from - rect.x);
    uint32_t* dst = canvas + static_cast<size_t>(y) * d.width + from;
    if (has_alpha) {
      BlendRow(src, dst, to - from);
    } else {
      std::memcpy(dst, src, static_cast<size_t>(to - from) * sizeof(uint32_t));
    }
  }
}

bool VideoRenderCompositor::OpaquePart(const CompositorChannel& channel, const PixelArea& area,
                                       PixelArea* part) const {
  const RenderTexture* texture = channel.texture_.get();
  PixelRect rect;
  if (!texture || channel.has_alpha_ || texture->width <= 0 || texture->height <= 0 ||
      !DrawnRect(channel.left_, channel.top_, channel.right_, channel.bottom_, device_->width,
                 device_->height, &rect)) {
    return false;
  }
  *part = {std::max(rect.x, area.x0), std::max(rect.y, area.y0),
           std::min(rect.x + rect.width, area.x1), std::min(rect.y + rect.height, area.y1), true};
  return part->x0 < part->x1 && part->y0 < part->y1;
}

void PixelDamage::Add(const PixelArea& area) {
  marked_ = true;
  if (whole_ || area.x1 <= area.x0 || area.y1 <= area.y0) return;
  PixelArea merged{area.x0, area.y0, area.x1, area.y1, true};
  for (size_t i = 0; i < rects_.size();) {
    const PixelArea& r = rects_[i];
    // Overlapping, or sharing a side: one rectangle. Meeting at a corner only: kept apart.
    const bool cross_x = r.x0 < merged.x1 && merged.x0 < r.x1;
    const bool cross_y = r.y0 < merged.y1 && merged.y0 < r.y1;
    const bool touch_x = r.x0 <= merged.x1 && merged.x0 <= r.x1;
    const bool touch_y = r.y0 <= merged.y1 && merged.y0 <= r.y1;
    if ((cross_x && touch_y) || (touch_x && cross_y)) {
      merged.Add(r);
      rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;  // the larger rectangle may now touch one already passed
    } else {
      ++i;
    }
  }
  rects_.push_back(merged);
  if (rects_.size() > kMaxRects) {
    PixelArea box;
    for (const PixelArea& r : rects_) box.Add(r);
    rects_.assign(1, box);
  }
}

std::vector<PixelArea> PixelDamage::Clipped(int width, int height) const {
  std::vector<PixelArea> out;
  if (whole_) {
    if (width > 0 && height > 0) out.push_back(PixelArea::Whole(width, height));
    return out;
  }
  for (const PixelArea& r : rects_) {
    const PixelArea c = r.Clipped(width, height);
    if (c.x1 > c.x0 && c.y1 > c.y0) out.push_back(c);
  }
  return out;
}

void VideoRenderCompositor::DrawArea(uint32_t* canvas, const std::vector<CompositorChannel*>& order,
                                     const PixelArea& area) {
  // What an opaque picture hides of the layers behind it is not drawn: a video that fills the
  // window would otherwise be cleared and drawn over at each of its frames, and our own camera
  // and the robot's second one hide part of its main camera and the layers under them. Front to
  // back, each layer gets the parts of the area that no opaque picture in front of it covers;
  // what is left after the last shows the background.
  std::vector<std::vector<PixelArea>> shown(order.size());
  std::vector<PixelArea> open{area};
  for (size_t i = order.size(); i-- > 0 && !open.empty();) {
    shown[i] = open;
    PixelArea opaque;
    if (OpaquePart(*order[i], area, &opaque)) open = CutOut(open, opaque);
  }
  for (const PixelArea& part : open) {
    for (int y = part.y0; y < part.y1; ++y) {
      uint32_t* row = canvas + static_cast<size_t>(y) * device_->width;
      std::fill(row + part.x0, row + part.x1, kClearColor);
    }
  }
  for (size_t i = 0; i < order.size(); ++i) {
    CompositorChannel* channel = order[i];
    if (!channel->texture_) continue;
    for (const PixelArea& part : shown[i]) {
      DrawPicture(canvas, *channel->texture_, channel->has_alpha_, &channel->scaled_,
                  channel->left_, channel->top_, channel->right_, channel->bottom_, part);
    }
  }
  if (overlay_) {
    DrawPicture(canvas, *overlay_, overlay_alpha_, &overlay_scaled_, overlay_left_, overlay_top_,
                overlay_right_, overlay_bottom_, area);
  }
}

int32_t VideoRenderCompositor::DrawChannels() {
  rtc::CritScope cs(&lock_);
  bool any_updated = !damage_.Empty();
  for (auto& [key, channel] : channels_) {
    if (channel->IsUpdated()) any_updated = true;
  }
  if (!any_updated) return -1;
  if (!device_) return -1;
  // The window's colour key, if it has one: the window is told which rectangles were drawn
  // without it, so that it need not look through them for it.
  uint32_t key = 0;
  const bool find_key = window_ && window_->GetColorKey(&key);
  // Drawn where the window keeps its picture when it offers that (no copy to hand over), else in
  // the back buffer.
  bool kept = false;
  uint32_t* const in_window =
      window_ ? window_->BeginPicture(device_->width, device_->height, &kept) : nullptr;
  const size_t count = static_cast<size_t>(device_->width) * static_cast<size_t>(device_->height);
  bool fresh = false;
  if (!in_window && device_->back_buffer.size() != count) {
    device_->back_buffer.assign(count, kClearColor);
    fresh = true;
  }
  uint32_t* const canvas = in_window ? in_window : device_->back_buffer.data();
  // Only the damaged parts of the picture are composed again; the rest is the last picture's.
  // The window's first picture of this buffer is whole, whatever changed in it, as is one in a
  // buffer that does not hold the last picture.
  const bool whole = damage_.whole() || !presented_ || fresh ||
                     (in_window != nullptr) != in_window_buffer_ || (in_window && !kept);
  const std::vector<PixelArea> areas =
      whole ? std::vector<PixelArea>{PixelArea::Whole(device_->width, device_->height)}
            : damage_.Clipped(device_->width, device_->height);
  damage_.Clear();
  if (in_window && !in_window_buffer_) {
    // The window holds the pictures from now on.
    std::vector<uint32_t>().swap(device_->back_buffer);
  }
  in_window_buffer_ = in_window != nullptr;

  // Back to front.
  std::vector<CompositorChannel*> order;
  order.reserve(channels_.size());
  for (auto it = z_order_to_channel_.rbegin(); it != z_order_to_channel_.rend(); ++it) {
    auto found = channels_.find(it->second);
    if (found == channels_.end()) continue;
    CompositorChannel* channel = found->second.get();
    if (channel->left_ > 1.f || channel->top_ > 1.f || channel->right_ > 1.f ||
        channel->bottom_ > 1.f) {
      channel->left_ = kHiddenLeft;
      channel->top_ = kHiddenTop;
      channel->right_ = kHiddenRight;
      channel->bottom_ = kHiddenBottom;
      channel->PublishDrawnSize();
    }
    order.push_back(channel);
  }
  std::vector<DamageRect> damage;
  damage.reserve(areas.size());
  for (const PixelArea& area : areas) {
    // With a key, a band of rows at a time, each looked through for it while it is still in the
    // processor's cache: looking through a whole video's rectangle afterwards (or the window's
    // thread doing it) reads it all from memory again. Without one, the area in one go.
    bool unkeyed = find_key;
    for (int y0 = area.y0, y1 = 0; y0 < area.y1; y0 = y1) {
      y1 = find_key ? std::min(area.y1, (y0 / kBandRows + 1) * kBandRows) : area.y1;
      const PixelArea band{area.x0, y0, area.x1, y1, true};
      DrawArea(canvas, order, band);
      for (int y = y0; unkeyed && y < y1; ++y) {
        const uint32_t* row = canvas + static_cast<size_t>(y) * device_->width + area.x0;
        unkeyed = !rtc::AnyPixelOfColor(row, area.x1 - area.x0, key);
      }
    }
    damage.push_back({area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0, unkeyed});
  }
  // Drawn: bitmaps as well as frames wait for their next change.
  for (CompositorChannel* channel : order) channel->updated_ = false;
  const bool shown =
      in_window ? window_->EndPicture(whole ? nullptr : &damage)
                : !window_ || window_->PresentDamaged(canvas, device_->width, device_->height,
                                                      whole ? nullptr : &damage);
  if (!shown) {
    // Not shown: the next pass tries again, with the whole picture.
    damage_.AddWhole();
    return -2;
  }
  presented_ = true;
  return 0;
}

}  // namespace Vxwebrtc
