// Dialog templates 102 and 103 and menu 101, loaded as the program loads them (FindResourceW,
// LoadResource, LockResource), against the layouts the dialogs were designed with: every
// control's class, id, text, style, position and size in dialog units, the dialog's own style,
// place, size, font and caption, and every menu item.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/commctrl.h"
#include "platform/windows.h"

namespace {

// The expected tables fill this by position, so the order of the fields must match theirs. The
// defaulted comparison covers each field, which lets one EXPECT_EQ on two vectors check all
// controls and their order.
struct Control {
  std::u16string class_name;
  std::u16string text;
  WORD id;
  short x, y, cx, cy;
  DWORD style;
  bool operator==(const Control&) const = default;
};

// GoogleTest finds this by its name and argument type when a comparison fails. Characters are
// narrowed one by one, enough for the ASCII texts here, and the stream is set back to decimal for
// what is printed next.
void PrintTo(const Control& c, std::ostream* os) {
  *os << std::string(c.class_name.begin(), c.class_name.end()) << " \""
      << std::string(c.text.begin(), c.text.end()) << "\" id " << c.id << " at (" << c.x << ", " << c.y
      << ") " << c.cx << " x " << c.cy << " style 0x" << std::hex << c.style << std::dec;
}

// A null module means the running program itself. The result points into the loaded resource, so
// the caller does not free it; it is null when no such dialog exists, which the tests assert
// before using it.
const DLGTEMPLATE_OCU* LoadDialog(WORD id) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_DIALOG);
  if (found == nullptr) return nullptr;
  return static_cast<const DLGTEMPLATE_OCU*>(LockResource(LoadResource(nullptr, found)));
}

// Copies the controls out in template order, turning a null class or text into an empty string so
// that it compares equal to the u"" in the tables.
std::vector<Control> ControlsOf(const DLGTEMPLATE_OCU& dialog) {
  std::vector<Control> out;
  for (WORD i = 0; i < dialog.itemCount; ++i) {
    const DLGITEMTEMPLATE_OCU& item = dialog.items[i];
    out.push_back(Control{item.className ? item.className : u"", item.text ? item.text : u"", item.id, item.x,
                          item.y, item.cx, item.cy, item.style});
    // Control has no field for the extended style, so it is checked here. A mismatch names the
    // item and the loop goes on.
    EXPECT_EQ(item.exStyle, 0u) << "item " << i;
  }
  return out;
}

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Shared by the list boxes of both dialogs, 1000 in dialog 102 and 1007 in dialog 103.
constexpr DWORD kFeatureLikeList = LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kCentredLabel = SS_CENTER | SS_CENTERIMAGE | WS_GROUP;
constexpr DWORD kLeftLabel = SS_LEFT | SS_CENTERIMAGE | WS_GROUP;

TEST(Templates, CameraSettingsIsDialog102) {
  const DLGTEMPLATE_OCU* dialog = LoadDialog(102);
  ASSERT_NE(dialog, nullptr);
  // The whole style is compared, so an extra bit fails as well as a lacking one. This dialog has
  // WS_VISIBLE, which 103 lacks, and 103 has DS_MODALFRAME.
  EXPECT_EQ(dialog->style,
            WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_CENTER | DS_SETFOREGROUND | DS_SETFONT);
  EXPECT_EQ(dialog->exStyle, 0u);
  EXPECT_EQ(std::u16string(dialog->caption), u"Camera Settings");
  EXPECT_EQ(dialog->pointSize, 8);
  EXPECT_EQ(std::u16string(dialog->typeface), u"MS Sans Serif");
  EXPECT_EQ(dialog->x, 20);
  EXPECT_EQ(dialog->y, 25);
  EXPECT_EQ(dialog->cx, 220);
  EXPECT_EQ(dialog->cy, 170);
  const std::vector<Control> expected = {
      {u"LISTBOX", u"", 1000, 7, 11, 106, 152, kChild | kFeatureLikeList},
      {u"BUTTON", u"Close", 1, 125, 141, 88, 22, kChild | BS_PUSHBUTTON | WS_TABSTOP},
      {u"msctls_trackbar32", u"Slider1", 1002, 177, 19, 24, 112,
       kChild | TBS_VERT | TBS_AUTOTICKS | TBS_BOTH | WS_TABSTOP},
      {u"STATIC", u"Maximum", 1003, 117, 106, 48, 34, kChild | kCentredLabel},
      {u"STATIC", u"Currently", 1005, 117, 53, 48, 34, kChild | kCentredLabel},
      {u"STATIC", u"Minimum", 1004, 117, 11, 48, 34, kChild | kCentredLabel},
  };
  // The order counts too: a dialog creates its controls in template order, which sets the order
  // the Tab key follows.
  EXPECT_EQ(ControlsOf(*dialog), expected);
}

