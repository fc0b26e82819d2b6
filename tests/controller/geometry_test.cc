// Explore-view click geometry against a synthetic calibrated camera: a floor point projected into
// the image must come back as the same distance and angle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/conductor/robotcommand.h"

namespace {

// Focal lengths and principal point in pixels for a 640 by 480 image, with the principal point at
// its centre, and the camera's height above the floor in the same units as the floor points.
constexpr double kFx = 500, kFy = 480, kCx = 320, kCy = 240, kHeight = 1000;

// A camera kHeight above the floor's origin looking straight down: camera x along floor X,
// camera y along floor -Y. Reference point (0, 0).
DistanceParams DownwardCamera() {
  DistanceParams p;
  p.version = 2;
  // The accepted range is 100 to 1000 inclusive: 99 and 1000.1 are refused below, while 100, 1000
  // and a float that rounds to exactly 1000 load.
  p.maxdistance = 500;
  p.width = 640;
  p.height = 480;
  const double intrinsic[4] = {kFx, kFy, kCx, kCy};
  // A rotation with determinant 1 that keeps x and negates y and z, so the optical axis points
  // down at the floor; the refusal test swaps only this field for a singular or all-zero matrix.
  const double matrix[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
  const double translation[3] = {0, 0, kHeight};
  std::copy(intrinsic, intrinsic + 4, p.intrinsic);
  std::copy(matrix, matrix + 9, p.matrix);
  std::copy(translation, translation + 3, p.translation);
  return p;
}

// Where the downward camera sees the floor point (X, Y).
void Project(double X, double Y, double* px, double* py) {
  *px = kFx * X / kHeight + kCx;
  *py = kFy * -Y / kHeight + kCy;
}

class GeometryTest : public ::testing::Test {
 protected:
  // Unloading after every test means each test starts with nothing loaded, which the refusal and
  // unload tests depend on.
  ~GeometryTest() override { unload_distance_params(); }
};

TEST_F(GeometryTest, FloorPointsComeBackThroughTheCamera) {
  const DistanceParams p = DownwardCamera();
  ASSERT_TRUE(load_distance_params(&p));
  const struct { double X, Y; } points[] = {{100, 0}, {0, 100}, {-250, 80}, {30, -40}, {1, 1}};
  for (const auto& pt : points) {
    double px, py, distance, angle;
    Project(pt.X, pt.Y, &px, &py);
    ASSERT_TRUE(pixel_to_distance_angle(px, py, &distance, &angle));
    // The reported distance is the floor distance divided by 10: for (-250, 80), hypot is 262.488,
    // so 26.2488 is expected.
    EXPECT_NEAR(distance, std::hypot(pt.X, pt.Y) / 10, 1e-9) << pt.X << "," << pt.Y;
    // The angle is atan2 in degrees, negated and truncated toward zero, then lowered by 90 and
    // compared exactly as a whole number: (30, -40) gives -53.13°, then m = 53 and angle -37; (0,
    // 100) gives m = -90 and angle -180.
    const int m = static_cast<int>(std::trunc(std::atan2(pt.Y, pt.X) * -180 / 3.1415926));
    EXPECT_EQ(angle, m - 90) << pt.X << "," << pt.Y;
  }
}

TEST_F(GeometryTest, TheDistortionIsUndoneBeforeBackProjection) {
  DistanceParams p = DownwardCamera();
  p.distortion[0] = 0.1;  // k1
  ASSERT_TRUE(load_distance_params(&p));
  // Distort the ideal image point of floor (100, 50) with k1 and check that it comes back.
  const double x = 100 / kHeight, y = -50 / kHeight;
  const double r2 = x * x + y * y;
  // With k1 = 0.1 the ideal point (0.1, -0.05) has r² = 0.0125 and is scaled by 1.00125, giving
  // pixel (370.0625, 215.97) instead of (370, 216).
  const double px = kFx * x * (1 + 0.1 * r2) + kCx, py = kFy * y * (1 + 0.1 * r2) + kCy;
  double distance, angle;
  ASSERT_TRUE(pixel_to_distance_angle(px, py, &distance, &angle));
  // The tolerance here is 1e-6, looser than the 1e-9 of the undistorted points.
  EXPECT_NEAR(distance, std::hypot(100, 50) / 10, 1e-6);
}

TEST_F(GeometryTest, IdentityFloorAndZeroTranslationMeasureTheReferencePoint) {
  DistanceParams p = DownwardCamera();
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(identity, identity + 9, p.matrix);
  // An identity floor matrix with no height gives every pixel the same result, which then depends
  // on the corrector plate alone.
  p.translation[2] = 0;
  const struct {
    double plate[4];
    double distance;
    double angle;
  } rows[] = {
      {{3, 4, 2, 0}, 1, 36},      // X = -6, Y = -8: m 126
      {{-5, 0, 2, 0}, 1, -90},    // X > 0, Y = 0: m 0
      {{0, 0, 1, -10}, 1, -180},  // X = 0, Y > 0: m -90
  };
  for (const auto& row : rows) {
    // The plate is copied into p and p is reloaded for each row, so each row's conversions use
    // that row's plate; the expected angle is m minus 90 as above, so 126 gives 36, 0 gives -90
    // and -90 gives -180.
    std::copy(row.plate, row.plate + 4, p.corrector_plate);
    ASSERT_TRUE(load_distance_params(&p));
    double distance, angle;
    // Columns at both edges and the centre of row 100 must all give the row's values.
    for (double px : {0.0, 320.0, 639.0}) {
      ASSERT_TRUE(pixel_to_distance_angle(px, 100, &distance, &angle));
      EXPECT_DOUBLE_EQ(distance, row.distance);
      EXPECT_EQ(angle, row.angle);
    }
  }
}

TEST_F(GeometryTest, Clicks) {
  const DistanceParams p = DownwardCamera();
  ASSERT_TRUE(load_distance_params(&p));
  double base, ignored;
  // The distance at the bottom edge below the centre column; each click distance is the floor
  // distance minus this value.
  ASSERT_TRUE(pixel_to_distance_angle(320, 480, &base, &ignored));
  int16_t angle = 0, distance = 0;

  // A click above row 30 is measured at row 30.
  ASSERT_TRUE(click_to_move(400, 10, 640, 480, &angle, &distance));
  int16_t angle30, distance30;
  ASSERT_TRUE(click_to_move(400, 30, 640, 480, &angle30, &distance30));
  EXPECT_EQ(angle, angle30);
  EXPECT_EQ(distance, distance30);
  double d, a;
  ASSERT_TRUE(pixel_to_distance_angle(400, 30, &d, &a));
  // The click distance is the floor distance past the base, capped at maxdistance (500 here) and
  // truncated toward zero.
  EXPECT_EQ(distance30, static_cast<int16_t>(std::trunc(std::min(d - base, 500.0))));
  EXPECT_EQ(angle30, static_cast<int16_t>(a));

  // The bottom 30 rows only turn.
  ASSERT_TRUE(click_to_move(100, 460, 640, 480, &angle, &distance));
  // Row 460 lies within the bottom 30 rows of 480, so the click only turns: the distance is 0 and
  // the angle is still set.
  EXPECT_EQ(distance, 0);
  ASSERT_TRUE(pixel_to_distance_angle(100, 460, &d, &a));
  EXPECT_EQ(angle, static_cast<int16_t>(a));

  // A view at half size doubles the click; any other size is refused.
  int16_t half_angle, half_distance;
  // At 320 by 240 the click (200, 15) is doubled to (400, 30) of the 640 by 480 image, so both
  // clicks give the same move.
  ASSERT_TRUE(click_to_move(200, 15, 320, 240, &half_angle, &half_distance));
  ASSERT_TRUE(click_to_move(400, 30, 640, 480, &angle, &distance));
  EXPECT_EQ(half_angle, angle);
  EXPECT_EQ(half_distance, distance);
  // Only exactly half the calibrated size is scaled: 321 wide, double size and an x of INT_MAX are
  // all refused.
  EXPECT_FALSE(click_to_move(200, 15, 321, 240, &angle, &distance));
  EXPECT_FALSE(click_to_move(200, 15, 1280, 960, &angle, &distance));
  EXPECT_FALSE(click_to_move(std::numeric_limits<int>::max(), 15, 320, 240, &angle, &distance));

  // Far clicks are capped at the calibrated distance.
  DistanceParams far = p;
  far.maxdistance = 100;
  // Loading again replaces the parameters loaded above, so the cap becomes 100.
  ASSERT_TRUE(load_distance_params(&far));
  ASSERT_TRUE(click_to_move(639, 30, 640, 480, &angle, &distance));
  EXPECT_LE(distance, 100);
}

// Each row first loads a good calibration; after the bad one is refused, both conversions must
// fail, so a refused load does not leave the earlier good one in place.
TEST_F(GeometryTest, UnusableCalibrationsAreRefusedAndLeaveNothingLoaded) {
  const struct {
    const char* name;
    void (*change)(DistanceParams*);
  } rows[] = {
      {"version 1", [](DistanceParams* p) { p->version = 1; }},
      {"width 0", [](DistanceParams* p) { p->width = 0; }},
      {"height 0", [](DistanceParams* p) { p->height = 0; }},
      {"width beyond 16 bits", [](DistanceParams* p) { p->width = 40000; }},
      {"negative height", [](DistanceParams* p) { p->height = -480; }},
      {"maxdistance 99", [](DistanceParams* p) { p->maxdistance = 99; }},
      {"maxdistance 1000.1",
       [](DistanceParams* p) { p->maxdistance = static_cast<float>(1000.1); }},
      {"maxdistance NaN",
       [](DistanceParams* p) { p->maxdistance = std::numeric_limits<double>::quiet_NaN(); }},
      {"singular floor matrix",
       [](DistanceParams* p) {
         // The second row is twice the first, so the determinant is 0.
         const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
         std::copy(singular, singular + 9, p->matrix);
       }},
      {"zero floor matrix", [](DistanceParams* p) { std::fill(p->matrix, p->matrix + 9, 0.0); }},
      {"focal length 0", [](DistanceParams* p) { p->intrinsic[0] = 0; }},
      {"NaN intrinsic",
       [](DistanceParams* p) { p->intrinsic[2] = std::numeric_limits<double>::quiet_NaN(); }},
      {"infinite translation",
       [](DistanceParams* p) { p->translation[0] = std::numeric_limits<double>::infinity(); }},
      {"NaN distortion",
       [](DistanceParams* p) { p->distortion[3] = std::numeric_limits<double>::quiet_NaN(); }},
      {"reference point beyond int",
       [](DistanceParams* p) {
         // Plate values this large put the reference point outside the range of int.
         p->corrector_plate[0] = 1e10;
         p->corrector_plate[2] = 1e10;
       }},
  };
  for (const auto& row : rows) {
    const DistanceParams good = DownwardCamera();
    ASSERT_TRUE(load_distance_params(&good));
    DistanceParams bad = DownwardCamera();
    row.change(&bad);
    EXPECT_FALSE(load_distance_params(&bad)) << row.name;
    double d, a;
    EXPECT_FALSE(pixel_to_distance_angle(320, 100, &d, &a)) << row.name;
    int16_t angle, distance;
    EXPECT_FALSE(click_to_move(320, 100, 640, 480, &angle, &distance)) << row.name;
  }
  // A null pointer is refused as well.
  EXPECT_FALSE(load_distance_params(nullptr));
}

TEST_F(GeometryTest, OnlyTheExploreCameraLoadsAndUnloadingStopsConversions) {
  const DistanceParams p = DownwardCamera();
  // Parameters for the main camera are refused, and so is a null pointer for the explore camera;
  // only the explore camera with parameters loads.
  EXPECT_FALSE(load_explore_distance_params(DEVICE_MAINCAPS, &p));
  EXPECT_FALSE(load_explore_distance_params(DEVICE_EXPLORECAPS, nullptr));
  EXPECT_TRUE(load_explore_distance_params(DEVICE_EXPLORECAPS, &p));
  double d, a;
  EXPECT_TRUE(pixel_to_distance_angle(320, 100, &d, &a));
  unload_distance_params();
  EXPECT_FALSE(pixel_to_distance_angle(320, 100, &d, &a));
}

TEST_F(GeometryTest, ABoundaryOfTheRangeIsAccepted) {
  // The float cast of 1000.00001 rounds to exactly 1000, so it lands on the upper bound.
  for (double maxdistance : {100.0, 1000.0, static_cast<double>(static_cast<float>(1000.00001))}) {
    DistanceParams p = DownwardCamera();
    p.maxdistance = maxdistance;
    EXPECT_TRUE(load_distance_params(&p)) << maxdistance;
  }
}

}  // namespace
