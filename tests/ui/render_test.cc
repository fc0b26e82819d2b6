// Draws the sample skin through SDL (offscreen driver, no display needed) and checks pixels: the
// window background, images of controls in their states, and Chinese text in the font that
// fontconfig picks. The picture is left under the build folder for a person to look at.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/ui/combo.h"
#include "platform/ui/sdl_backend.h"
#include "tests/ui/ui_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// The display and font libraries keep global caches for the life of the process (some in
// drivers they load and unload themselves, which the leak checker cannot even name). Our own
// code's leaks are checked by the headless tests, which draw through the same paint code.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace ui_test {
namespace {

bool Near(uint32_t argb, uint32_t rgb, int tolerance = 6) {
  for (int shift : {16, 8, 0}) {
    int a = static_cast<int>((argb >> shift) & 0xFF);
    int b = static_cast<int>((rgb >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keep a display the machine may have out of it: the offscreen driver always works.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Without a GPU the software renderer is the one whose pixels can be read back everywhere.
    setenv("SDL_RENDER_DRIVER", "software", 0);
    auto backend = std::make_unique<ui::SdlBackend>();
    if (!backend->ok()) GTEST_SKIP() << "SDL cannot start: " << backend->error();
    sdl_ = backend.get();
    dispatcher_ = std::make_unique<ui::Dispatcher>(std::move(backend));
    ui::PaintManager::SetResourcePath(ORVALEN_UI_SAMPLE_SKIN);
  }

  uint32_t At(int x, int y) const { return pixels_[static_cast<size_t>(y * size_.cx + x)]; }

  bool Capture(ui::Window& w) { return sdl_->Capture(&w, &pixels_, &size_); }

  int CountNear(const ui::Rect& r, uint32_t rgb, int tolerance) const {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) n += Near(At(x, y), rgb, tolerance) ? 1 : 0;
    }
    return n;
  }

  ui::SdlBackend* sdl_ = nullptr;
  std::unique_ptr<ui::Dispatcher> dispatcher_;
  std::vector<uint32_t> pixels_;
  ui::Size size_;
};

TEST_F(RenderTest, SampleSkinDrawsImagesStatesAndChineseText) {
  SkinWindow w;
  ASSERT_NE(w.Create(0, "示例", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u) << w.GetBuildError();
  static_cast<ui::Option*>(w.GetPaintManager()->FindControl("savePwdChk"))->Selected(true);
  static_cast<ui::Progress*>(w.GetPaintManager()->FindControl("progress"))->SetValue(50);
  dispatcher_->ProcessPending();

  ASSERT_TRUE(Capture(w));
  ASSERT_EQ(size_, (ui::Size{480, 320}));
  std::string shot = std::string(ORVALEN_UI_SCREENSHOT_DIR) + "/sample.png";
  EXPECT_TRUE(ui::SdlBackend::SavePng(pixels_, size_, shot)) << shot;

  struct Probe {
    const char* what;
    int x, y;
    uint32_t rgb;
  } probes[] = {
      {"window background", 10, 100, 0x1E2329},
      {"caption band", 300, 20, 0x2B323A},
      {"login button, normal image", 342, 284, 0x2D8CFF},
      {"progress bar, filled half", 30, 182, 0x30A46C},
      {"progress bar, empty half", 440, 182, 0x3A434D},
      {"option checked image", 30, 160, 0x2D8CFF},
      {"floating badge", 460, 300, 0xF5A623},
      {"plate background", 26, 250, 0x2B323A},
  };
  for (const Probe& p : probes) {
    EXPECT_TRUE(Near(At(p.x, p.y), p.rgb)) << p.what << ": got 0x" << std::hex << At(p.x, p.y);
  }

  // The greeting is drawn in light text over the dark background: enough of its pixels are the
  // text colour, and none lie outside the label.
  EXPECT_GT(CountNear({24, 56, 456, 84}, 0xF2F4F7, 40), 60);
  EXPECT_EQ(CountNear({24, 86, 456, 94}, 0xF2F4F7, 40), 0);

  // The font that fontconfig gives for Chinese really has the greeting's glyphs (no empty boxes).
  int index = 0;
  std::string file = ui::SdlBackend::FindFontFile("WenQuanYi Micro Hei", &index);
  ASSERT_FALSE(file.empty());
  TTF_Font* font = TTF_OpenFontIndex(file.c_str(), 14, index);
  ASSERT_NE(font, nullptr);
  for (char32_t cp : ui::DecodeUtf8("欢迎使用远程机器人")) {
    EXPECT_TRUE(TTF_GlyphIsProvided32(font, cp)) << std::hex << static_cast<uint32_t>(cp);
  }
  TTF_CloseFont(font);

  // Hovering the login button shows its hot image.
  dispatcher_->DeliverMouse(w.GetHWND(), ui::WM_MOUSEMOVE, {342, 284});
  dispatcher_->ProcessPending();
  ASSERT_TRUE(Capture(w));
  EXPECT_TRUE(Near(At(342, 284), 0x4DA0FF)) << std::hex << At(342, 284);
  // A disabled button fades to 40 %.
  w.GetPaintManager()->FindControl("loginBtn")->SetEnabled(false);
  dispatcher_->ProcessPending();
  ASSERT_TRUE(Capture(w));
  EXPECT_FALSE(Near(At(342, 284), 0x2D8CFF, 20));
  EXPECT_FALSE(Near(At(342, 284), 0x1E2329, 4));
}

// A window that shows a finished picture of its own, as the main window shows a session's, and
// says which rectangles changed since the picture it gave before.
class PictureWindow : public SkinWindow {
 public:
  bool GetPicture(const uint32_t** pixels, int* width, int* height) override {
    if (!shown) return false;
    *pixels = picture.data();
    *width = 480;
    *height = 320;
    return true;
  }
  uint64_t GetPictureSerial() override { return serial; }
  bool GetPictureDamage(uint64_t since, std::vector<ui::Rect>* rects,
                        std::vector<bool>* /*unkeyed*/) override {
    if (!damage || since + 1 != serial) return false;
    *rects = *damage;
    return true;
  }
  std::vector<uint32_t> picture = std::vector<uint32_t>(480 * 320, 0xFF000000u);
  // False: the window paints its skin instead, over the whole window.
  bool shown = true;
  uint64_t serial = 1;
  std::optional<std::vector<ui::Rect>> damage;
};

// Each new picture differs from the last everywhere, but names only some rectangles as changed:
// those reach the window and nothing else is rewritten, so the window shows exactly what the
// damage says. No damage list, or one the window cannot follow, uploads the whole picture. The
// software renderer copies the picture straight onto the window's surface, only the changed
// rectangles too, unless something else was drawn there since its last picture: then the whole
// picture goes there again.
TEST_F(RenderTest, APictureIsUploadedOnlyWhereItChanged) {
  PictureWindow w;
  ASSERT_NE(w.Create(0, "picture", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u) << w.GetBuildError();
  dispatcher_->ProcessPending();
  using Rects = std::vector<ui::Rect>;
  const struct {
    const char* name;
    std::optional<Rects> damage;
    int serial_step;  // 2: a picture the window never saw was skipped
    bool skin_between = false;  // the window painted its skin before this picture
  } cases[] = {
      {"first picture", std::nullopt, 1},
      {"one rectangle", Rects{{10, 20, 110, 70}}, 1},
      {"two rectangles", Rects{{0, 0, 480, 1}, {470, 300, 480, 320}}, 1},
      {"nothing changed", Rects{}, 1},
      {"a picture skipped: whole", Rects{{0, 0, 1, 1}}, 2},
      {"no damage known: whole", std::nullopt, 1},
      {"one rectangle after the skin was painted", Rects{{40, 30, 90, 60}}, 1, true},
      {"one rectangle again", Rects{{200, 100, 201, 300}}, 1},
  };
  std::vector<uint32_t> expected(480 * 320, 0);
  uint32_t value = 0xFF000000u;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    value += 0x010203u;
    std::fill(w.picture.begin(), w.picture.end(), value);
    w.serial += static_cast<uint64_t>(c.serial_step);
    w.damage = c.damage;
    if (c.skin_between) {
      w.shown = false;
      ASSERT_TRUE(Capture(w));
      ASSERT_NE(pixels_, expected);
      w.shown = true;
    }
    if (!c.damage || c.serial_step != 1 || c.skin_between) {
      std::fill(expected.begin(), expected.end(), value);
    } else {
      for (const ui::Rect& r : *c.damage) {
        for (int y = r.top; y < r.bottom; ++y) {
          std::fill_n(expected.begin() + y * 480 + r.left, r.Width(), value);
        }
      }
    }
    ASSERT_TRUE(Capture(w));
    ASSERT_EQ(size_, (ui::Size{480, 320}));
    ASSERT_EQ(pixels_, expected);
  }
}

TEST_F(RenderTest, OpenDropDownIsDrawnAboveTheWindow) {
  SkinWindow w;
  ASSERT_NE(w.Create(0, "示例", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  auto* combo = static_cast<ui::Combo*>(w.GetPaintManager()->FindControl("accountCombo"));
  for (const char* name : {"张三@zone", "bob@zone"}) {
    ui::DialogBuilder builder;
    ui::Control* item = builder.Create("sample_item.xml");
    ASSERT_NE(item, nullptr);
    combo->Add(item);
    static_cast<ui::Container*>(item)->FindSubControl("context")->SetText(name);
  }
  ASSERT_TRUE(combo->Activate());
  dispatcher_->ProcessPending();
  ASSERT_TRUE(Capture(w));
  EXPECT_TRUE(ui::SdlBackend::SavePng(pixels_, size_,
                                      std::string(ORVALEN_UI_SCREENSHOT_DIR) + "/sample_combo.png"));
  // The drop-down's white list lies below the combo, over the option and the progress bar.
  EXPECT_TRUE(Near(At(450, 150), 0xFFFFFF)) << std::hex << At(450, 150);
  // Its first item's text is dark on white.
  EXPECT_GT(CountNear({284, 129, 430, 157}, 0x1E2329, 60), 20);
}

TEST_F(RenderTest, SdlInputReachesTheControls) {
  SkinWindow w;
  ASSERT_NE(w.Create(0, "示例", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  dispatcher_->ProcessPending();
  Uint32 id = SDL_GetWindowID(sdl_->GetSdlWindow(&w));
  auto button = [&](Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  };
  auto motion = [&](int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
  };
  // A click in the password field, text from an input method, a key.
  motion(100, 112);
  button(SDL_MOUSEBUTTONDOWN, 100, 112);
  button(SDL_MOUSEBUTTONUP, 100, 112);
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  text.text.windowID = id;
  SDL_strlcpy(text.text.text, "密码ab", sizeof(text.text.text));
  SDL_PushEvent(&text);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.windowID = id;
  key.key.keysym.sym = SDLK_BACKSPACE;
  SDL_PushEvent(&key);
  // Then a click on the login button.
  motion(396, 284);
  button(SDL_MOUSEBUTTONDOWN, 396, 284);
  button(SDL_MOUSEBUTTONUP, 396, 284);
  dispatcher_->ProcessPending();
  EXPECT_EQ(w.GetPaintManager()->FindControl("pwdEdit")->GetText(), "密码a");
  EXPECT_EQ(std::count(w.seen.begin(), w.seen.end(), "click:loginBtn"), 1);
  EXPECT_EQ(w.keys, (std::vector<uint32_t>{ui::VK_BACK}));
  // The button took the focus from the field, and SDL's text events stay on all the same: keys
  // read in one batch with the next click on a field are that field's.
  EXPECT_TRUE(SDL_IsTextInputActive() == SDL_TRUE);
}

}  // namespace
}  // namespace ui_test
