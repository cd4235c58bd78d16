// Dialogs from templates: dialog units, modeless and modal dialogs, the dialog procedure's
// messages, the dialog keyboard and the dialog item helpers, the focus rectangle of their
// controls, and dialogs brought back from iconified, on real widgets.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "platform/commctrl.h"
#include "platform/resources.h"
#include "platform/windows.h"
#include "platform/windows/testhooks.h"
#include "platform/windows/window_impl.h"
#include "tests/support/window_test.h"

namespace {

using testsupport::AsLParam;
using testsupport::AsWParam;
using testsupport::Messages;
using testsupport::SeenMessage;

// Everything the dialog procedure saw.
testsupport::MessageLog g_log;
HWND g_dialog = nullptr;
// What the procedure answers WM_INITDIALOG.
BOOL g_init_answer = TRUE;
// When non-zero, WM_COMMAND with this id ends the (modal) dialog with g_end_result.
int g_end_on = 0;
INT_PTR g_end_result = 0;
// When set, WM_INITDIALOG ends the dialog at once.
bool g_end_in_init = false;
// The control the procedure gives the focus to itself in WM_INITDIALOG (0: none).
int g_focus_id = 0;
// When set, the procedure answers WM_CLOSE itself.
bool g_handle_close = false;

BOOL CALLBACK RecordingProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  g_log.Record(dialog, message, wparam, lparam);
  switch (message) {
    case WM_INITDIALOG:
      g_dialog = dialog;
      // A modal dialog that a broken test never ends would hang it: end it after a long
      // while, as a failure. The timer goes with the dialog's widget.
      QTimer::singleShot(20000, platform::WidgetOf(dialog), [dialog] {
        ADD_FAILURE() << "dialog still open";
        EndDialog(dialog, -999);
      });
      if (g_end_in_init) EndDialog(dialog, 77);
      if (g_focus_id != 0) SetFocus(GetDlgItem(dialog, g_focus_id));
      return g_init_answer;
    case WM_COMMAND:
      if (g_end_on != 0 && LOWORD(wparam) == g_end_on) {
        EndDialog(dialog, g_end_result);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      return g_handle_close ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

// The program's loop for a modeless dialog: what IsDialogMessageW does not take is
// dispatched.
void RunLoopFor(HWND dialog) {
  platform::PumpEvents(0);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) break;
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

void PressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QCoreApplication::sendEvent(target, &release);
}

void Click(QWidget* target) {
  const QPointF at = QPointF(target->rect().center());
  QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(target, &release);
}

// a * b / c, rounded half away from zero, for the non-negative values of these tests.
int Scale(int a, int b, int c) { return (2 * a * b + c) / (2 * c); }

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kPopup = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT;

// A dialog like the settings dialog: list, Close button, slider, three labels.
const DLGITEMTEMPLATE_OCU kSettingsLikeItems[] = {
    {WC_LISTBOXW, u"", 1000, 7, 11, 106, 152,
     kChild | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 0},
    {WC_BUTTONW, u"Close", IDOK, 125, 141, 88, 22, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
    {TRACKBAR_CLASSW, u"Slider1", 1002, 177, 19, 24, 112,
     kChild | TBS_VERT | TBS_AUTOTICKS | TBS_BOTH | WS_TABSTOP, 0},
    {WC_STATICW, u"Maximum", 1003, 117, 106, 48, 34, kChild | SS_CENTER | SS_CENTERIMAGE | WS_GROUP, 0},
    {WC_STATICW, u"Currently", 1005, 117, 53, 48, 34, kChild | SS_CENTER | SS_CENTERIMAGE | WS_GROUP, 0},
    {WC_STATICW, u"Minimum", 1004, 117, 11, 48, 34, kChild | SS_CENTER | SS_CENTERIMAGE | WS_GROUP, 0},
};

// A dialog like the still dialog: OK (default), Cancel, list, two labels, edit box.
const DLGITEMTEMPLATE_OCU kStillLikeItems[] = {
    {WC_BUTTONW, u"OK", IDOK, 99, 7, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
    {WC_BUTTONW, u"Cancel", IDCANCEL, 99, 24, 50, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
    {WC_LISTBOXW, u"", 1007, 7, 20, 82, 63,
     kChild | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 0},
    {WC_STATICW, u"Formats", IDC_STATIC_ID, 7, 7, 79, 12, kChild | SS_LEFT | SS_CENTERIMAGE | WS_GROUP, 0},
    {WC_STATICW, u"File Name", IDC_STATIC_ID, 7, 95, 79, 12, kChild | SS_LEFT | SS_CENTERIMAGE | WS_GROUP, 0},
    {WC_EDITW, u"", 1008, 7, 108, 119, 14, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0},
};

DLGTEMPLATE_OCU SettingsLike(DWORD extra_style) {
  return DLGTEMPLATE_OCU{kPopup | DS_CENTER | DS_SETFOREGROUND | extra_style,
                         0,
                         u"Camera Settings",
                         8,
                         u"MS Sans Serif",
                         20,
                         25,
                         220,
                         170,
                         6,
                         kSettingsLikeItems};
}

DLGTEMPLATE_OCU StillLike() {
  return DLGTEMPLATE_OCU{kPopup | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND,
                         0,
                         u"Capture Still Image",
                         8,
                         u"System",
                         0,
                         0,
                         156,
                         132,
                         6,
                         kStillLikeItems};
}

// Dialogs owned by the test's parent window; destroying it at the end destroys them.
class DialogsTest : public testsupport::ParentWindowTest {
 protected:
  void SetUp() override {
    ParentWindowTest::SetUp();
    g_log.seen.clear();
    g_dialog = nullptr;
    g_init_answer = TRUE;
    g_end_on = 0;
    g_end_result = 0;
    g_end_in_init = false;
    g_handle_close = false;
    g_focus_id = 0;
  }
};

QWidget* ItemWidget(HWND dialog, int id) { return platform::WidgetOf(GetDlgItem(dialog, id)); }

// ---- Dialog units -------------------------------------------------------------------------

TEST_F(DialogsTest, DialogUnitsBecomePixelsByTheDialogFont) {
  struct {
    DLGTEMPLATE_OCU tmpl;
    int id;
    short x, y, cx, cy;
    const char* family;  // what the template asked for
  } cases[] = {
      {SettingsLike(WS_VISIBLE), 1000, 7, 11, 106, 152, "MS Sans Serif"},
      {SettingsLike(WS_VISIBLE), 1002, 177, 19, 24, 112, "MS Sans Serif"},
      {StillLike(), 1008, 7, 108, 119, 14, "System"},
      {StillLike(), IDCANCEL, 99, 24, 50, 14, "System"},
  };
  for (const auto& c : cases) {
    HWND dialog = CreateDialogIndirectParamW(nullptr, &c.tmpl, parent_, RecordingProc, 0);
    ASSERT_NE(dialog, nullptr);
    const QFont font = platform::WidgetOf(dialog)->font();
    const QFontMetrics metrics(font);
    const int base_x =
        (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
             26 +
         1) /
        2;
    const int base_y = metrics.height();
    ASSERT_GT(base_x, 0);
    ASSERT_GT(base_y, 0);

    QWidget* control = ItemWidget(dialog, c.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), QRect(Scale(c.x, base_x, 4), Scale(c.y, base_y, 8), Scale(c.cx, base_x, 4),
                                         Scale(c.cy, base_y, 8)))
        << c.family << " item " << c.id;
    RECT client{};
    ASSERT_TRUE(GetClientRect(dialog, &client));
    EXPECT_EQ(client.right, Scale(c.tmpl.cx, base_x, 4));
    EXPECT_EQ(client.bottom, Scale(c.tmpl.cy, base_y, 8));
    // The controls show the dialog's font.
    EXPECT_EQ(control->font(), font);
    DestroyWindow(dialog);
  }
}

// ---- Modeless dialogs ---------------------------------------------------------------------

TEST_F(DialogsTest, ModelessDialogIsVisibleByItsTemplateAndInitialisedWithParam) {
  const DLGTEMPLATE_OCU tmpl = SettingsLike(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, &tmpl, parent_, RecordingProc, 1234);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(platform::WidgetOf(dialog)->isVisible());
  EXPECT_EQ(platform::WidgetOf(dialog)->windowTitle(), QStringLiteral("Camera Settings"));
  // The first message: wParam names the control that gets the focus (the first tab stop),
  // lParam is the parameter.
  ASSERT_FALSE(g_log.seen.empty());
  EXPECT_EQ(g_log.seen[0], (SeenMessage{dialog, WM_INITDIALOG, AsWParam(GetDlgItem(dialog, 1000)), 1234}));
  // The controls exist when WM_INITDIALOG arrives, with their ids and texts.
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dialog, 1005)), 1005);
  WCHAR text[32];
  EXPECT_EQ(GetDlgItemTextW(dialog, 1005, text, 32), 9u);
  EXPECT_EQ(std::u16string(text), u"Currently");
  EXPECT_EQ(GetParent(GetDlgItem(dialog, 1005)), dialog);

  const DLGTEMPLATE_OCU hidden = SettingsLike(0);
  HWND second = CreateDialogIndirectParamW(nullptr, &hidden, parent_, RecordingProc, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(platform::WidgetOf(second)->isVisible());
  ShowWindow(second, SW_SHOW);
  EXPECT_TRUE(platform::WidgetOf(second)->isVisible());
  EXPECT_TRUE(platform::WidgetOf(second)->isVisible());
}

TEST_F(DialogsTest, InitDialogAnswerDecidesWhoSetsTheFocus) {
  const DLGTEMPLATE_OCU tmpl = SettingsLike(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, &tmpl, parent_, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 1000));
  DestroyWindow(dialog);

  // FALSE: the procedure has set the focus itself, and it stays there.
  g_init_answer = FALSE;
  g_focus_id = IDOK;
  HWND other = CreateDialogIndirectParamW(nullptr, &tmpl, parent_, RecordingProc, 0);
  ASSERT_NE(other, nullptr);
  platform::PumpEvents(0);
  EXPECT_EQ(GetFocus(), GetDlgItem(other, IDOK));
}

TEST_F(DialogsTest, DestroyingAModelessDialogSendsWmDestroyToItsProcedure) {
  const DLGTEMPLATE_OCU tmpl = SettingsLike(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, &tmpl, parent_, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  HWND list = GetDlgItem(dialog, 1000);
  EXPECT_TRUE(DestroyWindow(dialog));
  EXPECT_EQ(g_log.Of(WM_DESTROY), (Messages{{dialog, WM_DESTROY, 0, 0}}));
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(IsWindow(list));
  platform::PumpEvents(0);
}

// The frame asks for the caption and the close box its style names, never for minimising or
// maximising, and keeps its size.
TEST_F(DialogsTest, TheFrameHasTheCaptionAndCloseBoxOfItsStyleOnlyAndAFixedSize) {
  struct Case {
    DWORD style;
    bool caption;
    bool close_box;
  };
  const Case cases[] = {{WS_POPUP | WS_CAPTION | WS_SYSMENU, true, true},
                        {WS_POPUP | WS_CAPTION, true, false},
                        {WS_POPUP, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    DLGTEMPLATE_OCU tmpl = SettingsLike(WS_VISIBLE);
    tmpl.style = c.style | WS_VISIBLE | DS_SETFONT;
    HWND dialog = CreateDialogIndirectParamW(nullptr, &tmpl, parent_, RecordingProc, 0);
    ASSERT_NE(dialog, nullptr);
    QWidget* frame = platform::WidgetOf(dialog);
    const Qt::WindowFlags flags = frame->windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint) << "only the hints asked for";
    EXPECT_EQ(bool(flags & Qt::WindowTitleHint), c.caption);
    EXPECT_EQ(bool(flags & Qt::WindowCloseButtonHint), c.close_box);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize());
    DestroyWindow(dialog);
  }
}

TEST_F(DialogsTest, NullTemplateFails) {
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, nullptr, parent_, RecordingProc, 0), nullptr);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, nullptr, parent_, RecordingProc, 0), -1);
  EXPECT_TRUE(g_log.seen.empty());
}

