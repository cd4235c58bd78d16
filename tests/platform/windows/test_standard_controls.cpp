// The standard controls on real widgets: list boxes, trackbars, static texts, edit boxes and
// push buttons, driven through their messages and, as a user would, through Qt events.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <string>
#include <vector>

#include "platform/commctrl.h"
#include "platform/windows.h"
#include "platform/windows/testhooks.h"
#include "platform/windows/window_impl.h"
#include "tests/support/window_test.h"

namespace {

// Builds the event by hand and delivers it synchronously, so whatever the widget sends its parent
// has been recorded by the time this returns. `buttons` is the set held after the event and
// `button` the one that changed, so a left release passes Qt::NoButton and leaves `button` at its
// default.
void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
               Qt::MouseButton button = Qt::LeftButton) {
  QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

// Press and release at the same point with no events handled in between, so a timer the press may
// start gets no chance to fire.
void Click(QWidget* target, QPoint at) {
  SendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton);
  SendMouse(target, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// The keys go straight to the target, whatever widget has the focus. A character can be typed with
// key 0 and its text, as the edit box test does.
void PressKey(QWidget* target, int key, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &release);
}

// Takes the length from the returned count, not from a search for the terminator. The buffer holds
// 511 characters and the terminator; a longer text would come back cut short.
std::u16string TextOf(HWND window) {
  WCHAR buffer[512];
  int n = GetWindowTextW(window, buffer, 512);
  return std::u16string(buffer, static_cast<size_t>(n));
}

constexpr DWORD kVerticalTrackbar = TBS_VERT | TBS_AUTOTICKS | TBS_BOTH;

using testsupport::AsLParam;
using testsupport::Messages;
using testsupport::SeenMessage;

// The controls on a recording parent window, which notes with each notification what the
// parent reads then: the list's selection (LB_GETCURSEL) with LBN_SELCHANGE, the trackbar's
// position (TBM_GETPOS) with a scroll message.
class ControlsTest : public testsupport::ParentWindowTest {
 protected:
  // The base fixture is set up first; the two callbacks installed after it serve each test in this
  // class.
  void SetUp() override {
    ParentWindowTest::SetUp();
    // The value returned here becomes the last field of the recorded SeenMessage, which lets a
    // test check what the control reported at the moment of the notification and not merely
    // afterwards.
    windows_.noter = [](HWND, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      HWND control = reinterpret_cast<HWND>(lparam);
      // In a WM_COMMAND the high word of wParam is the notification code and the low word the
      // control's id; lParam is the control's handle.
      if (message == WM_COMMAND && HIWORD(wparam) == LBN_SELCHANGE) {
        return SendMessageW(control, LB_GETCURSEL, 0, 0);
      }
      if (message == WM_VSCROLL || message == WM_HSCROLL) return SendMessageW(control, TBM_GETPOS, 0, 0);
      return 0;
    };
    // When answer_position_ is set, the parent answers every scroll message by moving the
    // slider there, as the settings dialog does with the value the camera reports.
    windows_.handler = [this](HWND, UINT message, WPARAM, LPARAM lparam) -> std::optional<LRESULT> {
      // Other messages get no answer from this handler, while the three recorded kinds are
      // answered with 0.
      if (message != WM_COMMAND && message != WM_VSCROLL && message != WM_HSCROLL) return std::nullopt;
      // TBM_SETPOS notifies nobody, so answering from inside a scroll message does not call this
      // handler again.
      if (message != WM_COMMAND && answer_position_ >= 0)
        SendMessageW(reinterpret_cast<HWND>(lparam), TBM_SETPOS, TRUE, answer_position_);
      return 0;
    };
  }

  // What the parent was told, in order.
  Messages Notes() const { return windows_.Of({WM_COMMAND, WM_VSCROLL, WM_HSCROLL}); }
  // Their notification codes (the low word of wParam).
  std::vector<int> Codes() const {
    // Use this for scroll messages, whose low word is the TB_ code. In a WM_COMMAND the low word
    // is the control's id, so those tests compare whole rows built by Note instead.
    std::vector<int> codes;
    for (const SeenMessage& n : Notes()) codes.push_back(LOWORD(n.wparam));
    return codes;
  }
  // A row of a table of notifications.
  SeenMessage Note(UINT message, WORD code, WORD high, HWND control, LRESULT noted) const {
    // The two words mean different things per message. For WM_COMMAND pass the control id as
    // `code` and the notification as `high`; for a scroll message pass the TB_ code and then the
    // position, which is 0 except for the two thumb codes.
    return SeenMessage{parent_, message, MAKEWPARAM(code, high), AsLParam(control), noted};
  }

  // Any negative value turns the answer off, so a test can have the parent answer with positions
  // from 0 upwards.
  LONG answer_position_ = -1;

  // The id travels in the menu argument, which is where CreateWindowExW takes a child window's id.
  // A failed creation is recorded as a test failure but does not stop the test, and the null
  // handle is returned.
  HWND Make(LPCWSTR class_name, LPCWSTR text, DWORD style, int id, int x = 10, int y = 10, int w = 120,
            int h = 200) {
    HWND control = CreateWindowExW(0, class_name, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent_,
                                   reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)), nullptr, nullptr);
    EXPECT_NE(control, nullptr);
    return control;
  }
  // A vertical trackbar (id 1002) of the given height with its range and position set.
  HWND VerticalTrackbar(int height, LPARAM min, LPARAM max, LPARAM pos) {
    // The range is set before the position because a position is clamped to the range in force:
    // -2500 would not survive if it were set before the minimum of -10000.
    HWND bar = Make(TRACKBAR_CLASSW, u"", kVerticalTrackbar, 1002, 10, 10, 36, height);
    SendMessageW(bar, TBM_SETRANGEMIN, FALSE, min);
    SendMessageW(bar, TBM_SETRANGEMAX, TRUE, max);
    SendMessageW(bar, TBM_SETPOS, TRUE, pos);
    return bar;
  }
};

