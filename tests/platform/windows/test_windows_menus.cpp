// Menus: loading templates, finding items by command and position, deleting, appending,
// check marks, and the Qt menus that mirror them (WM_INITMENUPOPUP, WM_COMMAND).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "platform/resources.h"
#include "platform/windows.h"
#include "platform/windows/testhooks.h"
#include "tests/support/window_test.h"

namespace {

constexpr WORD kMenuId = 901;
constexpr WORD kFlagEndMenuId = 902;

// Levels closed by bare end items.
const MENUITEMTEMPLATE_OCU kMenu[] = {
    {MF_POPUP, 0, u"&File"},
    {MF_STRING, 40001, u"E&xit"},
    {MF_END, 0, nullptr},
    {MF_POPUP, 0, u"&Camera"},
    {MF_STRING, 40002, u"&Start Stream"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_POPUP, 0, u"Image &Size"},
    {MF_STRING, 200, u"1"},
    {MF_END, 0, nullptr},
    {MF_STRING, 40023, u"Stop Drawing"},
    {MF_END, 0, nullptr},
    {MF_END, 0, nullptr},
};
// The same menu with MF_END on the last item of each level.
const MENUITEMTEMPLATE_OCU kFlagEndMenu[] = {
    {MF_POPUP, 0, u"&File"},
    {MF_STRING | MF_END, 40001, u"E&xit"},
    {MF_POPUP | MF_END, 0, u"&Camera"},
    {MF_STRING, 40002, u"&Start Stream"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_POPUP, 0, u"Image &Size"},
    {MF_STRING | MF_END, 200, u"1"},
    {MF_STRING | MF_END, 40023, u"Stop Drawing"},
};
// Registered while static objects are constructed, hence before a test can load the menu. The size
// is in bytes, not in items.
const platform::ResourceRegistrar kRegisterMenu(4, kMenuId, kMenu, sizeof kMenu);
const platform::ResourceRegistrar kRegisterFlagEndMenu(4, kFlagEndMenuId, kFlagEndMenu, sizeof kFlagEndMenu);

// Reads an item's text, of up to 63 characters, through a fixed buffer. The returned length
// excludes the terminator, so a result of 0 gives an empty string without reading the
// uninitialised buffer.
std::u16string StringOf(HMENU menu, UINT item, UINT flags) {
  WCHAR buffer[64];
  int n = GetMenuStringW(menu, item, buffer, 64, flags);
  return std::u16string(buffer, static_cast<size_t>(n));
}

// The parameter is the resource id, so the same expectations run against both templates.
class MenuTemplateTest : public ::testing::TestWithParam<WORD> {};

TEST_P(MenuTemplateTest, LoadsTheSameTreeFromEitherTemplateStyle) {
  HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(GetParam()));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  EXPECT_EQ(StringOf(menu, 0, MF_BYPOSITION), u"&File");
  // A popup has no command of its own, so its id reads as -1.
  EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(-1));  // a popup
  HMENU camera = GetSubMenu(menu, 1);
  ASSERT_NE(camera, nullptr);
  ASSERT_EQ(GetMenuItemCount(camera), 4);
  EXPECT_EQ(GetMenuItemID(camera, 0), 40002u);
  EXPECT_EQ(GetMenuState(camera, 1, MF_BYPOSITION), MF_SEPARATOR);
  // For a popup the state packs two values: the flags in the low byte and the item count above it.
  // Image Size holds one item, so its state is 0x0110.
  EXPECT_EQ(GetMenuState(camera, 2, MF_BYPOSITION) & 0xFFu, MF_POPUP);
  EXPECT_EQ(GetMenuState(camera, 2, MF_BYPOSITION) >> 8, 1u);  // items in the submenu
  HMENU size = GetSubMenu(camera, 2);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(GetMenuItemID(size, 0), 200u);
  EXPECT_EQ(StringOf(camera, 3, MF_BYPOSITION), u"Stop Drawing");
  // By command, the search goes through the submenus.
  EXPECT_EQ(StringOf(menu, 200, MF_BYCOMMAND), u"1");
  EXPECT_EQ(StringOf(menu, 40001, MF_BYCOMMAND), u"E&xit");
  EXPECT_EQ(GetSubMenu(camera, 0), nullptr);
  // Null both for a plain item, as at position 0, and for a position past the end, as here.
  EXPECT_EQ(GetSubMenu(camera, 9), nullptr);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_EQ(GetMenuItemCount(camera), -1);  // submenus go with it
  // The handle is no longer valid after the first call, so destroying it again reports failure.
  EXPECT_FALSE(DestroyMenu(menu));
}