TEST_F(DialogsTest, CloseBoxIsTheCancelCommand) {
  const DLGTEMPLATE_OCU tmpl = SettingsLike(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, &tmpl, parent_, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  g_log.seen.clear();
  platform::WidgetOf(dialog)->close();
  // As from a Cancel button, of which this dialog has none.
  EXPECT_EQ(g_log.Of({WM_CLOSE, WM_COMMAND}),
            (Messages{{dialog, WM_CLOSE, 0, 0}, {dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0}}));
  EXPECT_TRUE(IsWindow(dialog));  // the procedure decides what cancel does

  // A procedure that answers WM_CLOSE itself gets no cancel command.
  g_handle_close = true;
  g_log.seen.clear();
  SendMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(g_log.Of({WM_CLOSE, WM_COMMAND}), (Messages{{dialog, WM_CLOSE, 0, 0}}));
}

TEST_F(DialogsTest, CommandPostedToTheDialogReachesItsProcedure) {
  const DLGTEMPLATE_OCU tmpl = SettingsLike(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, &tmpl, parent_, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  g_log.seen.clear();
  ASSERT_TRUE(PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(1000, LBN_SELCHANGE), 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(IsDialogMessageW(dialog, &msg));
  EXPECT_EQ(g_log.Of(WM_COMMAND), (Messages{{dialog, WM_COMMAND, MAKEWPARAM(1000, LBN_SELCHANGE), 0}}));

  // A message for another window is not the dialog's.
  PostMessageW(parent_, WM_COMMAND, 5, 0);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(IsDialogMessageW(dialog, &msg));
  // Nor a message for nobody, nor one when there is no dialog.
  msg.hwnd = nullptr;
  EXPECT_FALSE(IsDialogMessageW(dialog, &msg));
  msg.hwnd = dialog;
  EXPECT_FALSE(IsDialogMessageW(nullptr, &msg));
}

TEST_F(DialogsTest, ListSelectionByTheUserReachesTheProcedure) {
  const DLGTEMPLATE_OCU tmpl = SettingsLike(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, &tmpl, parent_, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  for (const char16_t* s : {u"Brightness", u"Contrast"}) {
    SendDlgItemMessageW(dialog, 1000, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  }
  SendDlgItemMessageW(dialog, 1000, LB_SETCURSEL, 0, 0);
  g_log.seen.clear();
  auto* list = qobject_cast<QListWidget*>(ItemWidget(dialog, 1000));
  ASSERT_NE(list, nullptr);
  const QPointF at = QPointF(list->visualItemRect(list->item(1)).center());
  QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &press);
  EXPECT_TRUE(g_log.Of(WM_COMMAND).empty()) << "told at the release";
  QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &release);
  EXPECT_EQ(
      g_log.Of(WM_COMMAND),
      (Messages{{dialog, WM_COMMAND, MAKEWPARAM(1000, LBN_SELCHANGE), AsLParam(GetDlgItem(dialog, 1000))}}));
  EXPECT_EQ(SendDlgItemMessageW(dialog, 1000, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendDlgItemMessageW(dialog, 4242, LB_GETCURSEL, 0, 0), 0);  // no such item
}

// ---- Item text ----------------------------------------------------------------------------

TEST_F(DialogsTest, GetDlgItemTextTruncatesToTheBuffer) {
  const DLGTEMPLATE_OCU tmpl = SettingsLike(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, &tmpl, parent_, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  const std::u16string long_text = std::u16string(299, u'x') + u"y";  // 300 characters
  ASSERT_TRUE(SetDlgItemTextW(dialog, 1003, long_text.c_str()));
  ASSERT_TRUE(SetDlgItemTextW(dialog, 1004, u"Minimum\r\n0"));
  struct {
    int id;
    int size;
    UINT copied;
  } cases[] = {
      {1003, 1, 0}, {1003, 2, 1}, {1003, 5, 4},    {1003, 261, 260}, {1004, 1, 0},
      {1004, 2, 1}, {1004, 5, 4}, {1004, 261, 10}, {1004, 10, 9},    {1004, 11, 10},
  };
  for (const auto& c : cases) {
    std::vector<WCHAR> buffer(static_cast<size_t>(c.size) + 1, u'#');
    const UINT n = GetDlgItemTextW(dialog, c.id, buffer.data(), c.size);
    EXPECT_EQ(n, c.copied) << "item " << c.id << " buffer " << c.size;
    EXPECT_EQ(buffer[n], 0) << "terminated";
    EXPECT_EQ(buffer[static_cast<size_t>(c.size)], u'#') << "nothing written past the buffer";
    const std::u16string& full = c.id == 1003 ? long_text : std::u16string(u"Minimum\r\n0");
    EXPECT_EQ(std::u16string(buffer.data(), n), full.substr(0, n));
  }
  // No such item: nothing copied, an empty string.
  WCHAR buffer[8] = {u'#'};
  EXPECT_EQ(GetDlgItemTextW(dialog, 4242, buffer, 8), 0u);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_FALSE(SetDlgItemTextW(dialog, 4242, u"x"));
}

// ---- The dialog keyboard ------------------------------------------------------------------

TEST_F(DialogsTest, EnterAndEscapeBecomeTheDialogsCommands) {
  const DLGTEMPLATE_OCU still = StillLike();
  HWND dialog = CreateDialogIndirectParamW(nullptr, &still, parent_, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  ShowWindow(dialog, SW_SHOW);
  struct {
    int focus;  // the control the key is pressed in
    int key;
    int command;
  } cases[] = {
      {1008, Qt::Key_Return, IDOK},          // the default button
      {1007, Qt::Key_Enter, IDOK},           // keypad Enter too
      {IDCANCEL, Qt::Key_Return, IDCANCEL},  // a focused push button is pressed itself
      {1008, Qt::Key_Escape, IDCANCEL},     {1007, Qt::Key_Escape, IDCANCEL},
  };
  for (const auto& c : cases) {
    g_log.seen.clear();
    SetFocus(GetDlgItem(dialog, c.focus));
    PressKey(ItemWidget(dialog, c.focus), c.key);
    EXPECT_TRUE(g_log.Of(WM_COMMAND).empty()) << "the key waits for the program's loop";
    RunLoopFor(dialog);
    EXPECT_EQ(g_log.Of(WM_COMMAND), (Messages{{dialog, WM_COMMAND, MAKEWPARAM(c.command, BN_CLICKED),
                                               AsLParam(GetDlgItem(dialog, c.command))}}))
        << "item " << c.focus << " key " << c.key;
  }
}

TEST_F(DialogsTest, EnterWithoutADefaultButtonIsCommandOne) {
  const DLGTEMPLATE_OCU tmpl = SettingsLike(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, &tmpl, parent_, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  g_log.seen.clear();
  PressKey(ItemWidget(dialog, 1000), Qt::Key_Return);
  RunLoopFor(dialog);
  // The dialog's button 1 (Close) is pressed.
  EXPECT_EQ(
      g_log.Of(WM_COMMAND),
      (Messages{{dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), AsLParam(GetDlgItem(dialog, IDOK))}}));
}

TEST_F(DialogsTest, TabMovesTheFocusAmongTabStops) {
  const DLGTEMPLATE_OCU still = StillLike();
  HWND dialog = CreateDialogIndirectParamW(nullptr, &still, parent_, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  ShowWindow(dialog, SW_SHOW);
  SetFocus(GetDlgItem(dialog, IDOK));
  // OK, Cancel, the list, the edit box (the labels are no tab stops), then round again.
  const int order[] = {IDCANCEL, 1007, 1008, IDOK};
  for (int id : order) {
    PressKey(QApplication::focusWidget() ? QApplication::focusWidget() : ItemWidget(dialog, IDOK),
             Qt::Key_Tab);
    RunLoopFor(dialog);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, id));
  }
  PressKey(ItemWidget(dialog, IDOK), Qt::Key_Backtab, Qt::ShiftModifier);
  RunLoopFor(dialog);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 1008));
  // Shift let go before the Tab is handled: it still goes backwards.
  PressKey(ItemWidget(dialog, 1008), Qt::Key_Backtab, Qt::ShiftModifier);
  // (A release carries the modifiers from before it; Qt reports them without Shift.)
  QKeyEvent shift_up(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
  ASSERT_EQ(shift_up.modifiers(), Qt::NoModifier);
  QCoreApplication::sendEvent(ItemWidget(dialog, 1008), &shift_up);
  RunLoopFor(dialog);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 1007));
  EXPECT_TRUE(g_log.Of(WM_COMMAND).empty());
}

// ---- Modal dialogs ------------------------------------------------------------------------

TEST_F(DialogsTest, ModalDialogReturnsWhatEndDialogGave) {
  const DLGTEMPLATE_OCU still = StillLike();
  g_end_on = IDOK;
  g_end_result = 42;
  bool owner_was_enabled = true;
  bool dialog_was_visible = false;
  HWND ok = nullptr;
  platform::PostToUi([&] {
    ASSERT_NE(g_dialog, nullptr);
    owner_was_enabled = platform::WidgetOf(parent_)->isEnabled();
    dialog_was_visible = platform::WidgetOf(g_dialog)->isVisible();
    ok = GetDlgItem(g_dialog, IDOK);
    Click(ItemWidget(g_dialog, IDOK));  // the user presses OK
  });
  const INT_PTR result = DialogBoxIndirectParamW(nullptr, &still, parent_, RecordingProc, 99);
  EXPECT_EQ(result, 42);
  EXPECT_FALSE(owner_was_enabled);
  EXPECT_TRUE(dialog_was_visible);
  EXPECT_TRUE(platform::WidgetOf(parent_)->isEnabled());
  EXPECT_FALSE(IsWindow(g_dialog));
  // OK, the first tab stop, had the focus. The dialog goes after its loop: WM_DESTROY is the
  // last thing its procedure sees.
  EXPECT_EQ(g_log.Of({WM_INITDIALOG, WM_COMMAND, WM_DESTROY}),
            (Messages{{g_dialog, WM_INITDIALOG, AsWParam(ok), 99},
                      {g_dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), AsLParam(ok)},
                      {g_dialog, WM_DESTROY, 0, 0}}));
  ASSERT_FALSE(g_log.seen.empty());
  EXPECT_EQ(g_log.seen.front().message, WM_INITDIALOG);
  EXPECT_EQ(g_log.seen.back().message, WM_DESTROY);
}

TEST_F(DialogsTest, KeysInAModalDialogReachItsProcedure) {
  const DLGTEMPLATE_OCU still = StillLike();
  struct {
    int key;
    int command;
    INT_PTR result;
  } cases[] = {{Qt::Key_Return, IDOK, 1}, {Qt::Key_Escape, IDCANCEL, 0}};
  for (const auto& c : cases) {
    g_log.seen.clear();
    g_end_on = c.command;
    g_end_result = c.result;
    HWND button = nullptr;
    platform::PostToUi([&] {
      button = GetDlgItem(g_dialog, c.command);
      PressKey(ItemWidget(g_dialog, 1008), c.key);
    });
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &still, parent_, RecordingProc, 0), c.result);
    EXPECT_EQ(g_log.Of(WM_COMMAND),
              (Messages{{g_dialog, WM_COMMAND, MAKEWPARAM(c.command, BN_CLICKED), AsLParam(button)}}));
  }
}