// ---- List boxes ---------------------------------------------------------------------------

TEST_F(ControlsTest, ListBoxKeepsTheOrderItemsWereAddedIn) {
  // Without LBS_SORT each string goes to the end, so LB_ADDSTRING must return 0, 1, 2, 3 in turn.
  // The empty string at index 2 counts as an item like the others.
  HWND list = Make(WC_LISTBOXW, u"", LBS_NOTIFY | WS_VSCROLL | WS_BORDER, 1000);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), -1);  // empty
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);
  const char16_t* items[] = {u"Zoom", u"Brightness", u"", u"Contrast"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i])), i);
  }
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), -1);  // items but no selection yet
  for (int i = 0; i < 4; ++i) {
    // Just the first element is '#'; the rest are zero. This matters for the empty item: its
    // length is 0, so the check of buffer[n] looks at buffer[0] and passes only if the control
    // really wrote a terminator there.
    WCHAR buffer[64] = {u'#'};
    const LRESULT n = SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buffer));
    EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(n)), items[i]);
    EXPECT_EQ(buffer[n], 0);
    // LB_GETTEXTLEN must agree with the count LB_GETTEXT returned, which leaves out the
    // terminator.
    EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, i, 0), n);
  }
  // With four items the last valid index is 3, so 4 is the first one out of range.
  EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, 4, 0), LB_ERR);
  // As a WPARAM, -1 becomes a huge unsigned index. The buffer is null, so the index has to be
  // refused before any text is written.
  EXPECT_EQ(SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(-1), 0), LB_ERR);
  // qobject_cast gives null when the control is backed by another kind of widget, and the ASSERT
  // then ends the test before the pointer is used.
  auto* widget = qobject_cast<QListWidget*>(platform::WidgetOf(list));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->item(0)->text(), QStringLiteral("Zoom"));
  EXPECT_EQ(widget->item(3)->text(), QStringLiteral("Contrast"));
}

// Each returned index is the place after sorting: "pan" starts at 0, "Gain" goes before it, "Zoom"
// goes last at 2, and "hue" lands between "Gain" and "pan" at 1. Comparing by character code would
// put "Zoom" before "pan" and return 1 for it.
TEST_F(ControlsTest, SortedListBoxInsertsInOrderIgnoringCase) {
  HWND list = Make(WC_LISTBOXW, u"", LBS_SORT, 1000);
  EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"pan")), 0);
  EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Gain")), 0);
  EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Zoom")), 2);
  EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"hue")), 1);
  WCHAR buffer[16];
  SendMessageW(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(buffer));
  EXPECT_EQ(std::u16string(buffer), u"hue");
}

TEST_F(ControlsTest, SetCurSelSelectsWithoutTellingTheParent) {
  HWND list = Make(WC_LISTBOXW, u"", LBS_NOTIFY, 1000);
  for (const char16_t* s : {u"a", u"b", u"c"})
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // On success LB_SETCURSEL returns the index it selected, here 2.
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 2, 0), 2);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 0, 0), 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
  // Out of range: an error, and nothing stays selected.
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 3, 0), LB_ERR);
  // The failed call has also cleared the earlier selection of item 0, so a caller cannot count on
  // the old selection after LB_ERR.
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), -1);
  // Selects an item again first, so that the -1 read after LB_RESETCONTENT comes from the reset
  // and not from the failed call above.
  SendMessageW(list, LB_SETCURSEL, 1, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), -1);
  // Pending events are handled before the check, so a notification that was queued and not sent at
  // once would show up too.
  platform::PumpEvents(0);
  EXPECT_TRUE(Notes().empty());
}

