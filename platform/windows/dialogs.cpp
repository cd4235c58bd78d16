// The dialog manager: dialogs built from templates (dialog units become pixels by the
// dialog font), modeless and modal dialogs, the keyboard of a dialog (Enter, Esc, Tab) and
// the dialog item helpers.
//
// Keys: Qt hands key presses to widgets, not to the program's queue. Enter, Esc and Tab
// pressed in a dialog are taken from Qt and queued as WM_KEYDOWN for the control that has
// the focus; IsDialogMessageW (the program's loop, or the modal loop through the dialog
// filter) turns them into the dialog's commands and focus moves, as on the original
// system. A loop that does not feed the dialog through IsDialogMessageW gets no dialog
// keyboard.

// clang-format off
#include "platform/windows/dialogs_impl.h"
// clang-format on

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <cstdlib>
#include <limits>

#include "platform/imaging/fonts.h"
#include "platform/kernel.h"
#include "platform/windows/standard_controls.h"

namespace platform {
namespace {

// The letters whose average width is the dialog font's base width.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Whether Shift was down with each key the dialogs posted, kept in step with the queue: such a
// key carries a slot number in its scan-code bits (16 to 23 of lParam) and a mark in reserved
// bit 25, and Tab reads its own slot to go backwards, whatever keys came since. A key posted
// by anyone else goes forward.
constexpr ULONG_PTR kKeySlotMark = 1u << 25;
bool g_shift_with_key[256] = {};
unsigned g_next_key_slot = 0;

LPARAM KeyWithShiftState(bool shift) {
  const unsigned slot = g_next_key_slot++ & 0xFFu;
  g_shift_with_key[slot] = shift;
  return static_cast<LPARAM>(1u | (slot << 16) | kKeySlotMark);  // repeat count 1
}

bool ShiftWasDown(LPARAM key) {
  const ULONG_PTR bits = static_cast<ULONG_PTR>(key);
  return (bits & kKeySlotMark) != 0 && g_shift_with_key[(bits >> 16) & 0xFFu];
}

bool IsSelfOrDescendant(HWND ancestor, HWND window) {
  for (Window* w = Lookup(window); w; w = w->is_child() ? Lookup(w->parent()) : nullptr) {
    if (w->hwnd() == ancestor) return true;
  }
  return false;
}

// The dialog's direct child that window is or lies in, or nullptr.
HWND ChildContaining(HWND dialog, HWND window) {
  for (Window* w = Lookup(window); w && w->is_child(); w = Lookup(w->parent())) {
    if (w->parent() == dialog) return w->hwnd();
  }
  return nullptr;
}

bool CanTakeFocus(HWND control) {
  Window* w = Lookup(control);
  if (!w || !(w->style() & WS_TABSTOP) || !w->widget()) return false;
  QWidget* widget = w->widget();
  return widget->isEnabled() && !widget->isHidden();
}

// The first control that takes the focus, in template order; nullptr if none.
HWND FirstTabStop(HWND dialog) {
  for (HWND child : ChildrenOf(dialog)) {
    if (CanTakeFocus(child)) return child;
  }
  return nullptr;
}

void FocusControl(HWND control) {
  SetFocus(control);
  // An edit box reached from the keyboard has its text selected.
  if (Window* w = Lookup(control)) {
    if (auto* edit = qobject_cast<QLineEdit*>(w->widget())) edit->selectAll();
  }
}

// Tab (Shift+Tab backwards): the next control that takes the focus, wrapping around.
void MoveFocus(HWND dialog, bool backwards) {
  std::vector<HWND> stops;
  for (HWND child : ChildrenOf(dialog)) {
    if (CanTakeFocus(child)) stops.push_back(child);
  }
  if (stops.empty()) return;
  const HWND current = ChildContaining(dialog, GetFocus());
  const int count = static_cast<int>(stops.size());
  int at = -1;
  for (int i = 0; i < count; ++i) {
    if (stops[i] == current) at = i;
  }
  int next = 0;
  if (at < 0) {
    next = backwards ? count - 1 : 0;
  } else {
    next = (at + (backwards ? count - 1 : 1)) % count;
  }
  FocusControl(stops[next]);
}

// Enter: the focused push button, else the default push button, else command 1 (IDOK).
void PressDefault(HWND dialog) {
  const HWND focus = ChildContaining(dialog, GetFocus());
  int id = IDOK;
  if (focus && IsPushButton(focus)) {
    id = GetDlgCtrlID(focus);
  } else {
    for (HWND child : ChildrenOf(dialog)) {
      if (IsDefaultPushButton(child)) {
        id = GetDlgCtrlID(child);
        break;
      }
    }
  }
  HWND button = GetDlgItem(dialog, id);
  if (Window* w = Lookup(button)) {
    if (w->widget() && !w->widget()->isEnabled()) return;  // a disabled default does nothing
  }
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// Takes Enter, Esc and Tab pressed in a dialog from Qt and queues them for the program.
class DialogKeyFilter : public QObject {
 public:
  explicit DialogKeyFilter(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    UINT vk = 0;
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        vk = VK_RETURN;
        break;
      case Qt::Key_Escape:
        vk = VK_ESCAPE;
        break;
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
        vk = VK_TAB;
        break;
      default:
        return false;
    }
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const HWND target = HwndOfWidget(static_cast<QWidget*>(watched));
    if (!target || !DialogOf(target)) return false;
    if (type == QEvent::KeyPress) {
      const bool shift = (key->modifiers() & Qt::ShiftModifier) != 0 || key->key() == Qt::Key_Backtab;
      PostMessageW(target, WM_KEYDOWN, vk, KeyWithShiftState(shift));
    }
    return true;
  }
};

// The modal loop's filter: a message for any dialog goes through its dialog handling.
bool FilterDialogMessage(MSG* msg) {
  const HWND dialog = DialogOf(msg->hwnd);
  return dialog && IsDialogMessageW(dialog, msg);
}

void InstallKeyboard() {
  static bool installed = false;
  if (installed || !QCoreApplication::instance()) return;
  installed = true;
  QCoreApplication::instance()->installEventFilter(new DialogKeyFilter(QCoreApplication::instance()));
  SetDialogMessageFilter(&FilterDialogMessage);
}

// Item class atoms of compiled templates.
LPCWSTR ItemClassName(LPCWSTR name) {
  if (!IS_INTRESOURCE(name)) return name;
  switch (reinterpret_cast<ULONG_PTR>(name)) {
    case 0x0080:
      return WC_BUTTONW;
    case 0x0081:
      return WC_EDITW;
    case 0x0082:
      return WC_STATICW;
    case 0x0083:
      return WC_LISTBOXW;
    default:
      return nullptr;
  }
}

// Where the dialog goes: centred on its owner (or the screen) with DS_CENTER, otherwise at
// the template's position from the owner's client area.
void PlaceDialog(DialogWindow* dialog, const DLGTEMPLATE_OCU& tmpl) {
  QWidget* frame = dialog->widget();
  Window* owner = Lookup(dialog->owner());
  if (tmpl.style & DS_CENTER) {
    QRect area;
    if (owner && owner->widget() && owner->widget()->isVisible()) {
      area = owner->widget()->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
      area = screen->availableGeometry();
    }
    frame->move(area.center() - QPoint(frame->width() / 2, frame->height() / 2));
    return;
  }
  QPoint origin;
  if (owner) origin = owner->client()->mapToGlobal(QPoint(0, 0));
  frame->move(origin + QPoint(DialogUnitsToPixelsX(dialog->units(), tmpl.x),
                              DialogUnitsToPixelsY(dialog->units(), tmpl.y)));
}

// Builds the dialog and its controls, runs WM_INITDIALOG and shows the dialog (a modeless
// one only when its template is visible). nullptr on failure.
HWND BuildDialog(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND owner, DLGPROC procedure, LPARAM param,
                 bool modal) {
  if (!tmpl || !QCoreApplication::instance()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (owner && !Lookup(owner)) {
    SetLastError(kErrorInvalidWindowHandle);
    return nullptr;
  }
  InstallKeyboard();
  RegisterStandardControls();

  const QFont font = DialogFont(tmpl->typeface, tmpl->pointSize);
  const DialogBaseUnits units = BaseUnitsOf(font);
  CreateParams params;
  params.class_name = kDialogClassName;
  params.text = ToU16(tmpl->caption);
  params.style = tmpl->style & ~(WS_CHILD | WS_VISIBLE);
  params.ex_style = tmpl->exStyle;
  params.width = DialogUnitsToPixelsX(units, tmpl->cx);
  params.height = DialogUnitsToPixelsY(units, tmpl->cy);
  params.parent = TopLevelOf(owner);
  params.instance = instance;
  auto window = std::make_unique<DialogWindow>(params, procedure, font, modal);
  DialogWindow* dialog = window.get();
  const HWND hwnd = RegisterWindow(std::move(window));

  for (WORD i = 0; i < tmpl->itemCount; ++i) {
    const DLGITEMTEMPLATE_OCU& item = tmpl->items[i];
    const HWND control = CreateWindowExW(
        item.exStyle, ItemClassName(item.className), item.text ? item.text : u"", item.style | WS_CHILD,
        DialogUnitsToPixelsX(units, item.x), DialogUnitsToPixelsY(units, item.y),
        DialogUnitsToPixelsX(units, item.cx), DialogUnitsToPixelsY(units, item.cy), hwnd,
        reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(item.id)), instance, nullptr);
    if (!control) {
      // The procedure has not seen the dialog yet: it does not see it go either.
      dialog->set_procedure(nullptr);
      DestroyWindow(hwnd);
      return nullptr;
    }
  }
  PlaceDialog(dialog, *tmpl);
  // The window manager keeps the dialog above its owner.
  KeepAboveOwner(dialog->widget(), params.parent);

  const HWND first = FirstTabStop(hwnd);
  const LRESULT set_focus = SendMessageW(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!Lookup(hwnd)) return nullptr;  // destroyed by its own procedure
  const bool ended = dialog->modal() && dialog->modal_state()->ended;
  // A modal dialog shows whatever its style says, unless it ended while initialising.
  if ((modal && !ended) || (!modal && (tmpl->style & WS_VISIBLE))) ShowWindow(hwnd, SW_SHOW);
  if (set_focus && first && !ended && Lookup(first)) FocusControl(first);
  return hwnd;
}

}  // namespace

// ---- Dialog units -------------------------------------------------------------------------

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long product = static_cast<long long>(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const long long magnitude = std::llabs(product);
  const long long divisor = std::llabs(static_cast<long long>(c));
  long long quotient = (magnitude + divisor / 2) / divisor;
  if (negative) quotient = -quotient;
  if (quotient > std::numeric_limits<int>::max() || quotient < std::numeric_limits<int>::min()) return -1;
  return static_cast<int>(quotient);
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int alphabet = metrics.horizontalAdvance(QString::fromLatin1(kAlphabet));
  return DialogBaseUnits{(alphabet / 26 + 1) / 2, metrics.height()};
}

QFont DialogFont(LPCWSTR face, WORD points) {
  if (!face || !*face || points == 0) return SystemFont();
  if (points == 8 && SameClassName(face, u"MS Sans Serif")) return SystemFont();
  QFont font(ToQString(face));
  font.setPointSize(points);
  return font;
}

int DialogUnitsToPixelsX(const DialogBaseUnits& units, int x) { return MulDiv(x, units.width, 4); }

int DialogUnitsToPixelsY(const DialogBaseUnits& units, int y) { return MulDiv(y, units.height, 8); }

// ---- The dialog window --------------------------------------------------------------------

DialogWindow::DialogWindow(const CreateParams& params, DLGPROC proc, const QFont& font, bool modal)
    : Window(params), procedure_(proc), units_(BaseUnitsOf(font)) {
  if (modal) modal_state_ = std::make_shared<ModalState>();
  auto* frame = new TopLevelWidget();
  frame->setWindowFlags(
      DialogFrameFlags((params.style & WS_CAPTION) == WS_CAPTION, params.style & WS_SYSMENU));
  frame->setFont(font);
  frame->setFixedSize(std::max(0, params.width), std::max(0, params.height));
  frame->setWindowTitle(ShownText(params.text));
  SetWidgets(frame);
}

LRESULT DialogWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (procedure_) {
    const BOOL handled = procedure_(hwnd(), message, wparam, lparam);
    // WM_INITDIALOG answers whether the focus is still to be set; the rest answer 0.
    if (message == WM_INITDIALOG) return handled;
    if (handled) return 0;
  }
  return DialogDefault(message, wparam, lparam);
}