TEST(Templates, CaptureStillImageIsDialog103) {
  const DLGTEMPLATE_OCU* dialog = LoadDialog(103);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->style,
            WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND | DS_SETFONT);
  EXPECT_EQ(dialog->exStyle, 0u);
  EXPECT_EQ(std::u16string(dialog->caption), u"Capture Still Image");
  EXPECT_EQ(dialog->pointSize, 8);
  EXPECT_EQ(std::u16string(dialog->typeface), u"System");
  EXPECT_EQ(dialog->x, 0);
  EXPECT_EQ(dialog->y, 0);
  EXPECT_EQ(dialog->cx, 156);
  EXPECT_EQ(dialog->cy, 132);
  // 0xFFFF is -1 as a WORD, the usual id of a label that is not looked up. Both labels share it,
  // so their text and place tell them apart.
  const std::vector<Control> expected = {
      {u"BUTTON", u"OK", 1, 99, 7, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
      {u"BUTTON", u"Cancel", 2, 99, 24, 50, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP},
      {u"LISTBOX", u"", 1007, 7, 20, 82, 63, kChild | kFeatureLikeList},
      {u"STATIC", u"Formats", 0xFFFF, 7, 7, 79, 12, kChild | kLeftLabel},
      {u"STATIC", u"File Name", 0xFFFF, 7, 95, 79, 12, kChild | kLeftLabel},
      {u"EDIT", u"", 1008, 7, 108, 119, 14, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
  };
  EXPECT_EQ(ControlsOf(*dialog), expected);
}

// One item of a menu as LoadMenuW builds it: its label and command, or a separator, or a
// submenu with its items.
struct MenuItem {
  std::u16string text;
  UINT id;  // 0xFFFFFFFF for a submenu, 0 for a separator
  std::vector<MenuItem> items;
  // Compares the nested items as well, so one comparison of the top level covers the whole menu
  // tree.
  bool operator==(const MenuItem&) const = default;
};

// Calls itself for the nested items, so a failure shows the submenus in braces.
void PrintTo(const MenuItem& m, std::ostream* os) {
  *os << "\"" << std::string(m.text.begin(), m.text.end()) << "\" " << m.id;
  if (!m.items.empty()) {
    *os << " {";
    for (const MenuItem& i : m.items) {
      PrintTo(i, os);
      *os << "; ";
    }
    *os << "}";
  }
}

// Walks the menu by position and calls itself for submenus. The labels are copied, so the result
// outlives the menu.
std::vector<MenuItem> ItemsOf(HMENU menu) {
  std::vector<MenuItem> out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    WCHAR text[128] = {};
    // By position, because a submenu or separator has no command id of its own to look it up by. A
    // label longer than 127 characters would be cut, as the last place holds the closing zero.
    GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    MenuItem item{text, GetMenuItemID(menu, i), {}};
    // For a submenu GetMenuItemID has already given 0xFFFFFFFF, so the id stays as it is. A
    // separator's id is set to 0 whatever was reported, to match the tables.
    if (HMENU sub = GetSubMenu(menu, i)) {
      item.items = ItemsOf(sub);
    } else if (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) {
      item.id = 0;
    }
    out.push_back(item);
  }
  return out;
}

constexpr UINT kSub = 0xFFFFFFFFu;

TEST(Templates, MainMenuIsMenu101) {
  HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(101));
  ASSERT_NE(menu, nullptr);
  // Separators are entries too, with empty text and id 0, so a moved or lost one changes the
  // comparison.
  const std::vector<MenuItem> expected = {
      {u"&File", kSub, {{u"E&xit", 40001, {}}}},
      {u"&Camera",
       kSub,
       {{u"&Start Stream", 40002, {}},
        {u"S&top Stream", 40003, {}},
        {u"", 0, {}},
        {u"Image &Size", kSub, {{u"1", 200, {}}}},
        {u"Image &Rate", kSub, {{u"1", 400, {}}}},
        {u"", 0, {}},
        {u"Get Still Image", 40004, {}},
        {u"", 0, {}},
        {u"Camera Settings...", 40005, {}},
        {u"Stop Drawing", 40023, {}},
        {u"Detect &Motion", 40024, {}}}},
      {u"&Help", kSub, {{u"&About", 40022, {}}}},
  };
  EXPECT_EQ(ItemsOf(menu), expected);
  // Destroys the submenus along with the menu; a menu that belongs to no window is not freed
  // otherwise.
  DestroyMenu(menu);
}

}  // namespace