TEST_F(DialogsTest, ModalDialogEndedWhileInitialisingIsNeverShown) {
  const DLGTEMPLATE_OCU still = StillLike();
  g_end_in_init = true;
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &still, parent_, RecordingProc, 0), 77);
  EXPECT_EQ(g_log.Of(WM_DESTROY), (Messages{{g_dialog, WM_DESTROY, 0, 0}}));
  EXPECT_FALSE(IsWindow(g_dialog));
}

TEST_F(DialogsTest, ModalDialogClosedFromItsCloseBox) {
  const DLGTEMPLATE_OCU still = StillLike();
  g_end_on = IDCANCEL;
  g_end_result = 0;
  HWND cancel = nullptr;
  platform::PostToUi([&] {
    cancel = GetDlgItem(g_dialog, IDCANCEL);
    platform::WidgetOf(g_dialog)->close();
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &still, parent_, RecordingProc, 0), 0);
  // As from its Cancel button.
  EXPECT_EQ(g_log.Of({WM_CLOSE, WM_COMMAND}),
            (Messages{{g_dialog, WM_CLOSE, 0, 0},
                      {g_dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), AsLParam(cancel)}}));
}

TEST_F(DialogsTest, ModelessDialogKeepsWorkingDuringAModalOne) {
  const DLGTEMPLATE_OCU settings = SettingsLike(WS_VISIBLE);
  HWND modeless = CreateDialogIndirectParamW(nullptr, &settings, parent_, RecordingProc, 0);
  ASSERT_NE(modeless, nullptr);
  const DLGTEMPLATE_OCU still = StillLike();
  g_end_on = IDOK;
  g_end_result = 5;
  auto modeless_cancels = [modeless] {
    int n = 0;
    for (const SeenMessage& s : g_log.Of(WM_COMMAND)) {
      if (s.hwnd == modeless && LOWORD(s.wparam) == IDCANCEL) ++n;
    }
    return n;
  };
  // Once the modeless dialog has had its Esc (or after many turns of the loop), OK ends
  // the modal one.
  int turns = 0;
  std::function<void()> finish = [&] {
    if (modeless_cancels() == 0 && ++turns < 1000) {
      platform::PostToUi(finish);
      return;
    }
    Click(ItemWidget(g_dialog, IDOK));
  };
  platform::PostToUi([&] {
    g_log.seen.clear();
    // Esc in the modeless dialog goes to its procedure even inside the modal loop.
    PressKey(ItemWidget(modeless, 1000), Qt::Key_Escape);
    platform::PostToUi(finish);
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &still, parent_, RecordingProc, 0), 5);
  EXPECT_EQ(modeless_cancels(), 1);
  EXPECT_TRUE(IsWindow(modeless));
}