LRESULT DialogWindow::DialogDefault(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_CLOSE:
      // The close box is the cancel command.
      SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(hwnd(), IDCANCEL)));
      return 0;
    default:
      return Window::DefaultHandling(message, wparam, lparam);
  }
}

DialogWindow* LookupDialog(HWND window) { return dynamic_cast<DialogWindow*>(Lookup(window)); }

HWND DialogOf(HWND window) {
  const HWND top = TopLevelOf(window);
  return LookupDialog(top) ? top : nullptr;
}

}  // namespace platform

using platform::DialogWindow;
using platform::Lookup;
using platform::LookupDialog;
using platform::Window;

// ---- The API ------------------------------------------------------------------------------

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog_template, HWND owner,
                                DLGPROC procedure, LPARAM param) {
  return platform::BuildDialog(instance, dialog_template, owner, procedure, param, false);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog_template, HWND owner,
                                DLGPROC procedure, LPARAM param) {
  const HWND dialog = platform::BuildDialog(instance, dialog_template, owner, procedure, param, true);
  if (!dialog) return -1;
  // The state outlives the window: the result is read after the dialog is gone.
  const std::shared_ptr<platform::ModalState> state = LookupDialog(dialog)->modal_state();
  const HWND loop_owner = LookupDialog(dialog)->owner();
  if (!state->ended && IsWindow(dialog)) {
    platform::RunModalLoop(loop_owner, [state, dialog] { return state->ended || !IsWindow(dialog); });
  }
  if (IsWindow(dialog)) DestroyWindow(dialog);
  return state->ended ? state->result : 0;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  DialogWindow* d = LookupDialog(dialog);
  if (!d) return FALSE;
  if (d->modal()) {
    d->modal_state()->ended = true;
    d->modal_state()->result = result;
  }
  ShowWindow(dialog, SW_HIDE);
  return TRUE;
}

BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
  if (!msg || !Lookup(dialog) || !platform::IsSelfOrDescendant(dialog, msg->hwnd)) return FALSE;
  if (msg->message == WM_KEYDOWN) {
    switch (msg->wParam) {
      case VK_RETURN:
        platform::PressDefault(dialog);
        return TRUE;
      case VK_ESCAPE:
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        return TRUE;
      case VK_TAB:
        platform::MoveFocus(dialog, platform::ShiftWasDown(msg->lParam));
        return TRUE;
      default:
        break;
    }
  }
  if (msg->message == WM_CHAR && (msg->wParam == u'\r' || msg->wParam == 0x1B || msg->wParam == u'\t')) {
    return TRUE;
  }
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  if (!Lookup(dialog)) return nullptr;
  for (HWND child : platform::ChildrenOf(dialog)) {
    Window* w = Lookup(child);
    if (w && w->id() == id) return child;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND control) {
  Window* w = Lookup(control);
  return (w && w->is_child()) ? w->id() : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int max_count) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    if (buffer && max_count > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(item, buffer, max_count));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageW(item, message, wparam, lparam) : 0;
}
