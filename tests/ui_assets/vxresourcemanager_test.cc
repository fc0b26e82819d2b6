/*
 * Tests cVxResourceManager, which turns an image id and a state number into a file path under a
 * base folder, loads it through a loader that can be passed in, and caches the bitmap under that
 * id and state. CountingLoader records each path it is asked for and can fail for chosen paths, so
 * the tests see which files are read and how often. The parameterised cases pin down path
 * resolution: a category folder, then a base name, then a word for the state. Other tests cover
 * checking the base folder, sharing cached bitmaps, explicit paths, failures that are logged and
 * not cached, decoding a real file from disk with a manager built without a loader, and the single
 * instance for the process.
 */
#include "src/ui_assets/vxresourcemanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "windows/log_capture.h"

namespace {

using windows_test::LogCapture;

// Ends in a slash, because expected paths are this string joined directly to the relative name.
constexpr char kBase[] = "/opt/orvalen/skins/render/";

// A loader that records every file it is asked for and fails for the paths it is told to.
struct CountingLoader {
  std::vector<std::string> loads;
  // Read with operator[], so a path never marked counts as not failing and loads.
  std::map<std::string, bool> failing;

  cVxResourceManager::ImageLoader Get() {
    // Captures this, so the loader must outlive the manager; each test declares it before the
    // manager.
    return [this](const std::string& path, std::string* error) -> std::unique_ptr<RenderBitmap> {
      loads.push_back(path);
      if (failing[path]) {
        *error = "broken";
        return nullptr;
      }
      // A new 1x1 bitmap on every call, so two loads always give two different pointers.
      return std::make_unique<RenderBitmap>(1, 1);
    };
  }
};

struct ResolveCase {
  const char* id;
  unsigned state;
  const char* expected;  // relative to the base folder; nullptr: no category
};

class ResolveImagePathTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveImagePathTest, CategoryBaseNameAndStateWord) {
  const ResolveCase& c = GetParam();
  // The loader always returns null, because resolving a path never loads anything.
  cVxResourceManager manager([](const std::string&, std::string*) { return nullptr; });
  ASSERT_TRUE(manager.SetBaseFolder(kBase));
  // A sentinel value that shows a failed resolution leaves the output alone.
  std::string path = "untouched";
  if (c.expected) {
    ASSERT_TRUE(manager.ResolveImagePath(c.id, c.state, &path));
    EXPECT_EQ(path, std::string(kBase) + c.expected);
  } else {
    EXPECT_FALSE(manager.ResolveImagePath(c.id, c.state, &path));
    EXPECT_EQ(path, "untouched");
  }
}

// The cases show the state rule: 0 and 1 add nothing, 2 adds "over", 3 "focus" and 4 "disable", so
// IMAGE_CONTROL_FOWARD at state 2 gives control/forwardover.png; IMAGE_TITLE_LOGO gets the title
// folder with an empty base name and comes out as title/.png.
INSTANTIATE_TEST_SUITE_P(
    Ids, ResolveImagePathTest,
    ::testing::Values(
        ResolveCase{"IMAGE_CONTROL_FOWARD", 2, "control/forwardover.png"},
        ResolveCase{"IMAGE_CONTROL_FOWARD", 0, "control/forward.png"},
        ResolveCase{"IMAGE_CONTROL_FOWARD", 1, "control/forward.png"},
        ResolveCase{"IMAGE_CONTROL_FOWARD", 3, "control/forwardfocus.png"},
        ResolveCase{"IMAGE_CONTROL_FOWARD", 4, "control/forwarddisable.png"},
        ResolveCase{"IMAGE_NOSTREAM_BKGROUND", 0, "vx.png"},
        ResolveCase{"IMAGE_POWER_PILOT_C40", 1, "power/pcharge40.png"},
        // Containment in table order: these lie with the side bar and the control panel.
        ResolveCase{"IMAGE_SIDE_HANDSTREAM", 1, "side/hand.png"},
        ResolveCase{"IMAGE_SIDE_LOCALSTREAM", 1, "side/local.png"},
        ResolveCase{"IMAGE_CONTROL_ROBOT_VOL_LOCATE", 2, "control/voice_locateover.png"},
        ResolveCase{"IMAGE_HANDSTREAM_BKGROUND", 0, "hand/handbk.png"},
        ResolveCase{"IMAGE_EXPLORESTREAM_CLOSE", 2, "exp/closeover.png"},
        ResolveCase{"IMAGE_LOCALSTREAM_CLOSE", 2, "loc/closeover.png"},
        ResolveCase{"IMAGE_CAPTION_CLOSEBOX", 2, "caption/closeover.png"},
        ResolveCase{"IMAGE_KNOCK_DIM", 0, "knock/dim_bk.png"},
        ResolveCase{"IMAGE_STANDBY_INIT", 0, "standby/initdevice.png"},
        ResolveCase{"IMAGE_SIGN_HANDMODE", 0, "sign/handmode.png"},
        ResolveCase{"IMAGE_SIDE_ROBOT_SETBAR", 0, "side/robot_toolbar.png"},
        // The listed id has two underscores; the one-underscore spelling has no base name.
        ResolveCase{"IMAGE_CONTROL__ROBOT_SPEAKER_BTN", 1, "control/horn.png"},
        ResolveCase{"IMAGE_CONTROL_ROBOT_SPEAKER_BTN", 2, "control/over.png"},
        // Only ids outside the list reach the title folder.
        ResolveCase{"IMAGE_TITLE_LOGO", 0, "title/.png"},
        ResolveCase{"IMAGE_NOTHING_KNOWN", 0, nullptr},
        ResolveCase{"", 0, nullptr}));

