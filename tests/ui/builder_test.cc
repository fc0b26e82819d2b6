// Building control trees from skin XML.
#include <gtest/gtest.h>

#include "platform/ui/builder.h"
#include "platform/ui/combo.h"
#include "platform/ui/edit.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

using ui::Control;
using ui::DialogBuilder;

// Every builder test shares UiTest's setup; this fixture adds nothing of its own.
class BuilderTest : public UiTest {};

TEST_F(BuilderTest, SampleSkinBuildsWindowAttributesFontsAndNestedControls) {
  ui::PaintManager pm;
  DialogBuilder builder;
  // With no callback, custom elements cannot be made. The paint manager passed third takes the
  // window-level settings (size, caption, fonts) that the next lines check. The unique_ptr makes
  // the test own the tree.
  std::unique_ptr<Control> root(builder.Create("sample.xml", nullptr, &pm));
  ASSERT_TRUE(root) << builder.GetError();
  EXPECT_EQ(pm.GetInitSize(), (ui::Size{480, 320}));
  EXPECT_EQ(pm.GetCaptionRect(), (ui::Rect{0, 0, 0, 40}));
  EXPECT_EQ(pm.GetFont(1).size, 18);
  EXPECT_TRUE(pm.GetFont(1).bold);
  // Font index -1 asks for the default font, not a numbered one.
  EXPECT_EQ(pm.GetFont(-1).size, 14);  // the default font

  // Deep names are found from the root; each has the class its element named.
  struct Case {
    const char* name;
    const char* cls;
  } cases[] = {{"caption", "HorizontalLayout"}, {"title", "Text"},     {"closebtn", "Button"},
               {"hello", "Label"},              {"accountCombo", "Combo"}, {"savePwdChk", "Option"},
               {"progress", "Progress"},        {"loginBtn", "Button"}, {"badge", "Control"}};
  // Each name is looked up from the root, however deep it sits. The class must match the element
  // that made it.
  for (const Case& c : cases) {
    Control* found = root->FindControl(c.name);
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(found->GetClass(), c.cls) << c.name;
  }
  // Without the program's callback the custom element is skipped, and said to be.
  EXPECT_EQ(root->FindControl("pwdEdit"), nullptr);
  // Skipped elements are recorded by their element names, and the vector must match in this order.
  EXPECT_EQ(builder.GetSkipped(), (std::vector<std::string>{"RichEditEx", "VerticalLayoutEx"}));

  // Attributes: the <Default> of buttons, then the element's own.
  auto* login = static_cast<ui::Button*>(root->FindControl("loginBtn"));
  // The colour is ARGB with the alpha in the top byte.
  EXPECT_EQ(login->GetTextColor(), 0xFFF2F4F7u);
  EXPECT_EQ(login->GetText(), "登录");
  EXPECT_EQ(login->GetFixedWidth(), 120);
  EXPECT_EQ(login->GetHotImage(), "btn_hot.png");
  EXPECT_EQ(static_cast<ui::Progress*>(root->FindControl("progress"))->GetValue(), 40);
  EXPECT_TRUE(root->FindControl("badge")->IsFloat());
  // The builder keeps the XML nesting: "fields" hangs under "body", not under the root.
  EXPECT_EQ(root->FindControl("fields")->GetParent(), root->FindControl("body"));
}