TEST_F(ControlsTest, UserClickAndKeysNotifySelChangeWithTheNewSelection) {
  HWND list = Make(WC_LISTBOXW, u"", LBS_NOTIFY | WS_VSCROLL | WS_BORDER, 1000);
  for (const char16_t* s : {u"Brightness", u"Contrast", u"Hue", u"Gamma"}) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  }
  // Starts on item 0, so the click on item 2 is a real change of selection. This call adds no row
  // to the expected messages.
  SendMessageW(list, LB_SETCURSEL, 0, 0);
  auto* widget = qobject_cast<QListWidget*>(platform::WidgetOf(list));
  ASSERT_NE(widget, nullptr);

  // A click tells the parent when the button is released, not before.
  const QPoint hue = widget->visualItemRect(widget->item(2)).center();
  // Mouse events go to the viewport because that is the child widget on which an item view
  // receives them, and visualItemRect gives viewport coordinates.
  SendMouse(widget->viewport(), QEvent::MouseButtonPress, hue, Qt::LeftButton);
  EXPECT_TRUE(Notes().empty());
  // The selection has already moved at the press although the parent is not told until the
  // release.
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
  SendMouse(widget->viewport(), QEvent::MouseButtonRelease, hue, Qt::NoButton);
  // Clicking the selected item again tells it again.
  Click(widget->viewport(), hue);
  // Keys tell only of a real change: Down moves, Down on the last item does not.
  widget->setFocus();
  // The first Down goes from item 2 to item 3, the last of four. The second has nowhere to go and
  // adds no message, so the keys account for one row, the one that notes 3.
  PressKey(widget, Qt::Key_Down);
  PressKey(widget, Qt::Key_Down);
  // The program's own selection says nothing.
  SendMessageW(list, LB_SETCURSEL, 1, 0);

  // The parent reads the new selection when it is told.
  EXPECT_EQ(Notes(), (Messages{Note(WM_COMMAND, 1000, LBN_SELCHANGE, list, 2),
                               Note(WM_COMMAND, 1000, LBN_SELCHANGE, list, 2),
                               Note(WM_COMMAND, 1000, LBN_SELCHANGE, list, 3)}));
}

// A double click is two clicks: each release tells the parent.
TEST_F(ControlsTest, DoubleClickOnAnItemNotifiesAtEachRelease) {
  // Qt delivers the second press of a double click as MouseButtonDblClick, so the order is press,
  // release, double click, release.
  HWND list = Make(WC_LISTBOXW, u"", LBS_NOTIFY, 1000);
  for (const char16_t* s : {u"a", u"b"}) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  auto* widget = qobject_cast<QListWidget*>(platform::WidgetOf(list));
  ASSERT_NE(widget, nullptr);
  const QPoint b = widget->visualItemRect(widget->item(1)).center();
  SendMouse(widget->viewport(), QEvent::MouseButtonPress, b, Qt::LeftButton);
  SendMouse(widget->viewport(), QEvent::MouseButtonRelease, b, Qt::NoButton);
  SendMouse(widget->viewport(), QEvent::MouseButtonDblClick, b, Qt::LeftButton);
  // The count is still 1 after the double-click event: the second message has to wait for its
  // release.
  EXPECT_EQ(Notes().size(), 1u);
  SendMouse(widget->viewport(), QEvent::MouseButtonRelease, b, Qt::NoButton);
  EXPECT_EQ(Notes(), (Messages{Note(WM_COMMAND, 1000, LBN_SELCHANGE, list, 1),
                               Note(WM_COMMAND, 1000, LBN_SELCHANGE, list, 1)}));
}

// Neither focus alone nor Ctrl with a click or the space bar makes a change: a list box with
// no selection stays without one until the user picks a row, and a selection is never cleared.
// A Ctrl+click is still a click on an item, told at its release.
TEST_F(ControlsTest, FocusAndCtrlNeitherSelectNorClear) {
  HWND list = Make(WC_LISTBOXW, u"", LBS_NOTIFY | WS_BORDER, 1000);
  for (const char16_t* s : {u"Brightness", u"Contrast"}) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  }
  auto* widget = qobject_cast<QListWidget*>(platform::WidgetOf(list));
  ASSERT_NE(widget, nullptr);
  // The focus is asked for through the window call, and then a focus event is also delivered
  // directly, so the widget's focus handling runs even if the test window is not the active one.
  SetFocus(list);
  platform::PumpEvents(0);
  QFocusEvent focus_in(QEvent::FocusIn, Qt::TabFocusReason);
  QCoreApplication::sendEvent(widget, &focus_in);
  // A Qt item view can make a row current when it gains the focus, without selecting it.
  // LB_GETCURSEL must go by the selection, so it still reports LB_ERR.
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_TRUE(Notes().empty()) << "focus alone is no change of selection";

  // Item 1 is selected before the Ctrl+click because in Qt's single selection mode Ctrl with a
  // click on the selected row would deselect it. That is the case which must leave the selection
  // alone.
  SendMessageW(list, LB_SETCURSEL, 1, 0);
  const QPoint row = widget->visualItemRect(widget->item(1)).center();
  // The events are built here and not with SendMouse, which passes no keyboard modifier.
  QMouseEvent press(QEvent::MouseButtonPress, row, widget->viewport()->mapToGlobal(row), Qt::LeftButton,
                    Qt::LeftButton, Qt::ControlModifier);
  QCoreApplication::sendEvent(widget->viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, row, widget->viewport()->mapToGlobal(row), Qt::LeftButton,
                      Qt::NoButton, Qt::ControlModifier);
  QCoreApplication::sendEvent(widget->viewport(), &release);
  widget->setFocus();
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier, u" "_qs);
  QCoreApplication::sendEvent(widget, &space);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
  // The one message belongs to the release of the Ctrl+click; Ctrl+Space adds none.
  EXPECT_EQ(Notes(), (Messages{Note(WM_COMMAND, 1000, LBN_SELCHANGE, list, 1)}));
}