TEST(ResourceManagerTest, BaseFolderRefusesNothing) {
  cVxResourceManager manager;
  EXPECT_TRUE(manager.SetBaseFolder("/a/"));
  EXPECT_FALSE(manager.SetBaseFolder(nullptr));
  // Null and empty are refused and leave the earlier folder in place.
  EXPECT_FALSE(manager.SetBaseFolder(""));
  EXPECT_EQ(manager.GetBaseFolder(), "/a/");
}

TEST(ResourceManagerTest, SameIdAndStateLoadOnceAndLendOneBitmap) {
  CountingLoader loader;
  cVxResourceManager manager(loader.Get());
  manager.SetBaseFolder(kBase);

  // State 2 resolves to control/stopover.png; the second request returns the same pointer without
  // loading again.
  RenderBitmap* first = manager.GetImage("IMAGE_CONTROL_STOP", 2);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(manager.GetImage("IMAGE_CONTROL_STOP", 2), first);
  EXPECT_EQ(loader.loads, std::vector<std::string>{std::string(kBase) + "control/stopover.png"});

  // Plain and normal read the same file but are two entries with two bitmaps.
  RenderBitmap* plain = manager.GetImage("IMAGE_CONTROL_STOP", 0);
  // States 0 and 1 both resolve to control/stop.png but are cached apart, which gives three loads,
  // two of them of the same path, and three entries.
  RenderBitmap* normal = manager.GetImage("IMAGE_CONTROL_STOP", 1);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(normal, nullptr);
  EXPECT_NE(plain, normal);
  ASSERT_EQ(loader.loads.size(), 3u);
  EXPECT_EQ(loader.loads[1], loader.loads[2]);
  EXPECT_EQ(manager.CachedCount(), 3u);
}

TEST(ResourceManagerTest, ExplicitPathSkipsResolutionButIsKeptUnderIdAndState) {
  CountingLoader loader;
  cVxResourceManager manager(loader.Get());
  manager.SetBaseFolder(kBase);

  // Even an id of no category loads from an explicit path.
  RenderBitmap* cursor = manager.GetImage("NO_CATEGORY_ID", 0, "/elsewhere/a.png");
  ASSERT_NE(cursor, nullptr);
  // The bitmap is kept under id and state; a later call with no path, or with a different path,
  // returns it and loads nothing.
  EXPECT_EQ(manager.GetImage("NO_CATEGORY_ID", 0), cursor);
  EXPECT_EQ(manager.GetImage("NO_CATEGORY_ID", 0, "/elsewhere/b.png"), cursor);
  // An empty path means "resolve it".
  ASSERT_NE(manager.GetImage("IMAGE_SIDE_HANGUP", 4, ""), nullptr);
  EXPECT_EQ(loader.loads,
            (std::vector<std::string>{"/elsewhere/a.png", std::string(kBase) + "side/hangupdisable.png"}));
}

