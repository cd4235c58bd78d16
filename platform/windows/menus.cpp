// Menus: our own model of items (flags, id, text, submenu) behind HMENU handles, loaded from
// menu templates, and mirrored into Qt menus each time one opens.

#include <QMenu>
#include <QMenuBar>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel.h"
#include "platform/windows/menu_impl.h"
#include "platform/windows/window_impl.h"

namespace platform {
namespace {

constexpr DWORD kErrorInvalidMenuHandle = 1401;
constexpr DWORD kErrorMenuItemNotFound = 1456;
// The flags an item may store. Call-only bits such as MF_BYPOSITION and the template's MF_END are
// masked off before an item enters the model.
constexpr UINT kKeptFlags = MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_POPUP | MF_SEPARATOR;
const char kSubmenuProperty[] = "ocularo_submenu";

// The process's table of live menus. The mutex guards the map and the counter, not the contents of
// a Menu.
struct MenuTable {
  std::mutex mutex;
  uintptr_t next = 0x20000;
  std::map<uintptr_t, std::unique_ptr<Menu>> menus;
};

MenuTable& Menus() {
  static MenuTable table;
  return table;
}

HMENU NewMenu(bool popup) {
  MenuTable& t = Menus();
  std::lock_guard<std::mutex> lock(t.mutex);
  // The first handle is 0x20004 and the counter only grows, so a destroyed menu's handle is not
  // handed out again and a stale one fails its lookup.
  t.next += 4;
  auto menu = std::make_unique<Menu>();
  menu->popup = popup;
  t.menus.emplace(t.next, std::move(menu));
  return reinterpret_cast<HMENU>(t.next);
}

// Destroys a menu and, with it, every submenu it owns.
bool Destroy(HMENU handle) {
  std::unique_ptr<Menu> menu;
  {
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.menus.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.menus.end()) return false;
    // The menu leaves the table before its submenus are destroyed, so a handle met again during
    // the recursion is no longer found. The recursion runs outside the block because the mutex is
    // not recursive.
    menu = std::move(it->second);
    t.menus.erase(it);
  }
  for (const MenuItem& item : menu->items) {
    if (item.submenu) Destroy(item.submenu);
  }
  return true;
}

// Where an item stands; a null menu means not found. It holds an index, so use it before the
// menu's items are inserted, erased or the menu destroyed.
struct Found {
  Menu* menu = nullptr;
  size_t index = 0;
  MenuItem& item() const { return menu->items[index]; }
};

// By command: depth first, in order, through the submenus.
Found FindByCommand(Menu* menu, UINT id, int depth = 0) {
  // The depth limit ends the search even if submenus contain each other.
  if (!menu || depth > 32) return {};
  for (size_t i = 0; i < menu->items.size(); ++i) {
    const MenuItem& item = menu->items[i];
    // A popup is searched but never matches itself, since its id is not a command; the first match
    // in depth-first order wins.
    if (item.flags & MF_POPUP) {
      Found inner = FindByCommand(LookupMenu(item.submenu), id, depth + 1);
      if (inner.menu) return inner;
    } else if (!(item.flags & MF_SEPARATOR) && item.id == id) {
      return Found{menu, i};
    }
  }
  return {};
}

// With MF_BYPOSITION the item is a zero-based index into this one menu. Otherwise it is a command
// id, and the result may lie in a submenu.
Found FindItem(HMENU handle, UINT item, UINT flags) {
  Menu* menu = LookupMenu(handle);
  if (!menu) return {};
  if (flags & MF_BYPOSITION) {
    if (item >= menu->items.size()) return {};
    return Found{menu, item};
  }
  return FindByCommand(menu, item);
}

// Reads one level of a template: items up to the level's end. A bare MF_END item (no text,
// no other type) is the end of the level; an item carrying MF_END is the level's last one.
void ParseLevel(const MENUITEMTEMPLATE_OCU* items, size_t count, size_t* next, HMENU target) {
  while (*next < count) {
    const MENUITEMTEMPLATE_OCU& t = items[(*next)++];
    const bool end_marker = (t.flags & MF_END) && !t.text && !(t.flags & (MF_POPUP | MF_SEPARATOR));
    if (end_marker) return;
    MenuItem item;
    item.flags = t.flags & kKeptFlags;
    item.text = ToU16(t.text);
    if (t.flags & MF_POPUP) {
      item.submenu = NewMenu(true);
      ParseLevel(items, count, next, item.submenu);
    } else if ((t.flags & MF_SEPARATOR) || (t.id == 0 && item.text.empty())) {
      item.flags = MF_SEPARATOR;
      item.text.clear();
    } else {
      item.id = t.id;
    }
    if (Menu* menu = LookupMenu(target)) menu->items.push_back(std::move(item));
    // Tested only after the item is stored, and for a popup after its children are read, because
    // MF_END here closes the popup's own level.
    if (t.flags & MF_END) return;
  }
}

void Rebuild(QMenu* qmenu, HMENU handle, HWND owner);

// Appends one Qt action per model item to a QMenu or a QMenuBar; exactly one of the two casts
// below succeeds. Popups recurse through BindPopup and Rebuild.
void AddItems(QWidget* target, HMENU handle, HWND owner) {
  Menu* menu = LookupMenu(handle);
  if (!menu) return;
  auto* qmenu = qobject_cast<QMenu*>(target);
  auto* bar = qobject_cast<QMenuBar*>(target);
  const std::vector<MenuItem> items = menu->items;  // the handlers below may change the model
  for (size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    const bool enabled = !(item.flags & (MF_GRAYED | MF_DISABLED));
    QAction* action = nullptr;
    if (item.flags & MF_SEPARATOR) {
      if (qmenu) {
        qmenu->addSeparator();
      } else {
        bar->addSeparator();
      }
      continue;
    }
    if (item.flags & MF_POPUP) {
      auto* sub = new QMenu(MenuLabel(item.text), target);
      sub->setProperty(kSubmenuProperty, true);
      // The position counts separators as well, so it is the index that MF_BYPOSITION calls take.
      BindPopup(sub, item.submenu, owner, static_cast<int>(i));
      action = qmenu ? qmenu->addMenu(sub) : bar->addMenu(sub);
    } else {
      action = new QAction(MenuLabel(item.text), target);
      const bool checked = (item.flags & MF_CHECKED) != 0;
      // The check mark is the model's: Qt's own toggling is undone by the next rebuild.
      action->setCheckable(checked);
      action->setChecked(checked);
      action->setData(static_cast<uint>(item.id));
      // Copied for the lambda, which outlives this function's list of items.
      const UINT id = item.id;
      QObject::connect(action, &QAction::triggered, action, [owner, id] {
        // Whatever the command, a dialog of the window's that went iconified comes back.
        RestoreOwnedFrames(owner);
        // Posted, not sent, so the command runs from the message loop and not inside Qt's signal.
        // The zero lParam sets it apart from a control's notification, which carries the control's
        // handle.
        PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
      });
      target->addAction(action);
    }
    action->setEnabled(enabled);
  }
}

void ClearBuilt(QWidget* target) {
  // Actions we made are children of the target; submenus carry the property.
  const QList<QAction*> actions = target->actions();
  for (QAction* action : actions) target->removeAction(action);
  for (QAction* action : actions) {
    // Deletion is deferred because a rebuild can run while Qt is still handling the menu. A
    // submenu's own action is not a child of target, so it goes with its submenu below.
    if (action->parent() == target) action->deleteLater();
  }
  for (QMenu* sub : target->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
    if (sub->property(kSubmenuProperty).toBool()) {
      // Until the deferred deletion happens the submenu is still found as a child; clearing the
      // mark keeps a second rebuild from treating it again.
      sub->setProperty(kSubmenuProperty, false);
      sub->deleteLater();
    }
  }
}

void Rebuild(QMenu* qmenu, HMENU handle, HWND owner) {
  ClearBuilt(qmenu);
  AddItems(qmenu, handle, owner);
}

}  // namespace