TEST_F(ControlsTest, ClickBelowTheItemsKeepsTheSelection) {
  HWND list = Make(WC_LISTBOXW, u"", LBS_NOTIFY, 1000);
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"only"));
  SendMessageW(list, LB_SETCURSEL, 0, 0);
  auto* widget = qobject_cast<QListWidget*>(platform::WidgetOf(list));
  // The list is 200 pixels high and has a single row at its top, so a point 5 pixels above the
  // viewport's lower edge hits no item.
  Click(widget->viewport(), QPoint(10, widget->viewport()->height() - 5));
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(Notes().empty());
}

TEST_F(ControlsTest, ListBoxWithoutNotifyStyleStaysQuiet) {
  HWND list = Make(WC_LISTBOXW, u"", 0, 1000);
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"a"));
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"b"));
  auto* widget = qobject_cast<QListWidget*>(platform::WidgetOf(list));
  Click(widget->viewport(), widget->visualItemRect(widget->item(1)).center());
  // The click still selects the row. Leaving out LBS_NOTIFY silences the message to the parent,
  // not the selection itself.
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
  EXPECT_TRUE(Notes().empty());
}

// ---- Trackbars ----------------------------------------------------------------------------

QSlider* SliderOf(HWND trackbar) { return qobject_cast<QSlider*>(platform::WidgetOf(trackbar)); }

// Where Qt draws the slider's handle right now.
QRect HandleRect(QSlider* slider) {
  // Fills the style option from the slider's public properties, as QSlider's own initStyleOption
  // is protected. The result is in the slider's coordinates and holds for this moment, so call it
  // again after the position, range or size changes.
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.subControls = QStyle::SC_None;
  option.activeSubControls = QStyle::SC_None;
  option.orientation = slider->orientation();
  option.maximum = slider->maximum();
  option.minimum = slider->minimum();
  option.tickPosition = slider->tickPosition();
  option.tickInterval = slider->tickInterval();
  // A vertical QSlider has its minimum at the bottom unless its appearance is inverted, and the
  // style calls that upside down; hence the negation for vertical sliders. Without it the computed
  // handle would be at the mirrored place, and tests that aim at the handle would miss it.
  option.upsideDown = (slider->orientation() == Qt::Horizontal) ? slider->invertedAppearance()
                                                                : !slider->invertedAppearance();
  option.direction = Qt::LeftToRight;
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  option.singleStep = slider->singleStep();
  option.pageStep = slider->pageStep();
  if (slider->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
  return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

TEST_F(ControlsTest, TrackbarRangeAndClampedPositionSendNothing) {
  HWND bar = Make(TRACKBAR_CLASSW, u"Slider1", kVerticalTrackbar | WS_TABSTOP, 1002, 10, 10, 36, 180);
  SendMessageW(bar, TBM_SETRANGEMIN, FALSE, 10);
  SendMessageW(bar, TBM_SETRANGEMAX, TRUE, 20);
  EXPECT_EQ(SendMessageW(bar, TBM_GETRANGEMIN, 0, 0), 10);
  EXPECT_EQ(SendMessageW(bar, TBM_GETRANGEMAX, 0, 0), 20);
  EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 10);  // pulled up to the new minimum
  // The range is 10 to 20: 5 and -7 are raised to 10, 25 is lowered to 20, and 15 and 20 stay as
  // they are. The window message and the Qt widget must agree on each result.
  struct {
    LONG set;
    LONG expect;
  } cases[] = {{15, 15}, {5, 10}, {25, 20}, {-7, 10}, {20, 20}};
  for (const auto& c : cases) {
    SendMessageW(bar, TBM_SETPOS, TRUE, c.set);
    EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), c.expect) << "set " << c.set;
    EXPECT_EQ(SliderOf(bar)->value(), c.expect);
  }
  SendMessageW(bar, TBM_SETTICFREQ, 4, 0);
  EXPECT_EQ(SendMessageW(bar, TBM_GETTICFREQ_OCU, 0, 0), 4);
  EXPECT_EQ(SliderOf(bar)->tickPosition(), QSlider::TicksBothSides);
  EXPECT_EQ(SliderOf(bar)->orientation(), Qt::Vertical);
  platform::PumpEvents(0);
  EXPECT_TRUE(Notes().empty());
}