// ---- The focus rectangle ------------------------------------------------------------------

// The pixels on the outline of r that are dark in with and were not in without.
int DarkenedOnOutline(const QImage& without, const QImage& with, const QRect& r) {
  auto dark = [](QRgb p) { return qGray(p) < 80; };
  int n = 0;
  auto look = [&](int x, int y) {
    if (with.valid(x, y) && dark(with.pixel(x, y)) && !dark(without.pixel(x, y))) ++n;
  };
  for (int x = r.left(); x <= r.right(); ++x) {
    look(x, r.top());
    look(x, r.bottom());
  }
  for (int y = r.top() + 1; y < r.bottom(); ++y) {
    look(r.left(), y);
    look(r.right(), y);
  }
  return n;
}

int OutlineLength(const QRect& r) { return 2 * (r.width() + r.height()) - 4; }

struct FocusCase {
  const char* name;
  int id;
  int other;  // the control that has the focus instead
  // Where the rectangle goes, in the control's coordinates.
  std::function<QRect(QWidget* control)> where;
};

const FocusCase kFocusCases[] = {
    {"push button", IDOK, 1000, [](QWidget* w) { return w->rect().adjusted(3, 3, -3, -3); }},
    {"list box", 1000, IDOK,
     [](QWidget* w) {
       auto* list = static_cast<QListWidget*>(w);
       const QRect item = list->visualItemRect(list->currentItem());
       const QRect viewport = list->viewport()->geometry();
       return QRect(viewport.left(), viewport.top() + item.top(), viewport.width(), item.height());
     }},
    {"trackbar", 1002, IDOK, [](QWidget* w) { return w->rect(); }},
};