// The lock covers the lookup only. The pointer stays good while other menus come and go, since
// each Menu is allocated separately, but not past the destruction of this one.
Menu* LookupMenu(HMENU handle) {
  if (!handle) return nullptr;
  MenuTable& t = Menus();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.menus.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.menus.end() ? nullptr : it->second.get();
}

QString MenuLabel(const std::u16string& text) { return ToQString(text); }

void BindPopup(QMenu* qmenu, HMENU menu, HWND owner, int position) {
  QObject::connect(qmenu, &QMenu::aboutToShow, qmenu, [qmenu, menu, owner, position] {
    if (IsKnownWindow(owner)) {
      // Sent, so the owner's handler has finished checking, graying or adding items before the
      // rebuild reads the model. The owner may be gone by then, hence the test.
      SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(position, FALSE));
    }
    Rebuild(qmenu, menu, owner);
  });
  // Filled at once as well, so the popup has actions before it first opens.
  Rebuild(qmenu, menu, owner);
}

// Can be called again for the same bar, as the earlier items are cleared first. Changes to the top
// level appear only with such a call; popups refresh themselves on opening.
void FillMenuBar(QMenuBar* bar, HMENU menu, HWND owner) {
  ClearBuilt(bar);
  AddItems(bar, menu, owner);
}

}  // namespace platform

using platform::Found;
using platform::LookupMenu;
using platform::Menu;
using platform::MenuItem;

HMENU CreateMenu() { return platform::NewMenu(false); }

HMENU CreatePopupMenu() { return platform::NewMenu(true); }