TEST_F(ControlsTest, TrackbarNegativeRange) {
  // A negative position has to keep its sign on the way in through LPARAM and on the way out
  // through LRESULT.
  HWND bar = VerticalTrackbar(180, -10000, 10000, -2500);
  EXPECT_EQ(SendMessageW(bar, TBM_GETRANGEMIN, 0, 0), -10000);
  EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), -2500);
}

TEST_F(ControlsTest, TrackbarMinimumIsAtTheTop) {
  HWND bar = VerticalTrackbar(200, 0, 100, 50);
  QSlider* slider = SliderOf(bar);
  ASSERT_NE(slider, nullptr);
  // The handle of a small value is drawn above the handle of a large one.
  SendMessageW(bar, TBM_SETPOS, TRUE, 0);
  // Only the order of the two centres is compared, as the exact pixels depend on the Qt style in
  // use.
  const int top = HandleRect(slider).center().y();
  SendMessageW(bar, TBM_SETPOS, TRUE, 100);
  const int bottom = HandleRect(slider).center().y();
  EXPECT_LT(top, bottom);

  // A click on the channel near the top pages towards the minimum.
  SendMessageW(bar, TBM_SETPOS, TRUE, 50);
  // Position 50 puts the handle near the middle of the 200-pixel bar, so y = 3 is on the channel
  // above it. The press pages once and the release ends the tracking, which gives the two messages
  // expected below.
  Click(slider, QPoint(slider->width() / 2, 3));
  const LRESULT after_top = SendMessageW(bar, TBM_GETPOS, 0, 0);
  EXPECT_LT(after_top, 50);
  // The parent reads the moved position.
  EXPECT_EQ(Notes(), (Messages{Note(WM_VSCROLL, TB_PAGEUP, 0, bar, after_top),
                               Note(WM_VSCROLL, TB_ENDTRACK, 0, bar, after_top)}));

  // Drops the messages of the first click so that the second one is compared on its own.
  windows_.seen.clear();
  Click(slider, QPoint(slider->width() / 2, slider->height() - 3));
  const LRESULT after_bottom = SendMessageW(bar, TBM_GETPOS, 0, 0);
  EXPECT_GT(after_bottom, after_top);
  EXPECT_EQ(Notes(), (Messages{Note(WM_VSCROLL, TB_PAGEDOWN, 0, bar, after_bottom),
                               Note(WM_VSCROLL, TB_ENDTRACK, 0, bar, after_bottom)}));
}

TEST_F(ControlsTest, TrackbarKeysSendTheirScrollCodes) {
  HWND bar = Make(TRACKBAR_CLASSW, u"", kVerticalTrackbar | WS_TABSTOP, 1002, 10, 10, 36, 200);
  SendMessageW(bar, TBM_SETRANGEMIN, FALSE, 0);
  SendMessageW(bar, TBM_SETRANGEMAX, TRUE, 100);
  QSlider* slider = SliderOf(bar);
  struct {
    int key;
    int code;
    // The range is 0 to 100, so a page is 20 and the page keys give 30 and 70. Left and Right act
    // as Up and Down do, even on a vertical bar.
    LONG expect;  // from position 50; a page is a fifth of the range
  } cases[] = {
      {Qt::Key_Up, TB_LINEUP, 49},      {Qt::Key_Down, TB_LINEDOWN, 51}, {Qt::Key_Left, TB_LINEUP, 49},
      {Qt::Key_Right, TB_LINEDOWN, 51}, {Qt::Key_PageUp, TB_PAGEUP, 30}, {Qt::Key_PageDown, TB_PAGEDOWN, 70},
      {Qt::Key_Home, TB_TOP, 0},        {Qt::Key_End, TB_BOTTOM, 100},
  };
  for (const auto& c : cases) {
    // Each key starts again from 50, so no row depends on the one before it.
    SendMessageW(bar, TBM_SETPOS, TRUE, 50);
    windows_.seen.clear();
    PressKey(slider, c.key);
    EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), c.expect) << "key " << c.key;
    // The key press gives the scroll code and the key is done with TB_ENDTRACK. Both carry 0 in
    // the high word; the position is read with TBM_GETPOS.
    EXPECT_EQ(Notes(), (Messages{Note(WM_VSCROLL, static_cast<WORD>(c.code), 0, bar, c.expect),
                                 Note(WM_VSCROLL, TB_ENDTRACK, 0, bar, c.expect)}))
        << "key " << c.key;
  }
  // At the end of the range the keys still report, and the position stays.
  SendMessageW(bar, TBM_SETPOS, TRUE, 0);
  windows_.seen.clear();
  PressKey(slider, Qt::Key_Up);
  EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(Notes(),
            (Messages{Note(WM_VSCROLL, TB_LINEUP, 0, bar, 0), Note(WM_VSCROLL, TB_ENDTRACK, 0, bar, 0)}));
}

