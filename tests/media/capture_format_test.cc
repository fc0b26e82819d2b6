// The capture format a video source asks of its camera, from the formats offered and the
// source's constraints: every mandatory constraint holds, optional ones narrow while they can,
// and of what is left the size nearest to 640x480 at the rate nearest to 15 a second.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/media/videoformatchoice.h"

namespace {

using cricket::VideoFormat;
using webrtc::MediaConstraintsInterface;
using C = MediaConstraintsInterface::Constraint;

// Offered formats, largest first. 640x480 comes at 30, 15 and 5 a second and 1280x720 at 30 and
// 10, so the cases can show which rate wins at one size.
const std::vector<VideoFormat> kCamera = {
    {1920, 1080, 30}, {1280, 720, 30}, {1280, 720, 10}, {640, 480, 30}, {640, 480, 15},
    {640, 480, 5},    {640, 360, 30},  {352, 288, 30},  {320, 240, 30},
};

// Worked case: minWidth 1280 with maxHeight 720 leaves 1280x720 at 30 and at 10; 10 is 5 from 15
// and 30 is 15 from it, so 10 wins. In the optional case minWidth 1280 keeps three formats,
// minFrameRate 60 would leave none and is passed over, the unknown name changes nothing, and
// maxWidth 1280 leaves those two 1280x720 formats.
TEST(CaptureFormat, ConstraintsTable) {
  struct Case {
    const char* name;
    std::vector<VideoFormat> offered;
    std::vector<C> mandatory, optional;
    VideoFormat expected;  // width 0: none
  } cases[] = {
      {"no constraints: nearest to 640x480 at 15", kCamera, {}, {}, {640, 480, 15}},
      {"the session's: at least 15 a second and 4:3 (as written from 4/3)", kCamera,
       {{"minFrameRate", "15"}, {"minAspectRatio", "1.33333"}}, {}, {640, 480, 15}},
      {"a ratio a little above what 4:3 can reach is not met", {{640, 480, 15}, {1280, 720, 30}},
       {{"minAspectRatio", "1.34"}}, {}, {1280, 720, 30}},
      {"at most 4:3 leaves the wide sizes out", kCamera, {{"maxAspectRatio", "1.33333"}, {"minWidth", "1000"}}, {},
       {0, 0, 0}},
      {"width and height bounds", kCamera, {{"minWidth", "1280"}, {"maxHeight", "720"}}, {}, {1280, 720, 10}},
      {"a rate cap lowers a faster format to it", kCamera, {{"maxFrameRate", "10"}, {"minWidth", "1900"}}, {},
       {1920, 1080, 10}},
      {"a cap below one frame is never met", kCamera, {{"maxFrameRate", "0"}}, {}, {0, 0, 0}},
      {"faster than anything offered", kCamera, {{"minFrameRate", "60"}}, {}, {0, 0, 0}},
      {"an unreadable value", kCamera, {{"minWidth", "wide"}}, {}, {0, 0, 0}},
      {"a mandatory constraint no source knows", kCamera, {{"minResolution", "1"}}, {}, {0, 0, 0}},
      {"optional ones narrow while something is left", kCamera, {},
       {{"minWidth", "1280"}, {"minFrameRate", "60"}, {"noSuchThing", "1"}, {"maxWidth", "1280"}},
       {1280, 720, 10}},
      {"nothing offered", {}, {}, {}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases hold plain vectors; each one is copied into the Constraints type the chooser
    // takes.
    MediaConstraintsInterface::Constraints mandatory, optional;
    for (const C& m : c.mandatory) mandatory.push_back(m);
    for (const C& o : c.optional) optional.push_back(o);
    std::string why;
    const auto chosen = webrtc::ChooseCaptureFormat(c.offered, mandatory, optional, &why);
    // An expected width of 0 means the chooser must refuse and must also fill in a reason.
    if (c.expected.width == 0) {
      EXPECT_FALSE(chosen);
      EXPECT_FALSE(why.empty());
    } else {
      // When nothing was chosen, ASSERT ends the whole test before *chosen is read below, printing
      // the chooser's reason.
      ASSERT_TRUE(chosen) << why;
      EXPECT_EQ(*chosen, c.expected) << chosen->width << "x" << chosen->height << "@" << chosen->fps;
    }
  }
}

}  // namespace
