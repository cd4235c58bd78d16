#pragma once
// Menus as the window system keeps them (our own model), and their mirror in Qt menus.
// Internal to the window system.

#include <QString>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code
#include "platform/windows.h"

class QMenu;
class QMenuBar;

namespace platform {

struct MenuItem {
  UINT flags = 0;  // MF_ state and type flags (MF_CHECKED, MF_GRAYED, MF_POPUP, MF_SEPARATOR)
  UINT id = 0;     // command id (0 for popups and separators)
  std::u16string text;
  HMENU submenu = nullptr;  // MF_POPUP only; owned by this menu
};

struct Menu {
  bool popup = false;
  std::vector<MenuItem> items;
};

// The live menu behind a handle, or nullptr.
Menu* LookupMenu(HMENU menu);

// Mirrors a popup into a Qt menu: every time it is about to show, WM_INITMENUPOPUP
// (wParam = the popup, lParam = MAKELPARAM(position, FALSE)) is sent to owner, then its
// actions are rebuilt from the model; choosing an item restores owner's iconified dialogs
// (RestoreOwnedFrames) and posts WM_COMMAND to owner.
void BindPopup(QMenu* qmenu, HMENU menu, HWND owner, int position);
// Fills a menu bar with the top level of menu (popups bound with BindPopup).
void FillMenuBar(QMenuBar* bar, HMENU menu, HWND owner);
// Qt's text for a menu label: "&" mnemonics as they are, "\t" starts the shortcut text.
QString MenuLabel(const std::u16string& text);

}  // namespace platform