INSTANTIATE_TEST_SUITE_P(Styles, MenuTemplateTest, ::testing::Values(kMenuId, kFlagEndMenuId));

TEST(MenuTest, UnknownResourcesAndItems) {
  EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(4444)), nullptr);
  HMENU menu = CreatePopupMenu();
  // A miss is reported as -1 because 0 is a valid answer: it is MF_UNCHECKED.
  EXPECT_EQ(CheckMenuItem(menu, 5, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(-1));
  EXPECT_EQ(GetMenuState(menu, 0, MF_BYPOSITION), static_cast<UINT>(-1));
  EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(-1));
  EXPECT_FALSE(DeleteMenu(menu, 5, MF_BYCOMMAND));
  EXPECT_FALSE(DeleteMenu(nullptr, 5, MF_BYCOMMAND));
  EXPECT_FALSE(AppendMenuW(nullptr, MF_STRING, 1, u"x"));
  EXPECT_EQ(CheckMenuItem(nullptr, 5, MF_BYCOMMAND), static_cast<DWORD>(-1));
  EXPECT_EQ(GetSubMenu(nullptr, 0), nullptr);
  DestroyMenu(menu);
}

TEST(MenuTest, DeletingByCommandUntilFailureThenAppendingRebuildsTheSubmenu) {
  HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(kMenuId));
  HMENU camera = GetSubMenu(menu, 1);
  HMENU size = GetSubMenu(camera, 2);
  // Twice, as a rebuild on every opening does: no duplicates.
  for (int round = 0; round < 2; ++round) {
    int deleted = 0;
    // Counts up from 200 until an id is missing, so it relies on the ids having no gaps. The first
    // round finds the template's single item, and the second finds 200 to 203, which the first
    // round appended.
    for (UINT id = 200; DeleteMenu(size, id, MF_BYCOMMAND); ++id) ++deleted;
    EXPECT_EQ(deleted, round == 0 ? 1 : 4);
    EXPECT_EQ(GetMenuItemCount(size), 0);
    for (UINT i = 0; i < 4; ++i) {
      WCHAR label[32] = u"&1  160 x 120";
      // Overwrites the digit after the ampersand: i = 3 turns "&1" into "&4".
      label[1] = static_cast<WCHAR>(u'1' + i);
      ASSERT_TRUE(AppendMenuW(size, MF_STRING, 200 + i, label));
    }
    EXPECT_EQ(GetMenuItemCount(size), 4);
  }
  EXPECT_EQ(StringOf(size, 3, MF_BYPOSITION), u"&4  160 x 120");
  EXPECT_EQ(GetMenuItemID(size, 2), 202u);
  // Deleting by position; deleting a popup item destroys its submenu.
  EXPECT_TRUE(DeleteMenu(size, 0, MF_BYPOSITION));
  // The items after the deleted one move up, so 201 is now at position 0.
  EXPECT_EQ(GetMenuItemID(size, 0), 201u);
  EXPECT_TRUE(DeleteMenu(camera, 2, MF_BYPOSITION));
  EXPECT_EQ(GetMenuItemCount(size), -1);
  // Three items are left, so the two appended below land at positions 3 and 4.
  EXPECT_EQ(GetMenuItemCount(camera), 3);
  // A popup and a separator appended.
  HMENU popup = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuW(popup, MF_STRING | MF_GRAYED, 7, u"Seven"));
  // With MF_POPUP the id argument carries the submenu's handle. The parent owns it from here on,
  // which is why destroying the root menu below also ends popup.
  ASSERT_TRUE(AppendMenuW(camera, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), u"More"));
  ASSERT_TRUE(AppendMenuW(camera, MF_SEPARATOR, 0, nullptr));
  EXPECT_EQ(GetSubMenu(camera, 3), popup);
  // Found from the root, two levels down, so an appended submenu is searched like a loaded one.
  EXPECT_EQ(GetMenuState(menu, 7, MF_BYCOMMAND), MF_GRAYED);
  EXPECT_EQ(GetMenuState(camera, 4, MF_BYPOSITION), MF_SEPARATOR);
  DestroyMenu(menu);
  EXPECT_EQ(GetMenuItemCount(popup), -1);
}

