// The skins tree that the build puts beside the program, checked against what the code asks for.
// The names come from the code itself (the image manager's id table, and the skin files, control
// names, picture files and sounds written in the windows' sources), so the check follows the code
// as it grows; the lists below add what the code forms at run time (numbered frames, battery
// bands) and the structure the robot list relies on.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/media/image_file.h"
#include "platform/ui/builder.h"
#include "platform/ui/control.h"
#include "platform/ui/paintmanager.h"
#include "src/ui_assets/vxresourcemanager.h"
#include "src/windows/windowbase.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRepo = fs::path(ORVALEN_SOURCE_DIR);
const fs::path kSkins = ORVALEN_SKINS_DIR;
const fs::path kUi = kSkins / "ui";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every match of `pattern`'s first group in `text`.
std::set<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> out;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    out.insert((*it)[1].str());
  }
  return out;
}

// The program's own sources (the windows and the scene, whatever files they are split into).
std::vector<fs::path> Sources() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(kRepo / "src")) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".cc" || ext == ".h")) out.push_back(e.path());
  }
  return out;
}

std::string SourcesText(const std::string& stem_prefix) {
  std::string all;
  for (const fs::path& p : Sources()) {
    if (p.parent_path().filename() == "windows" &&
        p.filename().string().rfind(stem_prefix, 0) == 0) {
      all += ReadText(p);
    }
  }
  return all;
}

class Builder : public ui::IDialogBuilderCallback {
 public:
  ui::Control* CreateControl(std::string_view name) override { return CreateCustomControl(name); }
};

// A skin file of the ui folder built as the windows build it; nullptr with a failure recorded.
std::unique_ptr<ui::Control> Build(const std::string& file) {
  ui::PaintManager::SetResourcePath(kUi.string() + "/");
  ui::DialogBuilder builder;
  Builder callback;
  std::unique_ptr<ui::Control> root(builder.Create(file, &callback));
  EXPECT_NE(root, nullptr) << file << ": " << builder.GetError();
  EXPECT_TRUE(builder.GetSkipped().empty()) << file << " names unknown control types";
  return root;
}

bool LoadsAs(const fs::path& path, int* width = nullptr, int* height = nullptr) {
  platform::ImagePixels pixels;
  std::string error;
  if (!platform::LoadImageFile(path.string(), &pixels, &error)) return false;
  if (width) *width = pixels.width;
  if (height) *height = pixels.height;
  return pixels.width > 0 && pixels.height > 0;
}

TEST(ShippedSkinsTest, EveryPictureDecodes) {
  int count = 0;
  for (const auto& e : fs::recursive_directory_iterator(kSkins)) {
    if (e.path().extension() != ".png") continue;
    ++count;
    EXPECT_TRUE(LoadsAs(e.path())) << e.path();
  }
  EXPECT_GT(count, 500);
}

TEST(ShippedSkinsTest, EverySceneImageInEveryStateAtBothScales) {
  std::set<std::string> ids;
  for (const std::string& id : cVxResourceManager::ListedIds()) ids.insert(id);
  EXPECT_EQ(ids.size(), 129u);
  // Ids the code names anywhere (the scene may ask for some the table does not list: those
  // must resolve to shipped files too). A literal that a number is appended to is a prefix of
  // listed ids, not an id.
  for (const fs::path& p : Sources()) {
    for (const std::string& id : Matches(ReadText(p), "\"(IMAGE_[A-Z0-9_]+)\"(?!\\s*\\+)")) {
      ids.insert(id);
    }
  }
  for (const char* scale : {"render", "render2x"}) {
    cVxResourceManager manager;
    ASSERT_TRUE(manager.SetBaseFolder((kSkins / scale).string().append("/").c_str()));
    for (const std::string& id : ids) {
      // Images take the plain state, buttons the four others: every id ships all of them.
      for (unsigned state = IMAGE_STATE_NORMAL; state <= IMAGE_STATE_DISABLE; ++state) {
        std::string path;
        ASSERT_TRUE(manager.ResolveImagePath(id.c_str(), state, &path)) << id;
        int w = 0, h = 0;
        ASSERT_TRUE(LoadsAs(path, &w, &h)) << id << " state " << state << ": " << path;
        if (std::string(scale) == "render") continue;
        // The scale-2 picture is the scale-1 one drawn at twice the size.
        std::string one;
        manager.ResolveImagePath(id.c_str(), state, &one);
        one.replace(one.find("/render2x/"), 10, "/render/");
        int w1 = 0, h1 = 0;
        ASSERT_TRUE(LoadsAs(one, &w1, &h1));
        EXPECT_EQ(w, 2 * w1) << path;
        EXPECT_EQ(h, 2 * h1) << path;
      }
      EXPECT_NE(manager.GetImage(id.c_str(), IMAGE_STATE_PLAIN), nullptr) << id;
    }
  }
}

