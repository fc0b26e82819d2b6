// Explore-view click geometry: a clicked pixel is undistorted with the explore camera's
// intrinsics, back-projected onto the floor with its extrinsic matrix and translation, and
// measured from the robot's reference point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "src/conductor/robotcommand.h"

namespace {

struct ExploreGeometry {
  double a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // camera matrix
  double d[8] = {};                           // k1 k2 p1 p2 k3 k4 k5 k6
  double m[9] = {};                           // inverse of the floor matrix
  double t[3] = {};
  int ox = 0;
  int oy = 0;
  double maxdistance = 0;  // 0: not loaded
  double base_distance = 0;
  int16_t width = 0;
  int16_t height = 0;
};

std::mutex& GeometryLock() {
  static std::mutex lock;
  return lock;
}
ExploreGeometry& Geometry() {
  static ExploreGeometry geometry;
  return geometry;
}

bool AllFinite(const double* v, size_t n) {
  return std::all_of(v, v + n, [](double x) { return std::isfinite(x); });
}

// The inverse by cofactors; false for a matrix without one.
bool Invert3(const double* b, double* out) {
  const double c0 = b[4] * b[8] - b[5] * b[7];
  const double c1 = b[5] * b[6] - b[3] * b[8];
  const double c2 = b[3] * b[7] - b[4] * b[6];
  const double det = b[0] * c0 + b[1] * c1 + b[2] * c2;
  if (det == 0 || !std::isfinite(det)) return false;
  const double inv[9] = {c0, b[2] * b[7] - b[1] * b[8], b[1] * b[5] - b[2] * b[4],
                         c1, b[0] * b[8] - b[2] * b[6], b[2] * b[3] - b[0] * b[5],
                         c2, b[1] * b[6] - b[0] * b[7], b[0] * b[4] - b[1] * b[3]};
  for (int i = 0; i < 9; ++i) out[i] = inv[i] / det;
  return AllFinite(out, 9);
}

// A double that truncates into an int without overflow.
bool TruncToInt(double v, int* out) {
  if (!std::isfinite(v) || v <= static_cast<double>(std::numeric_limits<int>::min()) - 1 ||
      v >= static_cast<double>(std::numeric_limits<int>::max()) + 1) {
    return false;
  }
  *out = static_cast<int>(std::trunc(v));
  return true;
}

// The fixed-point undistortion of the rational camera model, then the mapping through h.
bool undistort_point(const ExploreGeometry& g, double px, double py, const double* h, double* u,
                    double* v) {
  const double fx = g.a[0], fy = g.a[4], cx = g.a[2], cy = g.a[5];
  const double k1 = g.d[0], k2 = g.d[1], p1 = g.d[2], p2 = g.d[3];
  const double k3 = g.d[4], k4 = g.d[5], k5 = g.d[6], k6 = g.d[7];
  const double x0 = (px - cx) / fx, y0 = (py - cy) / fy;
  double x = x0, y = y0;
  for (int i = 0; i < 5; ++i) {
    const double r2 = x * x + y * y;
    const double den = 1 + ((k3 * r2 + k2) * r2 + k1) * r2;
    if (den == 0) return false;
    const double icdist = (1 + ((k6 * r2 + k5) * r2 + k4) * r2) / den;
    const double dx = 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
    const double dy = p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    x = (x0 - dx) * icdist;
    y = (y0 - dy) * icdist;
  }
  const double den = h[6] * x + h[7] * y + h[8];
  if (den == 0) return false;
  const double w = 1 / den;
  *u = (h[0] * x + h[1] * y + h[2]) * w;
  *v = (h[3] * x + h[4] * y + h[5]) * w;
  return std::isfinite(*u) && std::isfinite(*v);
}

// The pixel's point on the floor: undistorted and mapped through the floor matrix's inverse,
// then seen from the camera's centre in floor coordinates (-m t).
bool image_to_plane(const ExploreGeometry& g, double px, double py, double* fx, double* fy) {
  double u, v;
  if (!undistort_point(g, px, py, g.m, &u, &v)) return false;
  const double* m = g.m;
  const double c[3] = {-(m[0] * g.t[0] + m[1] * g.t[1] + m[2] * g.t[2]),
                       -(m[3] * g.t[0] + m[4] * g.t[1] + m[5] * g.t[2]),
                       -(m[6] * g.t[0] + m[7] * g.t[1] + m[8] * g.t[2])};
  *fx = c[0] - u * c[2];
  *fy = c[1] - v * c[2];
  return true;
}

bool DistanceAngle(const ExploreGeometry& g, double px, double py, double* distance,
                   double* angle) {
  if (g.maxdistance == 0) return false;
  double floor_x, floor_y;
  if (!image_to_plane(g, px, py, &floor_x, &floor_y)) return false;
  const double x = floor_x - g.ox;
  const double y = floor_y - g.oy;
  const double dist = std::sqrt(x * x + y * y) / 10;
  int deg;
  if (!std::isfinite(dist) || !TruncToInt(std::atan2(y, x) * -180 / 3.1415926, &deg)) {
    return false;
  }
  *distance = dist;
  *angle = deg - 90;
  return true;
}

}  // namespace

