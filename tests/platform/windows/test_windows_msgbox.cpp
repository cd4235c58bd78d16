// Message boxes: the test hook, and the real modal box with its nested loop.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "platform/windows.h"
#include "platform/windows/testhooks.h"
#include "tests/support/window_test.h"

namespace {

// Checks MessageBoxW both through a hook that records the box and supplies its answer, and with
// the real Qt dialog. The real call blocks until answered, so a test first queues a callback with
// PostToUi; it runs inside the box's nested loop, finds the dialog by object name, and presses a
// button or closes it. What the callback sees goes into locals that are checked after the call
// returns. The hook is shared state, so the fixture clears it after each test, before the base
// class tears down.
class MessageBoxTest : public testsupport::RecordingWindowTest {
 protected:
  void TearDown() override {
    platform::SetMessageBoxHook(nullptr);
    RecordingWindowTest::TearDown();
  }
};

// The visibility check passes over a dialog that is closed but not yet deleted, so null means that
// no box is on screen.
QDialog* ShownBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QStringLiteral("messageBox") && w->isVisible()) return qobject_cast<QDialog*>(w);
  }
  return nullptr;
}

// A button without the property reads as 0, so only nonzero ids such as IDOK can be looked up
// here.
QPushButton* ButtonOf(QDialog* box, int id) {
  for (QPushButton* b : box->findChildren<QPushButton*>()) {
    if (b->property("ocularo_id").toInt() == id) return b;
  }
  return nullptr;
}

TEST_F(MessageBoxTest, TheHookRecordsTheBoxAndAnswersIt) {
  std::vector<platform::MessageBoxRecord> boxes;
  platform::SetMessageBoxHook([&](const platform::MessageBoxRecord& r) {
    boxes.push_back(r);
    // This becomes MessageBoxW's result as it stands, even for the MB_OK box below, which has no
    // Cancel button.
    return IDCANCEL;
  });
  HWND owner = windows_.Create(WS_VISIBLE);
  EXPECT_EQ(MessageBoxW(owner, u"Error code = 55\r\n", u"Ocularo2", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxW(nullptr, u"x", nullptr, MB_OK), IDCANCEL);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].owner, owner);
  EXPECT_EQ(boxes[0].text, u"Error code = 55\r\n");
  EXPECT_EQ(boxes[0].caption, u"Ocularo2");
  EXPECT_EQ(boxes[0].type, MB_OKCANCEL);
  EXPECT_EQ(boxes[1].owner, nullptr);
  EXPECT_EQ(boxes[1].caption, u"Error");  // no caption given
  EXPECT_EQ(ShownBox(), nullptr);
}

TEST_F(MessageBoxTest, TheRealBoxIsModalToItsOwnerAndKeepsTheQueueMoving) {
  HWND owner = windows_.Create(WS_VISIBLE);
  constexpr UINT kQueued = WM_USER + 7;
  // Posted before the box opens and not fetched by the test, so only event handling during the box
  // can deliver it.
  PostMessageW(owner, kQueued, 0, 0);
  QString shown_text;
  QString shown_title;
  // Both results start at values the checks reject, so a callback that never ran fails the test.
  bool owner_enabled_during = true;
  int queued_seen_during = -1;
  platform::PostToUi([&] {
    QDialog* box = ShownBox();
    ASSERT_NE(box, nullptr);
    shown_title = box->windowTitle();
    shown_text = box->findChild<QLabel*>(QStringLiteral("text"))->text();
    owner_enabled_during = platform::WidgetOf(owner)->isEnabled();
    // Runs the queue from inside the callback, so the count on the next line is taken while the
    // box is still open.
    platform::PumpEvents(0);
    queued_seen_during = windows_.Count(kQueued);
    // Answered later still, from the box's own loop.
    platform::PostToUi([box] { ButtonOf(box, IDOK)->click(); });
  });
  const int answer =
      MessageBoxW(owner, u"Can't open camera driver.\r\nError code = 55\r\n", u"Ocularo2", MB_OK);
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(shown_title, QStringLiteral("Ocularo2"));
  // The label gets plain line feeds: each \r\n of the text arrives as \n.
  EXPECT_EQ(shown_text, QStringLiteral("Can't open camera driver.\nError code = 55\n"));
  EXPECT_FALSE(owner_enabled_during);
  EXPECT_EQ(queued_seen_during, 1);
  EXPECT_TRUE(platform::WidgetOf(owner)->isEnabled());
  EXPECT_EQ(ShownBox(), nullptr);
}