TEST(ShippedSkinsTest, CursorIconAndSounds) {
  int w = 0, h = 0;
  // The explore view's drive cursor, as a picture that SDL makes a colour cursor from.
  ASSERT_TRUE(LoadsAs(kSkins / "render" / "exp" / "mta.png", &w, &h));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  ASSERT_TRUE(LoadsAs(kUi / "icon.png", &w, &h));
  EXPECT_EQ(w, h);

  // Every sound the code names, decodable; the ring outlasts the 30 s a call may ring.
  std::set<std::string> sounds;
  for (const fs::path& p : Sources()) {
    for (const std::string& s : Matches(ReadText(p), "\"/?(?:skins/)?([A-Za-z0-9_]+\\.mp3)\"")) {
      sounds.insert(s);
    }
  }
  sounds.insert("ringbell.mp3");
  sounds.insert("du.mp3");
  ASSERT_EQ(mpg123_init(), MPG123_OK);
  for (const std::string& name : sounds) {
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    ASSERT_NE(mh, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    long rate = 0;
    int channels = 0, encoding = 0;
    const std::string path = (kSkins / name).string();
    ASSERT_EQ(mpg123_open(mh, path.c_str()), MPG123_OK) << path;
    ASSERT_EQ(mpg123_getformat(mh, &rate, &channels, &encoding), MPG123_OK) << path;
    mpg123_scan(mh);
    double seconds = static_cast<double>(mpg123_length(mh)) / static_cast<double>(rate);
    EXPECT_GT(seconds, 0.1) << name;
    if (name == "ringbell.mp3") {
      EXPECT_GE(seconds, 30.0);
    } else if (name == "du.mp3") {
      EXPECT_LT(seconds, 2.0);
    }
    mpg123_close(mh);
    mpg123_delete(mh);
  }
}

// Every picture a skin file names exists in the ui folder.
TEST(ShippedSkinsTest, SkinFilesBuildAndTheirPicturesExist) {
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(kUi)) {
    if (e.path().extension() == ".xml") files.insert(e.path().filename().string());
  }
  // The skin files the windows name.
  for (const fs::path& p : Sources()) {
    for (const std::string& f : Matches(ReadText(p), "\"([A-Za-z_]+(?:\\.[0-9]+)?\\.xml)\"")) {
      EXPECT_TRUE(files.count(f)) << f << " (named in " << p.filename() << ") is not shipped";
    }
  }
  for (const char* f : {"login.xml", "listItem.xml", "dialog.xml", "upgrade.xml", "main_box.1280.xml",
                        "main_box.960.xml", "single_btn_line.1280.xml", "single_btn_line.960.xml"}) {
    EXPECT_TRUE(files.count(f)) << f;
  }
  const std::string attrs =
      "(?:bkimage|normalimage|hotimage|pushedimage|disabledimage|selectedimage|selectedhotimage|"
      "focusedimage|foreimage)=\"([^\"]+)\"";
  for (const std::string& f : files) {
    Build(f);
    for (const std::string& value : Matches(ReadText(kUi / f), attrs)) {
      std::string file = ui::ImageRef::Parse(value).file;
      EXPECT_TRUE(LoadsAs(kUi / file)) << f << " names " << file;
    }
  }
}

// Picture files the windows' code names (literally, or as the numbered and banded names it forms).
TEST(ShippedSkinsTest, PicturesTheWindowsNameExist) {
  std::set<std::string> names;
  for (const fs::path& p : Sources()) {
    if (p.parent_path().filename() != "windows") continue;
    for (const std::string& n : Matches(ReadText(p), "\"([A-Za-z0-9_]+\\.png)\"")) names.insert(n);
  }
  for (int i = 0; i < 12; ++i) names.insert("waitting" + std::to_string(i) + ".png");
  for (int band : {0, 20, 40, 60, 80, 100}) {
    names.insert("battery" + std::to_string(band) + ".png");
    names.insert("bat_charge" + std::to_string(band) + ".png");
  }
  for (const char* n :
       {"state_nor.png", "state_limit.png", "state_working.png", "state_forbid.png",
        "connect_nor.png", "connect_nor_hot.png", "connect_limit.png", "connect_limit_hot.png",
        "connect_forbid_nor.png", "connect_forbid_hot.png", "limitTip.png", "unuseableTip.png",
        "block_bk_limit.png", "block_bk_working.png", "block_bk_forbid.png", "pwd_hot.png",
        "pwd_nor.png", "progress_grid.png"}) {
    names.insert(n);
  }
  for (const std::string& n : names) EXPECT_TRUE(LoadsAs(kUi / n)) << n;
}