TEST(MenuTest, CheckMenuItemReturnsThePreviousState) {
  HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(kMenuId));
  struct Step {
    UINT item;
    UINT flags;
    DWORD previous;
  };
  // The steps run in order on one menu, and each expected value depends on the steps before it:
  // 40023 is first unchecked, then checked twice over, and the third step clears it. Item 200 lies
  // in a nested submenu, position 0 is the File popup, and 77 does not exist.
  const Step steps[] = {
      {40023, MF_BYCOMMAND | MF_CHECKED, MF_UNCHECKED},
      {40023, MF_BYCOMMAND | MF_CHECKED, MF_CHECKED},
      {40023, MF_BYCOMMAND | MF_UNCHECKED, MF_CHECKED},
      {200, MF_BYCOMMAND | MF_CHECKED, MF_UNCHECKED},
      {0, MF_BYPOSITION | MF_CHECKED, MF_UNCHECKED},
      {77, MF_BYCOMMAND | MF_CHECKED, static_cast<DWORD>(-1)},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(CheckMenuItem(menu, s.item, s.flags), s.previous) << s.item;
  }
  EXPECT_EQ(GetMenuState(menu, 40023, MF_BYCOMMAND), MF_UNCHECKED);
  EXPECT_EQ(GetMenuState(menu, 200, MF_BYCOMMAND), MF_CHECKED);
  WCHAR tiny[3];
  // The size counts the terminator, so three characters hold "St" and a null, and the result is 2.
  EXPECT_EQ(GetMenuStringW(menu, 40023, tiny, 3, MF_BYCOMMAND), 2);
  EXPECT_EQ(std::u16string(tiny), u"St");
  DestroyMenu(menu);
}

using testsupport::AsWParam;
using testsupport::Messages;
using testsupport::TakeQueued;

// The Qt side: a window with the command bar and the menu.
class MenuBarTest : public testsupport::RecordingWindowTest {
 protected:
  // The handler has to be in place before Create, because the bar is made in answer to WM_CREATE.
  // The menu and the Qt menu bar are looked up afterwards, when bar_ is set. Returning nullopt
  // leaves the handler without an answer of its own to the message.
  void SetUp() override {
    RecordingWindowTest::SetUp();
    windows_.handler = [this](HWND hwnd, UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
      if (message == WM_CREATE) {
        bar_ = CommandBar_Create(nullptr, hwnd, 1);
        EXPECT_TRUE(CommandBar_InsertMenubar(bar_, nullptr, kMenuId, 0));
      }
      // A test sets the hook only if it needs one; calling an empty std::function would throw.
      if (message == WM_INITMENUPOPUP && on_init_popup_) on_init_popup_(reinterpret_cast<HMENU>(wparam));
      return std::nullopt;
    };
    window_ = windows_.Create(WS_VISIBLE);
    ASSERT_NE(window_, nullptr);
    menu_ = CommandBar_GetMenu(bar_, 0);
    ASSERT_NE(menu_, nullptr);
    menu_bar_ = platform::WidgetOf(bar_)->findChild<QMenuBar*>();
    ASSERT_NE(menu_bar_, nullptr);
  }
  // A test may end with a menu still open, and an open menu is a top-level widget of its own. They
  // are hidden before the base class takes down the rest.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* m = qobject_cast<QMenu*>(w)) m->hide();
    }
    RecordingWindowTest::TearDown();
  }

  // The title is compared with its ampersand, as in "&Camera". Null if no top-level popup has it.
  QMenu* TopMenu(const QString& title) {
    for (QAction* a : menu_bar_->actions()) {
      if (a->menu() && a->text() == title) return a->menu();
    }
    return nullptr;
  }
  // Returns a pointer for immediate use: the tests look an action up again after each opening
  // rather than rely on the old one.
  static QAction* ActionNamed(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
      if (a->text() == text) return a;
    }
    return nullptr;
  }

  HWND window_ = nullptr;
  HWND bar_ = nullptr;
  HMENU menu_ = nullptr;
  QMenuBar* menu_bar_ = nullptr;
  std::function<void(HMENU)> on_init_popup_;
};

TEST_F(MenuBarTest, TheBarShowsTheTopLevelOfTheMenu) {
  QStringList titles;
  for (QAction* a : menu_bar_->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{QStringLiteral("&File"), QStringLiteral("&Camera")}));
}