// The box's frame asks for a caption and a close box only, and for a fixed size wide enough for
// its caption: a window manager offers neither minimising nor maximising.
TEST_F(MessageBoxTest, TheRealBoxHasACaptionAndACloseBoxOnlyAndAFixedSize) {
  // Holds copies, because the dialog is no longer shown once MessageBoxW returns.
  struct Shown {
    Qt::WindowFlags flags;
    QSize minimum;
    QSize maximum;
    int width = 0;
    int caption_width = 0;
  } shown;
  platform::PostToUi([&] {
    QDialog* box = ShownBox();
    ASSERT_NE(box, nullptr);
    shown = {box->windowFlags(), box->minimumSize(), box->maximumSize(), box->width(),
             QFontMetrics(box->font()).horizontalAdvance(box->windowTitle())};
    platform::PostToUi([box] { ButtonOf(box, IDOK)->click(); });
  });
  EXPECT_EQ(MessageBoxW(nullptr, u"Ocularo 0.3", u"About Ocularo", MB_OK), IDOK);
  EXPECT_EQ(shown.flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(shown.flags & Qt::CustomizeWindowHint) << "only the hints asked for";
  EXPECT_TRUE(shown.flags & Qt::WindowTitleHint);
  EXPECT_TRUE(shown.flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(shown.flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(shown.flags & Qt::WindowMaximizeButtonHint);
  // Equal minimum and maximum sizes are what keep the user from resizing the box.
  EXPECT_EQ(shown.minimum, shown.maximum);
  EXPECT_GT(shown.width, shown.caption_width);
}

// Owned by a control, the box is modal to the control's top-level window.
TEST_F(MessageBoxTest, AControlAsOwnerDisablesItsWindow) {
  HWND top = windows_.Create(WS_VISIBLE);
  HWND control = CreateWindowExW(0, WC_BUTTONW, u"OK", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, top, nullptr,
                                 nullptr, nullptr);
  ASSERT_NE(control, nullptr);
  bool top_enabled_during = true;
  platform::PostToUi([&] {
    QDialog* box = ShownBox();
    ASSERT_NE(box, nullptr);
    top_enabled_during = platform::WidgetOf(top)->isEnabled();
    platform::PostToUi([box] { ButtonOf(box, IDOK)->click(); });
  });
  EXPECT_EQ(MessageBoxW(control, u"text", u"caption", MB_OK), IDOK);
  EXPECT_FALSE(top_enabled_during);
  EXPECT_TRUE(platform::WidgetOf(top)->isEnabled());
  // In Qt a child counts as enabled only while its ancestors are, so this also needs the top-level
  // window enabled again.
  EXPECT_TRUE(platform::WidgetOf(control)->isEnabled());
}

TEST_F(MessageBoxTest, ButtonsAndClosingFollowTheType) {
  struct Case {
    UINT type;
    int press;  // a button id, or 0 to close the box (Esc)
    int expected;
  };
  // Closing answers IDOK when OK is the only button, but IDCANCEL when there is a Cancel button.
  // The icon flag in the last case must not change the buttons.
  const Case cases[] = {
      {MB_OK, 0, IDOK},       {MB_OKCANCEL, 0, IDCANCEL}, {MB_OKCANCEL, IDOK, IDOK},
      {MB_YESNO, IDNO, IDNO}, {MB_YESNO, IDYES, IDYES},   {MB_OK | MB_ICONERROR, IDOK, IDOK},
  };
  for (const Case& c : cases) {
    // Capturing c by reference works because MessageBoxW returns only after the callback has
    // answered the box, within the same turn of the loop.
    platform::PostToUi([&c] {
      QDialog* box = ShownBox();
      ASSERT_NE(box, nullptr);
      if (c.press) {
        ButtonOf(box, c.press)->click();
      } else {
        box->reject();
      }
    });
    EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", c.type), c.expected) << c.type << " " << c.press;
  }
}

TEST_F(MessageBoxTest, AQuitMessageDuringTheBoxEndsItAndStaysForTheOuterLoop) {
  platform::PostToUi([] { PostQuitMessage(3); });
  // Nobody presses a button here; the quit message alone ends the box, and IDOK is still the
  // answer.
  EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", MB_OK), IDOK);
  MSG msg{};
  // FALSE means that WM_QUIT was fetched. The box's loop must not use it up, or this call would
  // wait for another message.
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.wParam, 3u);
}

}  // namespace
