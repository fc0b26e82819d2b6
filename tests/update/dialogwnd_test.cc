// The update dialog: its texts, its answers and the release text on request.
#include "src/windows/dialogwnd.h"

#include "platform/ui/edit.h"
#include "tests/update/window_fixture.h"

namespace update_test {
namespace {

class DialogWndTest : public WindowTest {
 protected:
  std::unique_ptr<DialogWnd> Open() {
    owner = std::make_unique<DialogWnd>(0);  // stands in for the main window
    EXPECT_NE(owner->Create(0, "main", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
    auto d = std::make_unique<DialogWnd>(owner->GetHWND());
    EXPECT_NE(d->Create(owner->GetHWND(), "升级确定", kUpdateWindowStyle, kUpdateWindowExStyleEdge),
              0u);
    driver->Pump();
    EXPECT_TRUE(d->GetBuildError().empty()) << d->GetBuildError();
    return d;
  }
  std::unique_ptr<DialogWnd> owner;
};

TEST_F(DialogWndTest, AsksWithTheReleaseTextHiddenAndReadOnly) {
  auto d = Open();
  EXPECT_EQ(Find(*d, "tip")->GetText(), "发现新版本，是否要更新？");
  EXPECT_EQ(Find(*d, "detail")->GetText(), "了解详情");
  auto* msg = Find<ui::RichEdit>(*d, "upgrade_msg");
  ASSERT_NE(msg, nullptr);
  EXPECT_TRUE(msg->IsReadOnly());
  EXPECT_FALSE(msg->IsVisible());

  d->SetMessage("1.0.0.2: faster video");
  EXPECT_EQ(msg->GetText(), "1.0.0.2: faster video");
  d->SetMessage("");
  EXPECT_EQ(msg->GetText(), "1.0.0.2: faster video");

  // "detail" shows the text, a second click hides it again; neither closes the dialog.
  ASSERT_TRUE(driver->Click(*d, "detail"));
  driver->Pump();
  EXPECT_TRUE(msg->IsVisible());
  ASSERT_TRUE(driver->Click(*d, "detail"));
  driver->Pump();
  EXPECT_FALSE(msg->IsVisible());
  EXPECT_TRUE(ui::IsWindow(d->GetHWND()));
}

TEST_F(DialogWndTest, TheButtonsEndTheModalLoopWithTheirAnswers) {
  struct Case {
    const char* button;
    int result;
  } cases[] = {{"upgradtBtn", DialogWnd::kAccepted}, {"unupgradtBtn", DialogWnd::kRefused}};
  for (const Case& c : cases) {
    auto d = Open();
    DialogWnd* raw = d.get();
    dispatcher->PostTask([&, raw] {
      // A click elsewhere first: only the two buttons answer.
      driver->Click(*raw, "tip");
      driver->Click(*raw, c.button);
    });
    EXPECT_EQ(d->ShowModal(), c.result) << c.button;
    EXPECT_FALSE(ui::IsWindow(d->GetHWND())) << c.button;
  }
}

}  // namespace
}  // namespace update_test
