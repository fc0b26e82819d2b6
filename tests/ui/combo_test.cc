// The combo box and its drop-down: items shared with the drop-down, selection while it is open,
// the delete button of an item, removal by text, scroll bar presses and closing.
#include <gtest/gtest.h>

#include "platform/ui/builder.h"
#include "platform/ui/combo.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

class ComboTest : public UiTest {
 protected:
  void SetUp() override {
    w_ = Open();
    combo_ = Find<ui::Combo>(*w_, "accountCombo");
    ASSERT_NE(combo_, nullptr);
  }

  ui::Control* AddItem(const std::string& text) {
    ui::DialogBuilder builder;
    ui::Control* item = builder.Create("sample_item.xml");
    EXPECT_NE(item, nullptr) << builder.GetError();
    combo_->Add(item);
    static_cast<ui::Container*>(item)->FindSubControl("context")->SetText(text);
    return item;
  }

  std::string ContextAt(ui::Container* list, int i) {
    auto* item = static_cast<ui::Container*>(list->GetItemAt(i));
    return item ? item->FindSubControl("context")->GetText() : "";
  }

  ui::ComboDrop& Drop() { return *combo_->GetDrop(); }

  std::unique_ptr<SkinWindow> w_;
  ui::Combo* combo_ = nullptr;
};