// Submenus go too, so their handles are invalid afterwards.
BOOL DestroyMenu(HMENU menu) {
  if (platform::Destroy(menu)) return TRUE;
  SetLastError(platform::kErrorInvalidMenuHandle);
  return FALSE;
}

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  HRSRC found = FindResourceW(instance, name, RT_MENU);
  if (!found) return nullptr;
  auto* items = static_cast<const MENUITEMTEMPLATE_OCU*>(LockResource(LoadResource(instance, found)));
  // The entry count comes from the resource's size and bounds the parsing.
  const size_t count = SizeofResource(instance, found) / sizeof(MENUITEMTEMPLATE_OCU);
  if (!items || count == 0) return nullptr;
  HMENU menu = platform::NewMenu(false);
  size_t next = 0;
  platform::ParseLevel(items, count, &next, menu);
  return menu;
}

HMENU GetSubMenu(HMENU menu, int position) {
  Menu* m = LookupMenu(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
  const MenuItem& item = m->items[static_cast<size_t>(position)];
  return (item.flags & MF_POPUP) ? item.submenu : nullptr;
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) {
  // Looked up first only to tell a bad menu handle from a missing item in the error code.
  if (!LookupMenu(menu)) {
    SetLastError(platform::kErrorInvalidMenuHandle);
    return FALSE;
  }
  Found found = platform::FindItem(menu, item, flags);
  if (!found.menu) {
    SetLastError(platform::kErrorMenuItemNotFound);
    return FALSE;
  }
  // Read before the erase, which invalidates the found item. Only a lookup by position can yield a
  // popup here.
  HMENU submenu = found.item().submenu;
  found.menu->items.erase(found.menu->items.begin() + static_cast<std::ptrdiff_t>(found.index));
  if (submenu) platform::Destroy(submenu);
  return TRUE;
}

// On success a popup belongs to this menu and is destroyed with it. A refused handle leaves the
// menu unchanged, because the item is added last.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id_or_popup, LPCWSTR text) {
  Menu* m = LookupMenu(menu);
  if (!m) {
    SetLastError(platform::kErrorInvalidMenuHandle);
    return FALSE;
  }
  MenuItem item;
  item.flags = flags & platform::kKeptFlags;
  // MF_SEPARATOR wins over MF_POPUP; the id and text are then ignored.
  if (flags & MF_SEPARATOR) {
    item.flags = MF_SEPARATOR;
  } else if (flags & MF_POPUP) {
    HMENU sub = reinterpret_cast<HMENU>(id_or_popup);
    if (!LookupMenu(sub) || sub == menu) {
      SetLastError(platform::kErrorInvalidMenuHandle);
      return FALSE;
    }
    item.submenu = sub;
    item.text = platform::ToU16(text);
  } else {
    item.id = static_cast<UINT>(id_or_popup);
    item.text = platform::ToU16(text);
  }
  m->items.push_back(std::move(item));
  return TRUE;
}

// Returns the earlier state, MF_CHECKED or 0, or all bits set if the item is not found. Only the
// model changes; an open Qt menu keeps its mark until rebuilt.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  Found found = platform::FindItem(menu, item, flags);
  if (!found.menu) return static_cast<DWORD>(-1);
  MenuItem& it = found.item();
  const DWORD previous = it.flags & MF_CHECKED;
  if (flags & MF_CHECKED) {
    it.flags |= MF_CHECKED;
  } else {
    it.flags &= ~MF_CHECKED;
  }
  return previous;
}

int GetMenuItemCount(HMENU menu) {
  Menu* m = LookupMenu(menu);
  if (!m) {
    SetLastError(platform::kErrorInvalidMenuHandle);
    return -1;
  }
  return static_cast<int>(m->items.size());
}

// Popups and bad positions give all bits set; a separator gives 0.
UINT GetMenuItemID(HMENU menu, int position) {
  Menu* m = LookupMenu(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
  const MenuItem& item = m->items[static_cast<size_t>(position)];
  return (item.flags & MF_POPUP) ? static_cast<UINT>(-1) : item.id;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  Found found = platform::FindItem(menu, item, flags);
  if (!found.menu) return static_cast<UINT>(-1);
  const MenuItem& it = found.item();
  if (it.flags & MF_POPUP) {
    // A popup: the submenu's item count in the high byte.
    Menu* sub = LookupMenu(it.submenu);
    const UINT count = sub ? static_cast<UINT>(sub->items.size()) : 0;
    // A grayed popup with 3 items gives 0x300 | 0x11 = 0x311. The mask keeps stored flags out of
    // the count's bits.
    return (count << 8) | (it.flags & 0xFFu);
  }
  return it.flags;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int max_count, UINT flags) {
  Found found = platform::FindItem(menu, item, flags);
  if (!found.menu) {
    if (buffer && max_count > 0) buffer[0] = 0;
    return 0;
  }
  const std::u16string& text = found.item().text;
  // Without a usable buffer the result is the text's length in UTF-16 units, without the
  // terminator.
  if (!buffer || max_count <= 0) return static_cast<int>(text.size());
  return platform::CopyToBuffer(text, buffer, max_count);
}