bool load_distance_params(const DistanceParams* p) {
  std::lock_guard<std::mutex> lock(GeometryLock());
  ExploreGeometry& g = Geometry();
  g.maxdistance = 0;
  if (!p || p->height == 0 || p->width == 0 || p->version != 2 || !(p->maxdistance >= 100) ||
      !(p->maxdistance <= 1000)) {
    return false;
  }
  // The sizes travel as 16-bit values; the numbers must be usable at all.
  if (p->width < 0 || p->width > INT16_MAX || p->height < 0 || p->height > INT16_MAX ||
      !AllFinite(p->corrector_plate, 4) || !AllFinite(p->intrinsic, 4) ||
      !AllFinite(p->distortion, 4) || !AllFinite(p->matrix, 9) || !AllFinite(p->translation, 3)) {
    return false;
  }
  ExploreGeometry next;
  next.width = static_cast<int16_t>(p->width);
  next.height = static_cast<int16_t>(p->height);
  next.a[0] = p->intrinsic[0];
  next.a[4] = p->intrinsic[1];
  next.a[2] = p->intrinsic[2];
  next.a[5] = p->intrinsic[3];
  // A focal length of 0 makes the camera matrix singular: no pixel could be undistorted.
  if (next.a[0] == 0 || next.a[4] == 0) return false;
  std::copy(p->distortion, p->distortion + 4, next.d);
  if (!Invert3(p->matrix, next.m)) return false;
  std::copy(p->translation, p->translation + 3, next.t);
  const double* plate = p->corrector_plate;
  if (!TruncToInt(plate[0] * plate[2], &next.ox) ||
      !TruncToInt(plate[1] * plate[2] + plate[3], &next.oy)) {
    return false;
  }
  next.maxdistance = p->maxdistance;
  double angle;
  if (!DistanceAngle(next, std::trunc(p->width / 2.0), p->height, &next.base_distance, &angle)) {
    return false;
  }
  g = next;
  return true;
}

bool load_explore_distance_params(int kind, const DistanceParams* params) {
  if (kind != DEVICE_EXPLORECAPS || !params) return false;
  return load_distance_params(params);
}

void unload_distance_params() {
  std::lock_guard<std::mutex> lock(GeometryLock());
  Geometry().maxdistance = 0;
}

bool pixel_to_distance_angle(double x, double y, double* distance, double* angle) {
  std::lock_guard<std::mutex> lock(GeometryLock());
  return DistanceAngle(Geometry(), x, y, distance, angle);
}

bool click_to_move(int x, int y, int shown_width, int shown_height, int16_t* angle,
                   int16_t* distance) {
  std::lock_guard<std::mutex> lock(GeometryLock());
  const ExploreGeometry& g = Geometry();
  // Anything beyond the 16-bit sizes of the calibration is off the image anyway.
  if (g.maxdistance == 0 || std::abs(x) > INT16_MAX || std::abs(y) > INT16_MAX) return false;
  if (shown_width == g.width && shown_height == g.height) {
    // As shown.
  } else if (g.width == 2 * shown_width && g.height == 2 * shown_height) {
    x *= 2;
    y *= 2;
  } else {
    return false;
  }
  y = std::max(y, 30);
  double dist, ang;
  if (!DistanceAngle(g, x, y, &dist, &ang)) return false;
  int d, a;
  if (!TruncToInt(std::min(dist - g.base_distance, g.maxdistance), &d) || !TruncToInt(ang, &a) ||
      d < INT16_MIN || a < INT16_MIN || a > INT16_MAX) {
    return false;
  }
  *angle = static_cast<int16_t>(a);
  *distance = static_cast<int16_t>(y > g.height - 30 ? 0 : d);
  return true;
}
