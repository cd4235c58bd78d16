#pragma once
// The window system: window classes and windows, the program's message queue and loop,
// menus, dialogs from templates, controls, message boxes, cursors, painting and
// compiled-in resources. Runs on the user-interface thread (Qt's main thread) unless
// noted; PostMessageW may be called from any thread.

#include "platform/types.h"

// Messages.
#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_ACTIVATE 0x0006u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_ERASEBKGND 0x0014u
#define WM_SETCURSOR 0x0020u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_TIMER 0x0113u
#define WM_HSCROLL 0x0114u
#define WM_VSCROLL 0x0115u
#define WM_INITMENUPOPUP 0x0117u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_USER 0x0400u

// Virtual keys the dialog manager knows.
#define VK_RETURN 0x0Du
#define VK_ESCAPE 0x1Bu
#define VK_TAB 0x09u

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

// Window class. With CS_HREDRAW (a new width) or CS_VREDRAW (a new height), a resize erases
// the whole client area with the class's background brush; every resize invalidates it whole.
#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};
ATOM RegisterClassW(const WNDCLASSW* window_class);

// Window styles.
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define CW_USEDEFAULT (static_cast<int>(0x80000000u))

// What WM_CREATE's lParam points to: the creation arguments.
struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};
// Creates a window of a registered class (or a control class: "BUTTON", "STATIC",
// "EDIT", "LISTBOX", "msctls_trackbar32" as a child). WM_CREATE reaches the window
// procedure before this returns; a window procedure that answers WM_CREATE with -1
// makes it fail. Top-level windows with CW_USEDEFAULT get the platform's default size.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL IsWindow(HWND window);
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
BOOL ShowWindow(HWND window, int command);
BOOL UpdateWindow(HWND window);
// WM_DESTROY reaches the window (and its children first-to-last) before it goes.
BOOL DestroyWindow(HWND window);
// WM_CLOSE destroys the window; other messages get their default treatment.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR buffer, int max_count);
HWND GetParent(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
HWND SetFocus(HWND window);
HWND GetFocus();

// The message queue.
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
// Pumps window-system events until a message is queued; 0 for WM_QUIT (its wParam is the
// exit code), otherwise non-zero.
BOOL GetMessageW(MSG* msg, HWND window, UINT first, UINT last);
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
// Any thread. Queues the message for the user-interface thread.
BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);

// Painting. GetDC gives the window's retained surface (the same one every time);
// InvalidateRect without erase keeps the old pixels.
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);

// Menus. Items are found by command id (MF_BYCOMMAND, searching submenus too) or by
// position (MF_BYPOSITION). Opening a popup sends WM_INITMENUPOPUP (wParam = the popup)
// to the owner before it shows; choosing an item posts WM_COMMAND (LOWORD = id).
// Check marks are the program's state only.
#define MF_STRING 0x0000u
#define MF_BYCOMMAND 0x0000u
#define MF_UNCHECKED 0x0000u
#define MF_ENABLED 0x0000u
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_CHECKED 0x0008u
#define MF_POPUP 0x0010u
#define MF_END 0x0080u
#define MF_BYPOSITION 0x0400u
#define MF_SEPARATOR 0x0800u
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
HMENU GetSubMenu(HMENU menu, int position);
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id_or_popup, LPCWSTR text);
// Returns the previous check state (MF_CHECKED or MF_UNCHECKED), or (DWORD)-1 when no
// such item exists.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);
// The command id at a position; (UINT)-1 for a popup or no item.
UINT GetMenuItemID(HMENU menu, int position);
// MF_ flags of an item (MF_CHECKED, MF_POPUP, MF_SEPARATOR...), or (UINT)-1.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int max_count, UINT flags);

// The command bar: a menu bar with the close box, above the client area.
HWND CommandBar_Create(HINSTANCE instance, HWND parent, int id);
BOOL CommandBar_InsertMenubar(HWND bar, HINSTANCE instance, WORD menu_id, WORD button);
BOOL CommandBar_AddAdornments(HWND bar, DWORD flags, DWORD help_id);
HMENU CommandBar_GetMenu(HWND bar, WORD button);
int CommandBar_Height(HWND bar);