// The control names a window's code looks up, found in the skins that window builds.
TEST(ShippedSkinsTest, ControlsTheWindowsLookUpExist) {
  struct Window {
    const char* source_prefix;
    std::vector<std::vector<const char*>> skins;  // each alternative set (one per screen tier)
    std::set<std::string> required;               // from the window's own description
  } windows[] = {
      {"mainframe",
       {{"main_box.1280.xml", "single_btn_line.1280.xml"},
        {"main_box.960.xml", "single_btn_line.960.xml"}},
       {"closebtn", "minbtn", "btnContainer", "waitBkg", "wait", "ver", "knockBk", "knockTip",
        "peerlist", "ItemPlate1", "ItemPlate2", "nameLab1", "nameLab2", "addr1", "addr2",
        "statusLab", "connectBtn", "tipIcon", "tipText", "battery", "placeHolder", "shadow",
        "tipHL"}},
      {"upgradewnd", {{"upgrade.xml"}}, {}},
      {"dialogwnd", {{"dialog.xml"}}, {}},
      {"loginwnd",
       {{"login.xml", "listItem.xml"}},
       {"loginBtn", "accountCombo", "accountEdit", "pwdEdit", "pwdBkg", "tipLab", "tip", "ver",
        "savePwdChk", "leftPlane", "rightPlane", "context", "accountDel", "minbtn", "closebtn"}},
  };
  const std::string lookups =
      "(?:Find|FindControl|sub|find)\\(\"([A-Za-z0-9_]+)\"\\)|FindSubControlByName\\([^,]+, "
      "\"([A-Za-z0-9_]+)\"\\)";
  for (const Window& w : windows) {
    std::set<std::string> names = w.required;
    const std::string code = SourcesText(w.source_prefix);
    std::regex re(lookups);
    for (auto it = std::sregex_iterator(code.begin(), code.end(), re); it != std::sregex_iterator();
         ++it) {
      names.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
    EXPECT_GT(names.size(), 4u) << w.source_prefix << ": the lookups were not found in the code";
    for (const auto& set : w.skins) {
      std::vector<std::unique_ptr<ui::Control>> roots;
      for (const char* f : set) roots.push_back(Build(f));
      for (const std::string& n : names) {
        bool found = false;
        for (auto& r : roots) found = found || (r && ui::PaintManager::FindSubControlByName(r.get(), n));
        // A three-plate name is only in the 1280 row.
        if (n == "ItemPlate3" && std::string(set[0]) == "main_box.960.xml") continue;
        EXPECT_TRUE(found) << n << " in " << set[0];
      }
    }
  }
}

// What the robot list does to a row: the plates report the pointer, and the labels it fits into
// one or two lines and the tip it widens sit where the list's code looks for them.
TEST(ShippedSkinsTest, RobotRowsHaveTheShapeTheListReliesOn) {
  for (auto [file, plates] : {std::pair{"single_btn_line.1280.xml", 3}, {"single_btn_line.960.xml", 2}}) {
    std::unique_ptr<ui::Control> row = Build(file);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(ui::PaintManager::FindSubControlByName(row.get(), "ItemPlate" + std::to_string(plates + 1)),
              nullptr);
    for (int i = 1; i <= plates; ++i) {
      SCOPED_TRACE(std::string(file) + " plate " + std::to_string(i));
      ui::Control* plate = ui::PaintManager::FindSubControlByName(row.get(), "ItemPlate" + std::to_string(i));
      ASSERT_NE(plate, nullptr);
      EXPECT_NE(plate->GetInterface("VerticalLayoutEx"), nullptr);  // sends mouseenter/leave
      EXPECT_FALSE(plate->IsOwnVisible());  // a plate without a robot stays hidden
      auto sub = [plate](const char* n) { return ui::PaintManager::FindSubControlByName(plate, n); };
      ui::Control* name1 = sub("nameLab1");
      ASSERT_TRUE(name1 && name1->GetParent() && name1->GetParent()->GetParent());
      EXPECT_NE(ui::PaintManager::FindSubControlByName(name1->GetParent()->GetParent(), "nameLab2"),
                nullptr);
      ui::Control* addr1 = sub("addr1");
      ASSERT_TRUE(addr1 && addr1->GetParent() && addr1->GetParent()->GetParent() &&
                  addr1->GetParent()->GetParent()->GetParent());
      EXPECT_NE(ui::PaintManager::FindSubControlByName(
                    addr1->GetParent()->GetParent()->GetParent(), "addr2"),
                nullptr);
      ui::Control* tip = sub("tipText");
      ASSERT_TRUE(tip && tip->GetParent() && tip->GetParent()->GetParent());
      // The call button's place when it shows over an idle robot is fixed by the code: the plate
      // must be wide enough to hold it centred.
      EXPECT_EQ(sub("connectBtn")->GetFixedWidth(), 100);
      EXPECT_GE(plate->GetFixedWidth(), 360);
      for (const char* hidden : {"connectBtn", "shadow", "tipHL", "tipIcon", "tipText", "nameLab2",
                                 "addr2", "placeHolder"}) {
        EXPECT_FALSE(sub(hidden)->IsOwnVisible()) << hidden;
      }
    }
  }
}

}  // namespace