// The button held on the channel pages towards the pointer and stops once the thumb reaches it:
// every step is a page, far from the thumb or just past it.
TEST_F(ControlsTest, HoldingOnTheChannelPagesUpToThePointer) {
  // The first case presses far from the thumb, so several pages are needed; the second presses 3
  // pixels under it, where one page from 40 must still be a full one, to 60.
  struct Case {
    LPARAM start;
    int below_thumb;  // pixels from the thumb's bottom edge
  };
  for (const Case& c : {Case{0, 150}, Case{40, 3}}) {
    SCOPED_TRACE("start " + std::to_string(c.start) + ", " + std::to_string(c.below_thumb) + " px below");
    HWND bar = VerticalTrackbar(240, 0, 100, c.start);
    QSlider* slider = SliderOf(bar);
    const QRect handle = HandleRect(slider);
    // QRect::bottom() is the last row inside the handle, so adding below_thumb gives a point that
    // lies outside it, on the channel.
    const QPoint at(handle.center().x(), handle.bottom() + c.below_thumb);
    windows_.seen.clear();
    SendMouse(slider, QEvent::MouseButtonPress, at, Qt::LeftButton);
    platform::PumpEvents(1500);  // the repeat runs while the button is down
    SendMouse(slider, QEvent::MouseButtonRelease, at, Qt::NoButton);
    const LONG end = static_cast<LONG>(SendMessageW(bar, TBM_GETPOS, 0, 0));
    EXPECT_LT(end, 100) << "it stopped at the pointer, not at the end";
    // A page of 20 at every step up to there, then the end of the tracking.
    const LONG pages = (end - static_cast<LONG>(c.start)) / 20;
    // If the thumb stops at 60 after starting at 0, pages is 3 and the expected positions are 20,
    // 40 and 60, with TB_ENDTRACK at 60. A shorter last step would add a message or change a
    // position, and the comparison would fail.
    EXPECT_GE(pages, 1);
    Messages expected;
    for (LONG i = 1; i <= pages; ++i)
      expected.push_back(Note(WM_VSCROLL, TB_PAGEDOWN, 0, bar, c.start + 20 * i));
    expected.push_back(Note(WM_VSCROLL, TB_ENDTRACK, 0, bar, end));
    EXPECT_EQ(Notes(), expected);
    // The next case makes its trackbar with the same id at the same place, so this one is removed
    // first.
    DestroyWindow(bar);
  }
}

// Only the left button moves the thumb.
TEST_F(ControlsTest, OtherButtonsLeaveTheTrackbarAlone) {
  HWND bar = VerticalTrackbar(240, 0, 100, 20);
  QSlider* slider = SliderOf(bar);
  // 80 pixels below the thumb's centre is on the channel, where a left press would start paging.
  const QPoint at = HandleRect(slider).center() + QPoint(0, 80);
  for (Qt::MouseButton button : {Qt::MiddleButton, Qt::RightButton}) {
    SendMouse(slider, QEvent::MouseButtonPress, at, button, button);
    // For a move no button changes, so the held button goes in `buttons` and the changed one is
    // Qt::NoButton.
    SendMouse(slider, QEvent::MouseMove, at + QPoint(0, 20), button, Qt::NoButton);
    SendMouse(slider, QEvent::MouseButtonRelease, at + QPoint(0, 20), Qt::NoButton, button);
  }
  // Gives a repeat started by one of the presses time to show itself before the check.
  platform::PumpEvents(600);
  EXPECT_TRUE(Notes().empty());
  EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 20);
}

TEST_F(ControlsTest, DraggingTheThumbTracksThenReportsItsPosition) {
  HWND bar = VerticalTrackbar(240, 0, 100, 20);
  QSlider* slider = SliderOf(bar);
  const QPoint grab = HandleRect(slider).center();
  // Pressing on the handle's centre grabs the thumb instead of paging, so the moves that follow
  // are measured from the point where it was grabbed.
  SendMouse(slider, QEvent::MouseButtonPress, grab, Qt::LeftButton);
  EXPECT_TRUE(Notes().empty());  // grabbing alone moves nothing
  // Each move is reported as it happens.
  SendMouse(slider, QEvent::MouseMove, grab + QPoint(0, 30), Qt::LeftButton);
  EXPECT_EQ(Notes().size(), 1u);
  SendMouse(slider, QEvent::MouseMove, grab + QPoint(0, 60), Qt::LeftButton);
  EXPECT_EQ(Notes().size(), 2u);
  SendMouse(slider, QEvent::MouseButtonRelease, grab + QPoint(0, 60), Qt::NoButton);

  // The thumb messages carry the position in the 16-bit high word of wParam; with a range of 0 to
  // 100 the cast loses nothing.
  const WORD final_position = static_cast<WORD>(SendMessageW(bar, TBM_GETPOS, 0, 0));
  ASSERT_FALSE(Notes().empty());
  const WORD first = HIWORD(Notes()[0].wparam);  // where the first move took the thumb
  EXPECT_GT(first, 20);                          // dragged down: towards the maximum
  EXPECT_GT(final_position, first);
  // The position a message carries is the trackbar's; the second move took the thumb where
  // it stays.
  EXPECT_EQ(Notes(), (Messages{Note(WM_VSCROLL, TB_THUMBTRACK, first, bar, first),
                               Note(WM_VSCROLL, TB_THUMBTRACK, final_position, bar, final_position),
                               Note(WM_VSCROLL, TB_THUMBPOSITION, final_position, bar, final_position),
                               Note(WM_VSCROLL, TB_ENDTRACK, 0, bar, final_position)}));
}