// The control with the keyboard focus draws a dotted rectangle that shows on the dialog's grey
// (and on a selected item): grabbed with and without the focus, the control is darker there.
TEST_F(DialogsTest, TheFocusedControlDrawsItsFocusRectangle) {
  const DLGTEMPLATE_OCU tmpl = SettingsLike(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, &tmpl, parent_, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  for (LPCWSTR name : {u"Brightness", u"Contrast", u"Hue"}) {
    SendDlgItemMessageW(dialog, 1000, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  SendDlgItemMessageW(dialog, 1000, LB_SETCURSEL, 1, 0);
  platform::WidgetOf(dialog)->activateWindow();
  for (const FocusCase& c : kFocusCases) {
    SCOPED_TRACE(c.name);
    QWidget* control = ItemWidget(dialog, c.id);
    SetFocus(GetDlgItem(dialog, c.other));
    platform::PumpEvents(10);
    ASSERT_FALSE(control->hasFocus());
    const QImage without = control->grab().toImage();
    SetFocus(GetDlgItem(dialog, c.id));
    platform::PumpEvents(10);
    ASSERT_TRUE(control->hasFocus());
    const QImage with = control->grab().toImage();
    const QRect outline = c.where(control);
    // Dotted: one pixel in two, less what was dark already (text, ticks).
    EXPECT_GE(DarkenedOnOutline(without, with, outline), OutlineLength(outline) / 4);
  }
}

// ---- Iconified dialogs --------------------------------------------------------------------

constexpr WORD kOwnerMenuId = 951;
const MENUITEMTEMPLATE_OCU kOwnerMenu[] = {
    {MF_POPUP, 0, u"&Camera"},
    {MF_STRING, 40005, u"Camera Settings..."},
    {MF_END, 0, nullptr},
    {MF_END, 0, nullptr},
};
const platform::ResourceRegistrar kRegisterOwnerMenu(4, kOwnerMenuId, kOwnerMenu, sizeof kOwnerMenu);

// Chooses the command of the owner's menu bar as a user would.
void ChooseOwnerCommand(HWND owner) {
  QMenuBar* bar = platform::WidgetOf(owner)->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  QMenu* menu = bar->actions().at(0)->menu();
  ASSERT_NE(menu, nullptr);
  menu->popup(QPoint(0, 0));
  platform::PumpEvents(5);
  menu->actions().at(0)->trigger();
  menu->hide();
}

void Activate(HWND window) {
  platform::WidgetOf(window)->activateWindow();
  platform::PumpEvents(10);
}

struct IconifyCase {
  const char* name;
  // Iconifies the dialog (and what goes with it); whether it stays so until brought back.
  std::function<void(HWND owner, HWND dialog, HWND other)> iconify;
  bool stays;
  std::function<void(HWND owner, HWND dialog, HWND other)> bring_back;
};

const IconifyCase kIconifyCases[] = {
    {"its own iconify, while it is the active window",
     [](HWND, HWND dialog, HWND) {
       Activate(dialog);
       platform::WidgetOf(dialog)->showMinimized();
     },
     false, nullptr},
    {"iconified with its owner: back when the owner is",
     [](HWND owner, HWND dialog, HWND other) {
       Activate(owner);
       platform::WidgetOf(owner)->showMinimized();
       platform::WidgetOf(dialog)->showMinimized();
       Activate(other);  // as the window manager moves the activation on
     },
     true,
     [](HWND owner, HWND, HWND) {
       platform::WidgetOf(owner)->showNormal();
       Activate(owner);
     }},
    {"iconified while the owner is active: back with a command of the owner's menu",
     [](HWND owner, HWND dialog, HWND) {
       Activate(owner);
       platform::WidgetOf(dialog)->showMinimized();
     },
     true, [](HWND owner, HWND, HWND) { ChooseOwnerCommand(owner); }},
    {"iconified while the owner is active: back when the owner is activated again",
     [](HWND owner, HWND dialog, HWND) {
       Activate(owner);
       platform::WidgetOf(dialog)->showMinimized();
     },
     true,
     [](HWND owner, HWND, HWND other) {
       Activate(other);
       Activate(owner);
     }},
};

// A dialog asks for no iconify, yet some window managers offer it. An iconified dialog is never
// lost: the one the user iconified comes back at once, active again; one iconified with its
// owner, or while its owner was active, comes back (raised, not active) when the owner is
// activated or a command of its menu is chosen.
TEST_F(DialogsTest, AnIconifiedDialogComesBack) {
  HWND bar = CommandBar_Create(nullptr, parent_, 1);
  ASSERT_TRUE(CommandBar_InsertMenubar(bar, nullptr, kOwnerMenuId, 0));
  HWND other = windows_.Create(WS_VISIBLE, nullptr, 200, 100, nullptr, u"Other");
  ASSERT_NE(other, nullptr);
  const DLGTEMPLATE_OCU tmpl = SettingsLike(WS_VISIBLE);
  for (const IconifyCase& c : kIconifyCases) {
    SCOPED_TRACE(c.name);
    HWND dialog = CreateDialogIndirectParamW(nullptr, &tmpl, parent_, RecordingProc, 0);
    ASSERT_NE(dialog, nullptr);
    QWidget* frame = platform::WidgetOf(dialog);
    platform::PumpEvents(10);
    c.iconify(parent_, dialog, other);
    platform::PumpEvents(20);
    EXPECT_EQ(frame->isMinimized(), c.stays);
    if (c.bring_back) c.bring_back(parent_, dialog, other);
    platform::PumpEvents(20);
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(platform::WidgetOf(parent_)->isMinimized());
    EXPECT_EQ(frame->isActiveWindow(), !c.stays) << "active again only after its own iconify";
    DestroyWindow(dialog);
    platform::PumpEvents(0);
  }
}

}  // namespace