TEST(ResourceManagerTest, FailuresAreLoggedAndNothingIsKept) {
  CountingLoader loader;
  cVxResourceManager manager(loader.Get());
  manager.SetBaseFolder(kBase);
  const std::string file = std::string(kBase) + "knock/bkg.png";
  // The file that IMAGE_KNOCK_BKG at state 0 resolves to.
  loader.failing[file] = true;

  LogCapture log;
  // Null and empty ids are both logged as bad file ids.
  EXPECT_EQ(manager.GetImage(nullptr, 1), nullptr);
  EXPECT_EQ(manager.GetImage("", 1), nullptr);
  EXPECT_EQ(log.Count("Load Image at cVxResourceManager::GetImage fail for bad file id "), 2u);

  // State 5 is past the states the cases above use and is logged as a bad category; the message
  // joins the id and "category=" with no space between them.
  EXPECT_EQ(manager.GetImage("IMAGE_KNOCK_BKG", 5), nullptr);
  EXPECT_EQ(log.Count("Load Image at cVxResourceManager::GetImage fail for bad category "
                      "IMAGE_KNOCK_BKGcategory=5"),
            1u);

  // An id with no category is logged as a file name failure.
  EXPECT_EQ(manager.GetImage("IMAGE_UNKNOWN", 3), nullptr);
  EXPECT_EQ(log.Count("Load Image at cVxResourceManager::GetImage fail for file name "
                      "IMAGE_UNKNOWNcategory=3"),
            1u);

  // The path resolves, but the loader fails for it.
  EXPECT_EQ(manager.GetImage("IMAGE_KNOCK_BKG", 0), nullptr);
  EXPECT_EQ(log.Count("Load Image at cVxResourceManager::GetImage fail for load file " + file), 1u);
  // Every logged line starts with "Error(".
  for (const auto& line : log.lines) EXPECT_EQ(line.rfind("Error(", 0), 0u) << line;
  EXPECT_EQ(manager.CachedCount(), 0u);

  // The file appears later: the next call loads it.
  loader.failing[file] = false;
  EXPECT_NE(manager.GetImage("IMAGE_KNOCK_BKG", 0), nullptr);
  // Only the two attempts at knock/bkg.png reached the loader; the id, category and name failures
  // stopped before any load.
  EXPECT_EQ(loader.loads.size(), 2u);
}

// A 24-bit BMP of two pixels, red then blue, bottom-up with rows padded to four bytes.
void WriteTwoPixelBmp(const std::string& path) {
  const unsigned char bmp[] = {
      'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
      40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // info header
      0, 0, 255, 255, 0, 0, 0, 0,                       // pixels (B, G, R) and padding
  };
  FILE* f = std::fopen(path.c_str(), "wb");
  // An ASSERT in this helper returns only from the helper, not from the calling test.
  ASSERT_NE(f, nullptr);
  std::fwrite(bmp, 1, sizeof(bmp), f);
  std::fclose(f);
}

TEST(ResourceManagerTest, DecodesPictureFilesFromDisk) {
  char dir_template[] = "/tmp/orvalen_images_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = std::string(dir_template) + "/";
  ASSERT_EQ(mkdir((dir + "side").c_str(), 0700), 0);
  WriteTwoPixelBmp(dir + "side/hangup.png");  // the decoder goes by content, not by name

  cVxResourceManager manager;
  manager.SetBaseFolder(dir.c_str());
  // State 1 resolves to side/hangup.png, the file just written.
  RenderBitmap* bitmap = manager.GetImage("IMAGE_SIDE_HANGUP", 1);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->width, 2);
  EXPECT_EQ(bitmap->height, 1);
  // The bottom-up row comes back left to right with the red pixel first, as the helper's comment
  // describes.
  EXPECT_EQ(bitmap->pixels, (std::vector<uint32_t>{0xFFFF0000u, 0xFF0000FFu}));

  LogCapture log;
  // State 2 resolves to side/hangupover.png, which was never written.
  EXPECT_EQ(manager.GetImage("IMAGE_SIDE_HANGUP", 2), nullptr);  // no such file
  EXPECT_EQ(log.Count("fail for load file " + dir + "side/hangupover.png"), 1u);

  std::remove((dir + "side/hangup.png").c_str());
  rmdir((dir + "side").c_str());
  rmdir(dir.c_str());
}

TEST(ResourceManagerTest, InstanceIsOneForTheProcess) {
  // Every call returns the same pointer.
  EXPECT_NE(cVxResourceManager::Instance(), nullptr);
  EXPECT_EQ(cVxResourceManager::Instance(), cVxResourceManager::Instance());
}

}  // namespace