TEST_F(ControlsTest, ParentMovingTheSliderDuringADragIsNotAUserAction) {
  HWND bar = VerticalTrackbar(240, 0, 100, 20);
  QSlider* slider = SliderOf(bar);
  // Set after the trackbar is built. From here each scroll message is answered by a TBM_SETPOS to
  // 42 while the control is still sending it.
  answer_position_ = 42;  // the camera keeps reporting 42
  const QPoint grab = HandleRect(slider).center();
  SendMouse(slider, QEvent::MouseButtonPress, grab, Qt::LeftButton);
  SendMouse(slider, QEvent::MouseMove, grab + QPoint(0, 50), Qt::LeftButton);
  SendMouse(slider, QEvent::MouseButtonRelease, grab + QPoint(0, 50), Qt::NoButton);
  // One move gives one TB_THUMBTRACK. The parent's jumps to 42 add no codes of their own, and the
  // release still ends the drag in the usual order.
  EXPECT_EQ(Codes(), (std::vector<int>{TB_THUMBTRACK, TB_THUMBPOSITION, TB_ENDTRACK}));
  EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 42);
}

TEST_F(ControlsTest, HorizontalTrackbarSendsHScroll) {
  HWND bar = Make(TRACKBAR_CLASSW, u"", TBS_HORZ | TBS_AUTOTICKS, 1010, 10, 10, 200, 30);
  // The minimum is left at its default, so one step to the right from 0 gives 1. The scroll codes
  // are those of a vertical bar; the message is WM_HSCROLL instead of WM_VSCROLL.
  SendMessageW(bar, TBM_SETRANGEMAX, TRUE, 10);
  QSlider* slider = SliderOf(bar);
  EXPECT_EQ(slider->orientation(), Qt::Horizontal);
  PressKey(slider, Qt::Key_Right);
  EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 1);
  EXPECT_EQ(Notes(),
            (Messages{Note(WM_HSCROLL, TB_LINEDOWN, 0, bar, 1), Note(WM_HSCROLL, TB_ENDTRACK, 0, bar, 1)}));
}

// ---- Static texts, edit boxes, buttons ----------------------------------------------------

TEST_F(ControlsTest, StaticTextBreaksLinesAtCrLf) {
  HWND label = Make(WC_STATICW, u"Minimum", SS_CENTER | SS_CENTERIMAGE | WS_GROUP, 1004, 10, 10, 80, 60);
  auto* widget = qobject_cast<QLabel*>(platform::WidgetOf(label));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->text(), QStringLiteral("Minimum"));
  EXPECT_EQ(widget->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
  SetWindowTextW(label, u"Currently\r\n-12");
  // The label shows a plain line feed, while the window text keeps the CR LF pair. The length is
  // therefore counted on the window text: 9 + 2 + 3 = 14.
  EXPECT_EQ(widget->text(), QStringLiteral("Currently\n-12"));
  EXPECT_EQ(TextOf(label), u"Currently\r\n-12");  // the program reads back what it set
  EXPECT_EQ(SendMessageW(label, WM_GETTEXTLENGTH, 0, 0), 14);

  HWND left = Make(WC_STATICW, u"Formats", SS_LEFT | SS_CENTERIMAGE, 0xFFFF, 10, 80, 80, 20);
  EXPECT_EQ(qobject_cast<QLabel*>(platform::WidgetOf(left))->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
  // SS_CENTERIMAGE is what centres a text vertically; without it the text stays at the top.
  HWND plain = Make(WC_STATICW, u"x", SS_LEFT, 0xFFFF, 10, 110, 80, 20);
  EXPECT_EQ(qobject_cast<QLabel*>(platform::WidgetOf(plain))->alignment(), Qt::AlignLeft | Qt::AlignTop);
}

TEST_F(ControlsTest, EditBoxTextRoundTripAndLimit) {
  HWND edit = Make(WC_EDITW, u"sample.jpg", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 1008, 10, 10, 200, 24);
  auto* line = qobject_cast<QLineEdit*>(platform::WidgetOf(edit));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), QStringLiteral("sample.jpg"));
  EXPECT_EQ(TextOf(edit), u"sample.jpg");

  // What the user types is what the program reads.
  line->setFocus();
  // Moves the cursor to the end without selecting, so the three Backspaces remove "jpg" and leave
  // "sample.".
  line->end(false);
  PressKey(line, Qt::Key_Backspace);
  PressKey(line, Qt::Key_Backspace);
  PressKey(line, Qt::Key_Backspace);
  for (QChar c : QStringLiteral("png")) PressKey(line, 0, QString(c));
  EXPECT_EQ(TextOf(edit), u"sample.png");
  EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), 10);

  SetWindowTextW(edit, u"");
  EXPECT_EQ(TextOf(edit), u"");

  // 259 characters and the terminator fill a 260-character buffer: no more fit.
  const std::u16string long_name(300, u'a');
  // The limit holds for text set by the program as well as for typing: 300 characters are cut to
  // 259, and the "b" typed afterwards is refused.
  SetWindowTextW(edit, long_name.c_str());
  EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), 259);
  line->end(false);
  PressKey(line, 0, QStringLiteral("b"));
  EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), 259);

  SendMessageW(edit, EM_LIMITTEXT, 3, 0);
  // Empties the box so that the new limit is tested from the start: "a", "b" and "c" fit and "d"
  // is refused.
  SetWindowTextW(edit, u"");
  for (QChar c : QStringLiteral("abcd")) PressKey(line, 0, QString(c));
  EXPECT_EQ(TextOf(edit), u"abc");
}

