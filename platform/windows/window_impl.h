#pragma once
// The window system's internal object model (platform only; Qt allowed).
//
// Stable: dialogs and controls build on this. Changes are additive only.
//
// Every HWND stands for a Window object kept in a registry. The registry owns the object;
// DestroyWindow takes it out (Lookup then gives nullptr) and frees it, with its widget, only
// when the outermost loop flushes deferred deletions, so a Window whose message handler is
// still on the stack stays valid until that handler returns.
//
// Widgets: widget() is the outer widget (the top-level frame, or the control itself);
// client() is where child windows go and what GetClientRect measures (the same widget for
// controls). Top-level windows have no Qt parent (an owned window is owned in this model
// only, so disabling an owner does not disable what it owns); child windows' widgets are
// children of their parent's client().
//
// Controls: standard_controls.cpp registers the standard classes from static initialisers with
// RegisterControlClass(u"BUTTON", creator). CreateWindowExW and the dialog builder create
// them through CreateControlWindow. (The user library is linked whole, so those static
// initialisers always run.)
//
// Threads: everything here runs on the user-interface thread except Lookup's existence
// check (IsKnownWindow), PostToWindowQueue and IsUiThread.

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../internal.h"  // stops program code
#include "platform/windows.h"

class QCloseEvent;

namespace platform {

// Error numbers of the window system.
inline constexpr DWORD kErrorInvalidWindowHandle = 1400;
inline constexpr DWORD kErrorCannotFindWndClass = 1407;
inline constexpr DWORD kErrorClassAlreadyExists = 1410;

// ---- Text ---------------------------------------------------------------------------------

QString ToQString(LPCWSTR text);  // nullptr gives an empty string
QString ToQString(const std::u16string& text);
std::u16string ToU16(const QString& text);
std::u16string ToU16(LPCWSTR text);  // nullptr gives an empty string
// Text as shown by Qt: "\r\n" (and a lone "\r") becomes "\n".
QString ShownText(const std::u16string& text);
QString ShownText(LPCWSTR text);
// Copies at most max_count - 1 characters and a terminator into buffer; returns the number
// of characters copied (0 and nothing written when buffer is null or max_count <= 0).
int CopyToBuffer(const std::u16string& text, LPWSTR buffer, int max_count);
// Case-insensitive (ASCII) comparison of class names.
bool SameClassName(std::u16string_view a, std::u16string_view b);

// ---- Windows ------------------------------------------------------------------------------

// What CreateWindowExW (or the dialog builder) asks for.
struct CreateParams {
  std::u16string class_name;
  std::u16string text;
  DWORD style = 0;
  DWORD ex_style = 0;
  int x = 0;  // pixels, in the parent's client coordinates (children) or on screen
  int y = 0;
  int width = 0;
  int height = 0;
  HWND parent = nullptr;  // the parent of a WS_CHILD window, otherwise the owner
  int id = 0;             // a child's id (the menu argument of CreateWindowExW)
  HINSTANCE instance = nullptr;
  LPVOID param = nullptr;
};

class Window {
 public:
  explicit Window(const CreateParams& params);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  HWND hwnd() const { return hwnd_; }
  QWidget* widget() const { return widget_; }
  QWidget* client() const { return client_ ? client_ : widget_; }
  // Called once by the subclass's constructor (or creator) before the window is
  // registered. client defaults to outer.
  void SetWidgets(QWidget* outer, QWidget* client = nullptr);

  const std::u16string& class_name() const { return class_name_; }
  DWORD style() const { return style_; }
  void set_style(DWORD style) { style_ = style; }
  DWORD ex_style() const { return ex_style_; }
  int id() const { return id_; }
  void set_id(int id) { id_ = id; }
  bool is_child() const { return (style_ & WS_CHILD) != 0; }
  HWND parent() const { return parent_; }  // children only; nullptr for top-level windows
  HWND owner() const { return owner_; }    // top-level windows only
  HINSTANCE instance() const { return instance_; }
  WNDPROC wndproc() const { return wndproc_; }
  void set_wndproc(WNDPROC proc) { wndproc_ = proc; }
  bool destroying() const { return destroying_; }

  // The window's text (title of a top-level window, label of a control). SetText keeps it
  // and shows it; controls override both to use their widget (an edit box reads its line).
  virtual std::u16string Text() const;
  virtual void SetText(const std::u16string& text);

  // Every message to this window arrives here (SendMessageW, DispatchMessageW). The default
  // calls the window procedure when there is one, otherwise DefaultHandling. Controls
  // override it for their own messages and fall back to Window::HandleMessage.
  virtual LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // What DefWindowProcW does for this window: WM_CLOSE destroys it; WM_SETTEXT, WM_GETTEXT,
  // WM_GETTEXTLENGTH use Text/SetText; everything else answers 0.
  virtual LRESULT DefaultHandling(UINT message, WPARAM wparam, LPARAM lparam);

  // Destroy hooks, in order: OnDestroying before WM_DESTROY reaches the window (children
  // still alive), OnDestroyed after WM_DESTROY has reached it and all its children (the
  // widget still exists; the handle is already gone from the registry).
  virtual void OnDestroying() {}
  virtual void OnDestroyed() {}

  // Shows or hides the outer widget (ShowWindow). Top-level windows are raised and
  // activated when shown.
  virtual void Show(bool show);