// Message boxes: modal, with their own nested loop. "\r\n" shows as a line break. What the
// user did while the user-interface thread waited just before (a driver request, a wait)
// reaches the windows first, as it would have then; an owner that it closed gets no box, and
// the answer is 0 (last error 1400).
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Cursors.
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// Returns the previous cursor.
HCURSOR SetCursor(HCURSOR cursor);

// Resources compiled into the program (resources/ registers them at start-up).
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);

// Menu templates: a flat array of items; MF_POPUP opens a submenu whose items follow,
// MF_END closes the current level. The template ends with the top level's MF_END item.
struct MENUITEMTEMPLATE_OCU {
  UINT flags;
  UINT id;
  LPCWSTR text;
};
typedef const MENUITEMTEMPLATE_OCU* LPCMENUTEMPLATE_OCU;

// Dialog templates: position and size in dialog units.
#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_SETFOREGROUND 0x0200u
#define DS_CENTER 0x0800u
struct DLGITEMTEMPLATE_OCU {
  LPCWSTR className;
  LPCWSTR text;
  WORD id;
  short x;
  short y;
  short cx;
  short cy;
  DWORD style;
  DWORD exStyle;
};
struct DLGTEMPLATE_OCU {
  DWORD style;
  DWORD exStyle;
  LPCWSTR caption;
  WORD pointSize;
  LPCWSTR typeface;
  short x;
  short y;
  short cx;
  short cy;
  WORD itemCount;
  const DLGITEMTEMPLATE_OCU* items;
};
typedef const DLGTEMPLATE_OCU* LPCDLGTEMPLATEW;
#define IDC_STATIC_ID 0xFFFFu

// Dialogs. A dialog procedure answers TRUE for a message it handled.
// Modeless: visible when its template has WS_VISIBLE; the program's loop feeds it through
// IsDialogMessageW. Modal: a nested loop; returns what EndDialog gave, -1 when it cannot
// be shown. WM_INITDIALOG gets the focus control in wParam and param in lParam.
// A dialog (and a message box) offers no minimizing or maximizing, and is never left
// iconified by a window manager that does it all the same: restored at once when the user
// iconified it, otherwise when its owner is activated or a command of the owner's menus is
// chosen.
HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog_template, HWND owner,
                                DLGPROC procedure, LPARAM param);
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog_template, HWND owner,
                                DLGPROC procedure, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
// Enter presses the default button (command 1 unless another is the default), Esc is
// command 2 (IDCANCEL), Tab moves the focus. TRUE when the message was the dialog's.
BOOL IsDialogMessageW(HWND dialog, MSG* msg);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
// Copies at most max_count - 1 characters and a terminator; returns the characters copied.
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int max_count);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);

// Control classes and styles.
#define WC_BUTTONW u"BUTTON"
#define WC_STATICW u"STATIC"
#define WC_EDITW u"EDIT"
#define WC_LISTBOXW u"LISTBOX"

#define BS_PUSHBUTTON 0x00000000u
#define BS_DEFPUSHBUTTON 0x00000001u
#define BN_CLICKED 0

#define SS_LEFT 0x00000000u
#define SS_CENTER 0x00000001u
#define SS_RIGHT 0x00000002u
#define SS_CENTERIMAGE 0x00000200u

#define ES_LEFT 0x0000u
#define ES_AUTOHSCROLL 0x0080u
#define EM_LIMITTEXT 0x00C5u

#define LBS_NOTIFY 0x0001u
#define LBS_SORT 0x0002u
#define LBS_NOINTEGRALHEIGHT 0x0100u
#define LB_ERR (-1)
#define LB_ADDSTRING 0x0180u
#define LB_RESETCONTENT 0x0184u
#define LB_SETCURSEL 0x0186u
#define LB_GETCURSEL 0x0188u
#define LB_GETTEXT 0x0189u
#define LB_GETTEXTLEN 0x018Au
#define LB_GETCOUNT 0x018Bu
// Sent as WM_COMMAND to the parent, only on the user's own change of selection.
#define LBN_SELCHANGE 1