TEST_F(ControlsTest, ButtonClickNotifiesTheParent) {
  HWND ok = Make(WC_BUTTONW, u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 10, 10, 80, 24);
  HWND cancel = Make(WC_BUTTONW, u"Cancel", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 10, 40, 80, 24);
  auto* widget = qobject_cast<QPushButton*>(platform::WidgetOf(cancel));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->text(), QStringLiteral("Cancel"));
  // BS_DEFPUSHBUTTON shows in Qt as the default button; a plain BS_PUSHBUTTON must not.
  EXPECT_TRUE(qobject_cast<QPushButton*>(platform::WidgetOf(ok))->isDefault());
  EXPECT_FALSE(widget->isDefault());
  Click(widget, widget->rect().center());
  // A disabled button cannot be clicked.
  EnableWindow(cancel, FALSE);
  Click(widget, widget->rect().center());
  // Two clicks give one message, from the time the button was enabled. Its last field is 0 because
  // the noter reads a value only for list selections and scroll messages.
  EXPECT_EQ(Notes(), (Messages{Note(WM_COMMAND, IDCANCEL, BN_CLICKED, cancel, 0)}));
}

TEST_F(ControlsTest, EveryControlKeepsItsWindowText) {
  struct {
    LPCWSTR class_name;
    DWORD style;
  } cases[] = {
      {WC_BUTTONW, BS_PUSHBUTTON},
      {WC_STATICW, SS_LEFT},
      {WC_EDITW, WS_BORDER},
      {WC_LISTBOXW, LBS_NOTIFY},
      {TRACKBAR_CLASSW, kVerticalTrackbar},
  };
  int id = 2000;
  for (const auto& c : cases) {
    // The id is raised in the same call, so the control made in this round has id - 1, as the last
    // check of the loop expects. List boxes and trackbars are included because they too must store
    // a window text.
    HWND control = Make(c.class_name, u"first", c.style, id++, 10, 10, 100, 100);
    EXPECT_EQ(TextOf(control), u"first") << platform::ToQString(c.class_name).toStdString();
    EXPECT_TRUE(SetWindowTextW(control, u"second"));
    EXPECT_EQ(TextOf(control), u"second");
    EXPECT_EQ(SendMessageW(control, WM_GETTEXTLENGTH, 0, 0), 6);
    WCHAR small[4] = {u'#', u'#', u'#', u'#'};
    // A size of 3 includes the terminator, so "second" is cut to "se" and the returned count is 2.
    // The '#' filling makes sure that the terminator read back was written by the control.
    EXPECT_EQ(SendMessageW(control, WM_GETTEXT, 3, reinterpret_cast<LPARAM>(small)), 2);
    EXPECT_EQ(std::u16string(small), u"se");
    EXPECT_EQ(GetDlgCtrlID(control), id - 1);
  }
}

TEST_F(ControlsTest, ControlsOutsideTheirStyleStayHidden) {
  // Created directly and not through Make, which adds WS_VISIBLE to the style.
  HWND hidden = CreateWindowExW(0, WC_STATICW, u"x", WS_CHILD, 0, 0, 10, 10, parent_,
                                reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(5)), nullptr, nullptr);
  ASSERT_NE(hidden, nullptr);
  EXPECT_FALSE(platform::WidgetOf(hidden)->isVisible());
  ShowWindow(hidden, SW_SHOW);
  EXPECT_TRUE(platform::WidgetOf(hidden)->isVisible());
  // A WS_CHILD window needs a parent, so creating one without it must give null.
  EXPECT_EQ(CreateWindowExW(0, WC_STATICW, u"x", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
            nullptr);
}

}  // namespace