TEST_F(ComboTest, OpensBelowItAndShowsItsOwnItems) {
  for (const char* name : {"alice@z1", "bob@z1", "carol@z1"}) AddItem(name);
  EXPECT_EQ(combo_->GetDropItemAt(0), nullptr);  // not open
  ASSERT_TRUE(driver->Click(*w_, "accountCombo"));
  ASSERT_TRUE(combo_->IsDropOpen());
  // Below the combo, as wide as it, as high as the items (2 + 3 x 28), inside the window.
  EXPECT_EQ(Drop().GetWindowRect(), (ui::Rect{276, 128, 456, 214}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(combo_->GetDropItemAt(i), combo_->GetItemAt(i));
  EXPECT_EQ(combo_->GetDropItemAt(3), nullptr);
  EXPECT_FALSE(combo_->Activate());  // already open
}

TEST_F(ComboTest, ADropDownWiderThanTheRoomRightOfTheComboStaysInsideTheWindow) {
  for (const char* name : {"alice@z1", "bob@z1", "carol@z1"}) AddItem(name);
  struct Case {
    const char* what;
    const char* size;
    ui::Rect rect;
  } cases[] = {
      {"fits: under the combo from its left edge", "180,120", {276, 128, 456, 214}},
      // The combo ends at 456 in a 480 window: a 300 wide list lines up with its right edge.
      {"too wide: lined up with the combo's right edge", "300,120", {156, 128, 456, 214}},
      {"wider than the window: from the window's left edge", "600,120", {0, 128, 600, 214}},
  };
  for (const Case& c : cases) {
    combo_->SetAttribute("dropboxsize", c.size);
    ASSERT_TRUE(driver->Click(*w_, "accountCombo")) << c.what;
    ASSERT_TRUE(combo_->IsDropOpen()) << c.what;
    EXPECT_EQ(Drop().GetWindowRect(), c.rect) << c.what;
    combo_->CloseDrop();
    driver->Pump();
  }
}

TEST_F(ComboTest, PickingAnItemSelectsItWhileTheDropDownIsStillOpen) {
  for (const char* name : {"alice@z1", "bob@z1", "carol@z1"}) AddItem(name);
  driver->Click(*w_, "accountCombo");
  std::string picked;
  w_->on_notify = [&](ui::TNotifyUI& msg) {
    if (msg.type != "itemselect") return;
    // What the account list reads at this moment.
    ui::Control* shown = combo_->GetDropItemAt(combo_->GetCurSel());
    ASSERT_NE(shown, nullptr);
    picked = static_cast<ui::Container*>(shown)->FindSubControl("context")->GetText();
  };
  // A press on the item's text selects the item that holds it.
  auto* bob = static_cast<ui::Container*>(combo_->GetDropItemAt(1));
  ASSERT_TRUE(driver->ClickControl(Drop(), bob->FindSubControl("context")));
  EXPECT_EQ(picked, "bob@z1");
  EXPECT_EQ(combo_->GetCurSel(), 1);
  EXPECT_FALSE(combo_->IsDropOpen());  // the release over the item closed it
  // The order: the item was clicked, then the combo reported the selection.
  auto itemclick = std::find(w_->seen.begin(), w_->seen.end(), "itemclick:");
  auto itemselect = std::find(w_->seen.begin(), w_->seen.end(), "itemselect:accountCombo");
  ASSERT_NE(itemclick, w_->seen.end());
  ASSERT_NE(itemselect, w_->seen.end());
  EXPECT_LT(itemclick, itemselect);
}

TEST_F(ComboTest, DeleteButtonOfAnItemReachesTheWindowAndRemovesOnlyTheFirstMatch) {
  AddItem("alice@z1");
  AddItem("bob@z1");
  AddItem("alice@z1");  // shown twice
  driver->Click(*w_, "accountCombo");
  ui::Control* first = combo_->GetItemAt(0);
  ui::Control* removed = nullptr;
  int clicks = 0;
  w_->on_notify = [&](ui::TNotifyUI& msg) {
    if (msg.type != "click" || msg.sender->GetName() != "accountDel") return;
    ++clicks;
    // The item is the sender's parent's parent; its text says which account to remove.
    ui::Control* item = msg.sender->GetParent()->GetParent();
    EXPECT_EQ(item, first);
    std::string text = static_cast<ui::Container*>(item)->FindSubControl("context")->GetText();
    removed = combo_->RemoveItemByContext(text);
  };
  auto* del = static_cast<ui::Container*>(first)->FindSubControl("accountDel");
  driver->ClickControl(Drop(), del);
  EXPECT_EQ(clicks, 1);  // one press, one report, even though the button was released on
  ASSERT_EQ(removed, first);
  std::unique_ptr<ui::Control> owned(removed);  // taken out, not destroyed: ours now
  ASSERT_EQ(combo_->GetCount(), 2);
  EXPECT_EQ(ContextAt(combo_, 0), "bob@z1");
  EXPECT_EQ(ContextAt(combo_, 1), "alice@z1");
  if (combo_->IsDropOpen()) {
    EXPECT_EQ(combo_->GetDropItemAt(0), combo_->GetItemAt(0));
    EXPECT_EQ(combo_->GetDropItemAt(1), combo_->GetItemAt(1));
    EXPECT_EQ(combo_->GetDropItemAt(2), nullptr);
  }
}

TEST_F(ComboTest, RemovalByTextStopsAtAnItemWithoutContext) {
  auto* plain = new ui::ListLabelElement;
  plain->SetText("no context");
  combo_->Add(plain);
  AddItem("alice@z1");
  combo_->Activate();
  driver->Pump();
  EXPECT_EQ(combo_->RemoveItemByContext("alice@z1"), nullptr);
  EXPECT_EQ(combo_->GetCount(), 2);
  EXPECT_EQ(combo_->GetDropItemAt(1), combo_->GetItemAt(1));
  EXPECT_EQ(combo_->RemoveItemByContext("nobody"), nullptr);
}

TEST_F(ComboTest, ScrollBarPressKeepsItOpenAndAnOrdinaryReleaseClosesIt) {
  for (int i = 0; i < 10; ++i) AddItem("user" + std::to_string(i) + "@z1");
  driver->Click(*w_, "accountCombo");
  ASSERT_TRUE(combo_->IsDropOpen());
  ui::ComboDropList* list = Drop().GetList();
  ASSERT_GT(list->GetScrollRange(), 0);
  ui::Rect thumb = list->GetVScrollBar()->ThumbRect();
  // Press on the thumb, drag down, release over an item: still open, and scrolled.
  driver->MoveTo(Drop(), thumb.Center());
  driver->PressAt(Drop(), thumb.Center());
  driver->MoveTo(Drop(), {thumb.Center().x, thumb.Center().y + 30});
  ui::Point over_item{80, thumb.Center().y + 30};
  driver->MoveTo(Drop(), over_item);
  ASSERT_NE(Drop().GetPaintManager()->FindControl(over_item)->GetClass(), "ScrollBar");
  driver->ReleaseAt(Drop(), over_item);
  EXPECT_TRUE(combo_->IsDropOpen());
  EXPECT_GT(list->GetScrollPos(), 0);
  EXPECT_TRUE(Drop().GetWindowRect().Height() <= 120);
  // An ordinary press and release over an item picks it and closes.
  ui::Control* target = nullptr;
  for (int i = 0; i < list->GetCount(); ++i) {
    ui::Control* item = list->GetItemAt(i);
    if (item->GetPos().top >= 0 && item->GetPos().bottom <= Drop().GetClientRect().bottom) {
      target = item;
      break;
    }
  }
  ASSERT_NE(target, nullptr);
  int index = list->GetItemIndex(target);
  EXPECT_GT(index, 0);
  driver->ClickControl(Drop(), target);
  EXPECT_FALSE(combo_->IsDropOpen());
  EXPECT_EQ(combo_->GetCurSel(), index);
}

TEST_F(ComboTest, ClickingElsewhereClosesAndEscapeRestoresTheSelection) {
  for (const char* name : {"alice@z1", "bob@z1", "carol@z1"}) AddItem(name);
  combo_->SelectItem(0);
  driver->Click(*w_, "accountCombo");
  ASSERT_TRUE(combo_->IsDropOpen());
  driver->Click(*w_, "hello");
  EXPECT_FALSE(combo_->IsDropOpen());

  driver->Click(*w_, "accountCombo");
  ASSERT_TRUE(combo_->IsDropOpen());
  driver->Key(ui::VK_DOWN);
  driver->Key(ui::VK_DOWN);
  EXPECT_EQ(combo_->GetCurSel(), 2);
  driver->Key(ui::VK_ESCAPE);
  EXPECT_FALSE(combo_->IsDropOpen());
  EXPECT_EQ(combo_->GetCurSel(), 0);

  // Closed and focused, the arrows still move the selection, with a report each time.
  w_->seen.clear();
  driver->Key(ui::VK_DOWN);
  EXPECT_EQ(combo_->GetCurSel(), 1);
  EXPECT_EQ(std::count(w_->seen.begin(), w_->seen.end(), "itemselect:accountCombo"), 1);
}

TEST_F(ComboTest, AHandlerThatRemovesTheClickedItemLeavesNothingDangling) {
  for (const char* name : {"alice@z1", "bob@z1"}) AddItem(name);
  driver->Click(*w_, "accountCombo");
  w_->on_notify = [&](ui::TNotifyUI& msg) {
    if (msg.type == "itemclick") combo_->RemoveAll();  // the pressed item goes at once
  };
  ui::Point pt = combo_->GetDropItemAt(0)->GetPos().Center();
  driver->ClickControl(Drop(), combo_->GetDropItemAt(0));
  EXPECT_EQ(combo_->GetCount(), 0);
  EXPECT_FALSE(combo_->IsDropOpen());
  EXPECT_EQ(std::count(w_->seen.begin(), w_->seen.end(), "itemselect:accountCombo"), 0);
  // Later input finds no trace of the item.
  driver->MoveTo(*w_, pt);
  driver->ReleaseAt(*w_, pt);

  // The same when the handler removes the combo itself, drop-down and all.
  for (const char* name : {"alice@z1", "bob@z1"}) AddItem(name);
  driver->Click(*w_, "accountCombo");
  ASSERT_TRUE(combo_->IsDropOpen());
  w_->on_notify = [&](ui::TNotifyUI& msg) {
    if (msg.type == "itemclick") Find<ui::Container>(*w_, "fields")->RemoveAll();
  };
  driver->ClickControl(Drop(), combo_->GetDropItemAt(1));
  combo_ = nullptr;
  EXPECT_EQ(Find(*w_, "accountCombo"), nullptr);
  driver->MoveTo(*w_, pt);
  driver->Pump();
}

TEST_F(ComboTest, RemovingEverythingOrTheComboWhileOpenIsSafe) {
  for (const char* name : {"alice@z1", "bob@z1"}) AddItem(name);
  driver->Click(*w_, "accountCombo");
  driver->Hover(*w_, "accountCombo");
  driver->MoveTo(Drop(), combo_->GetDropItemAt(0)->GetPos().Center());
  combo_->RemoveAll();
  EXPECT_FALSE(combo_->IsDropOpen());
  EXPECT_EQ(combo_->GetCount(), 0);
  for (const char* name : {"alice@z1", "bob@z1"}) AddItem(name);
  driver->Click(*w_, "accountCombo");
  ASSERT_TRUE(combo_->IsDropOpen());
  driver->MoveTo(Drop(), combo_->GetDropItemAt(1)->GetPos().Center());
  Find<ui::Container>(*w_, "fields")->RemoveAll();  // the combo itself goes
  driver->MoveTo(*w_, {300, 150});
  driver->Pump();
  EXPECT_EQ(Find(*w_, "accountCombo"), nullptr);
}

}  // namespace
}  // namespace ui_test