// The element names are written in lower and upper case, yet the classes come out as
// "VerticalLayoutExUI" and "RichEditExUI". So the name the callback receives is matched regardless
// of letter case.
TEST_F(BuilderTest, ProgramCallbackMakesCustomTypesInAnyLetterCase) {
  struct Callback : ui::IDialogBuilderCallback {
    // Every name the builder cannot make goes through CreateCustomControl.
    Control* CreateControl(std::string_view name) override { return CreateCustomControl(name); }
  } callback;
  DialogBuilder builder;
  std::unique_ptr<Control> root(builder.CreateFromString(
      R"(<verticallayoutex name="plate"><RICHEDITEX name="edit" password="true"/>)"
      R"(<Label name="plain"/></verticallayoutex>)",
      &callback));
  ASSERT_TRUE(root) << builder.GetError();
  EXPECT_EQ(root->GetClass(), "VerticalLayoutExUI");
  Control* edit = root->FindControl("edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->GetClass(), "RichEditExUI");
  // password="true" still reaches a control that the callback made.
  EXPECT_TRUE(static_cast<ui::Edit*>(edit)->IsPasswordMode());
  EXPECT_EQ(root->FindControl("plain")->GetClass(), "Label");
  // The callback made both custom elements, so nothing is recorded as skipped.
  EXPECT_TRUE(builder.GetSkipped().empty());
}

TEST_F(BuilderTest, RefusesBrokenSkinsWithAClearError) {
  struct Case {
    const char* what;
    std::string xml;  // empty: load a file that does not exist
    const char* error_part;
  } cases[] = {
      {"missing file", "", "cannot open skin file"},
      {"unclosed element", "<Window><VerticalLayout></Window>", "not well-formed"},
      {"empty window", "<Window size=\"10,10\"/>", "holds no control"},
      {"only unknown types", "<Window><Gadget/></Window>", "holds no control"},
  };
  for (const Case& c : cases) {
    DialogBuilder builder;
    // An empty xml takes the file path, with a name that does not exist.
    Control* root = c.xml.empty() ? builder.Create("no_such_skin.xml")
                                  : builder.CreateFromString(c.xml);
    EXPECT_EQ(root, nullptr) << c.what;
    // Only part of the message is checked, and the full error is printed on failure.
    EXPECT_NE(builder.GetError().find(c.error_part), std::string::npos)
        << c.what << ": " << builder.GetError();
  }
  DialogBuilder builder;
  builder.Create("no_such_skin.xml");
  // The message gives the full path, the sample skin directory joined to the file name, so the
  // reader can see where the lookup went.
  EXPECT_NE(builder.GetError().find(std::string(ORVALEN_UI_SAMPLE_SKIN) + "/no_such_skin.xml"),
            std::string::npos);
}

TEST_F(BuilderTest, BuildsIntoAParentAndKeepsWhatItCanOfBadAttributes) {
  ui::VerticalLayout parent;
  DialogBuilder builder;
  // The fourth argument is a parent, and the built row becomes its first item. A bad attribute
  // value is dropped and leaves its default, while good ones on the same element still apply. The
  // unknown <Gadget> is skipped, but its sibling Label is still built.
  Control* row = builder.CreateFromString(
      R"(<HorizontalLayout name="row" height="oops" width="30" bkcolor="#12"><Gadget/>)"
      R"(<Label name="a" text="x"/></HorizontalLayout>)",
      nullptr, nullptr, &parent);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(parent.GetItemAt(0), row);
  EXPECT_EQ(row->GetFixedHeight(), 0);  // "oops" ignored
  EXPECT_EQ(row->GetFixedWidth(), 30);
  EXPECT_EQ(row->GetBkColor(), 0u);  // "#12" is no colour
  EXPECT_NE(row->FindControl("a"), nullptr);
  EXPECT_EQ(builder.GetSkipped(), std::vector<std::string>{"Gadget"});
}

TEST_F(BuilderTest, ComboItemsComeFromTheItemSkin) {
  DialogBuilder builder;
  std::unique_ptr<Control> item(builder.Create("sample_item.xml"));
  ASSERT_TRUE(item) << builder.GetError();
  // The root of the item skin answers to the "ListItem" interface, so a combo can hold it as an
  // item.
  EXPECT_NE(item->GetInterface("ListItem"), nullptr);
  Control* del = item->FindControl("accountDel");
  ASSERT_NE(del, nullptr);
  // The delete button's parent's parent is the item, as the account list expects.
  EXPECT_EQ(del->GetParent()->GetParent(), item.get());
}

TEST(ValueParsing, ParsesTheSkinsValueForms) {
  // Spaces around the numbers are allowed, but there must be exactly four.
  EXPECT_EQ(ui::ParseRect(" 1, 2,3 ,4"), (ui::Rect{1, 2, 3, 4}));
  EXPECT_FALSE(ui::ParseRect("1,2,3"));
  EXPECT_FALSE(ui::ParseRect("1,2,3,4,5"));
  EXPECT_FALSE(ui::ParseRect("a,b,c,d"));
  EXPECT_EQ(ui::ParseColor("#FF102030"), 0xFF102030u);
  // A six-digit colour gets a full 0xFF alpha.
  EXPECT_EQ(ui::ParseColor("#102030"), 0xFF102030u);
  EXPECT_EQ(ui::ParseColor("0x80FFFFFF"), 0x80FFFFFFu);
  EXPECT_FALSE(ui::ParseColor("#1234"));
  EXPECT_FALSE(ui::ParseColor("#GG0000"));
  EXPECT_EQ(ui::ParseSize("10,20"), (ui::Size{10, 20}));
  EXPECT_EQ(ui::ParseInt("-5"), -5);
  // Text after the number makes the whole value invalid.
  EXPECT_FALSE(ui::ParseInt("5px"));
  // Quoted values may hold spaces, and a bare string is taken as the file name.
  ui::ImageRef ref = ui::ImageRef::Parse("file='a b.png' source='0,0,10,10' corner='2,2,2,2'");
  EXPECT_EQ(ref.file, "a b.png");
  EXPECT_TRUE(ref.has_source);
  EXPECT_EQ(ref.corner, (ui::Rect{2, 2, 2, 2}));
  EXPECT_EQ(ui::ImageRef::Parse("plain.png").file, "plain.png");
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(ui::DecodeUtf8("a\xE4\xB8\xAD"), U"a中");
  // Each byte of a bad sequence becomes its own U+FFFD: two bytes give two, the three-byte
  // surrogate gives three, and the two-byte cut-off sequence gives two.
  EXPECT_EQ(ui::DecodeUtf8("\xC0\xAF"), std::u32string(2, U'\uFFFD'));  // overlong
  EXPECT_EQ(ui::DecodeUtf8("\xED\xA0\x80"), std::u32string(3, U'\uFFFD'));  // surrogate
  EXPECT_EQ(ui::DecodeUtf8("\xE4\xB8"), std::u32string(2, U'\uFFFD'));  // cut short
  EXPECT_EQ(ui::EncodeUtf8(U"中😀"), "中😀");
}

}  // namespace
}  // namespace ui_test