TEST_F(MenuBarTest, OpeningAPopupSendsWmInitMenuPopupBeforeItShowsAndShowsWhatTheOwnerBuilt) {
  QMenu* camera = TopMenu(QStringLiteral("&Camera"));
  ASSERT_NE(camera, nullptr);
  HMENU camera_menu = GetSubMenu(menu_, 1);
  // Starts as true, so the check below also fails if the hook is not called.
  bool visible_during_init = true;
  on_init_popup_ = [&](HMENU popup) {
    visible_during_init = camera->isVisible();
    // The hook runs for the submenu's opening too. Leaving early there keeps the list as it was
    // built when Camera opened.
    if (popup != camera_menu) return;
    HMENU size = GetSubMenu(popup, 2);
    // Empties the submenu first: 200 from the template goes, 201 is missing and ends the loop.
    // Without this the appended items would follow the old one.
    for (UINT id = 200; DeleteMenu(size, id, MF_BYCOMMAND); ++id) {
    }
    AppendMenuW(size, MF_STRING, 200, u"&1  160 x 120");
    AppendMenuW(size, MF_STRING, 201, u"&2  320 x 240");
    CheckMenuItem(size, 201, MF_BYCOMMAND | MF_CHECKED);
    CheckMenuItem(popup, 40023, MF_BYCOMMAND | MF_CHECKED);
  };
  camera->popup(QPoint(10, 10));
  // Lets Qt handle the events of the opening before the results are read.
  platform::PumpEvents(0);
  // With the popup and its position in the bar; not from the window menu.
  const Messages camera_opened = {{window_, WM_INITMENUPOPUP, AsWParam(camera_menu), MAKELPARAM(1, FALSE)}};
  EXPECT_EQ(windows_.Of(WM_INITMENUPOPUP), camera_opened);
  EXPECT_FALSE(visible_during_init);
  EXPECT_TRUE(camera->isVisible());

  // Looked up after the opening, since the check mark was set by the hook during it.
  QAction* stop = ActionNamed(camera, QStringLiteral("Stop Drawing"));
  ASSERT_NE(stop, nullptr);
  EXPECT_TRUE(stop->isChecked());
  QAction* size_item = ActionNamed(camera, QStringLiteral("Image &Size"));
  ASSERT_TRUE(size_item && size_item->menu());
  QStringList labels;
  // A star marks a checked item, so one list compares both text and state; 201 alone was checked.
  for (QAction* a : size_item->menu()->actions()) labels << a->text() + (a->isChecked() ? "*" : "");
  EXPECT_EQ(labels, (QStringList{QStringLiteral("&1  160 x 120"), QStringLiteral("&2  320 x 240*")}));

  // The submenu opening sends its own WM_INITMENUPOPUP with its handle.
  size_item->menu()->popup(QPoint(50, 50));
  platform::PumpEvents(0);
  Messages both = camera_opened;
  // The submenu is at position 2 of Camera. The record still holds the first message, so the full
  // list has both, in order.
  both.push_back({window_, WM_INITMENUPOPUP, AsWParam(GetSubMenu(camera_menu, 2)), MAKELPARAM(2, FALSE)});
  EXPECT_EQ(windows_.Of(WM_INITMENUPOPUP), both);
}

TEST_F(MenuBarTest, ChoosingAnItemPostsWmCommandAndQtDoesNotToggleTheCheckMark) {
  HMENU camera_menu = GetSubMenu(menu_, 1);
  // Checked before the menu opens, so that the Qt action is checkable and triggering it would
  // toggle it.
  CheckMenuItem(camera_menu, 40023, MF_BYCOMMAND | MF_CHECKED);
  QMenu* camera = TopMenu(QStringLiteral("&Camera"));
  camera->popup(QPoint(10, 10));
  platform::PumpEvents(0);
  QAction* stop = ActionNamed(camera, QStringLiteral("Stop Drawing"));
  ASSERT_NE(stop, nullptr);
  ASSERT_TRUE(stop->isChecked());
  stop->trigger();  // Qt unchecks a checkable action it triggers
  camera->hide();

  // The command waits in the queue until taken here, which also leaves the queue empty for the
  // next check. Both the high word of wParam and lParam are 0.
  EXPECT_EQ(TakeQueued(), (Messages{{window_, WM_COMMAND, 40023, 0}}));
  // The model keeps the program's state, and so does the next opening.
  EXPECT_EQ(GetMenuState(camera_menu, 40023, MF_BYCOMMAND), MF_CHECKED);
  camera->popup(QPoint(10, 10));
  platform::PumpEvents(0);
  stop = ActionNamed(camera, QStringLiteral("Stop Drawing"));
  ASSERT_NE(stop, nullptr);
  EXPECT_TRUE(stop->isChecked());
  // Unchecked items show no check mark at all.
  QAction* start = ActionNamed(camera, QStringLiteral("&Start Stream"));
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(start->isCheckable());
  // An action that is not checkable has nothing for Qt to toggle, but it still posts its command.
  start->trigger();
  EXPECT_EQ(TakeQueued(), (Messages{{window_, WM_COMMAND, 40002, 0}}));
  // Choosing an item does not check it in the menu either; the program does that itself with
  // CheckMenuItem.
  EXPECT_EQ(GetMenuState(camera_menu, 40002, MF_BYCOMMAND), MF_UNCHECKED);
}

}  // namespace