 private:
  friend class WindowRegistry;  // window_registry.cpp: registers, destroys, frees
  HWND hwnd_ = nullptr;
  QWidget* widget_ = nullptr;  // owned: deleted (deleteLater) when the window goes
  QWidget* client_ = nullptr;
  std::u16string class_name_;
  std::u16string text_;
  DWORD style_ = 0;
  DWORD ex_style_ = 0;
  int id_ = 0;
  HWND parent_ = nullptr;
  HWND owner_ = nullptr;
  HINSTANCE instance_ = nullptr;
  WNDPROC wndproc_ = nullptr;
  bool destroying_ = false;
};

// The handle registry. Handles are never reused within a process.
// Registers a fully built window (widgets set), taking ownership; returns its new HWND.
HWND RegisterWindow(std::unique_ptr<Window> window);
// The live window behind a handle, or nullptr for an unknown or destroyed one (UI thread).
Window* Lookup(HWND window);
// The top-level window a window belongs to (itself when it is one); nullptr for none.
HWND TopLevelOf(HWND window);
// Any thread: whether the handle names a live window right now.
bool IsKnownWindow(HWND window);
// The window whose widget is w or the nearest ancestor of w that is one; nullptr if none.
HWND HwndOfWidget(const QWidget* w);
// The live windows whose parent is window (children), in creation order.
std::vector<HWND> ChildrenOf(HWND window);
// The live top-level windows owned by window, in creation order.
std::vector<HWND> OwnedBy(HWND window);

// Destroys every live window (process exit, tests), then frees them.
void DestroyAllWindows();
// Frees destroyed windows and runs Qt's deferred deletions, unless a nested loop or a
// message handler is running (then the outermost loop does it later).
void FlushDeferredDeletes();

// ---- Control classes ------------------------------------------------------------------------

// Builds a control: construct the Window subclass, create its widget as a child of
// Lookup(params.parent)->client() at (x, y, width, height), and return it unregistered.
// nullptr fails the creation.
using ControlCreator = std::function<std::unique_ptr<Window>(const CreateParams& params)>;
// Registers (or replaces) a control class; the name is matched ignoring case.
void RegisterControlClass(std::u16string_view class_name, ControlCreator creator);
bool IsControlClass(std::u16string_view class_name);
// Creates, registers and (with WS_VISIBLE) shows a control; nullptr when the class is not
// a control class, the parent is not a window, or the creator fails.
HWND CreateControlWindow(const CreateParams& params);

// ---- Messages -------------------------------------------------------------------------------

// SendMessageW's dispatch: the window's HandleMessage; 0 for an unknown window.
LRESULT SendTo(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Any thread: PostMessageW without the window check.
void PostToWindowQueue(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// A control's notification to its parent: posts WM_COMMAND (MAKEWPARAM(id, code), the
// control) — sent at once when send is true.
void NotifyParent(HWND control, WORD code, bool send = false);
// True on the user-interface (Qt's main) thread.
bool IsUiThread();

// The dialog manager's filter for nested loops: returns true when a modeless dialog took
// the message (as IsDialogMessageW in the program's own loop). dialogs.cpp installs it.
using DialogMessageFilter = bool (*)(MSG* msg);
void SetDialogMessageFilter(DialogMessageFilter filter);

// The modal nested loop (message boxes, modal dialogs). First hands the windows what the user
// did during a wait that came before (DeliverEventsHeldByWait), then disables the owner's
// top-level window (when it is a live, enabled window) and re-enables it after; pumps Qt
// events and dispatches the program's queued messages (dialog filter, then TranslateMessage
// and DispatchMessageW) until done() returns true, checking done() after every event batch.
// A WM_QUIT ends the loop and stays queued for the outer loop.
void RunModalLoop(HWND owner, const std::function<bool()>& done);
// The depth of nested modal loops currently running (0 in the program's own loop).
int ModalDepth();

// ---- Top-level frames -----------------------------------------------------------------------

// The window flags of a dialog's frame or a message box: a caption and a close box as asked,
// never a minimise or maximise button. Such frames keep a fixed size (setFixedSize), so that a
// window manager offers no maximising either.
Qt::WindowFlags DialogFrameFlags(bool caption, bool close_box);

// window_manager.cpp. Makes frame the window manager's transient of owner's top-level frame
// (kept above it, iconified and restored with it) when that frame has a native window.
void KeepAboveOwner(QWidget* frame, HWND owner);
// Starts watching for dialog frames that a window manager iconified although they ask for no
// iconify: one the user iconified (it was the active window) is restored at once, with its
// owner; the rest come back by RestoreOwnedFrames, which runs whenever a top-level window is
// activated. Calling it again is harmless.
void WatchIconifiedFrames();
// Restores and raises the iconified frames kept above owner_frame (or above owner's
// top-level frame), without activating them.
void RestoreOwnedFrames(QWidget* owner_frame);
void RestoreOwnedFrames(HWND owner);

// A top-level widget whose close box sends WM_CLOSE to its window instead of closing
// (the window goes only through DestroyWindow). Dialog frames use it too.
class TopLevelWidget : public QWidget {
 public:
  explicit TopLevelWidget(QWidget* parent = nullptr);
  void SetHwnd(HWND window) { hwnd_ = window; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  HWND hwnd_ = nullptr;
};

}  // namespace platform
