/*
 * Lets a test use the program's dialogs as a user would and see what reaches the camera. UseCamera
 * registers a StillRecorder in front of the simulated camera, so requests pass through it on their
 * way. The action helpers find the Qt widget behind a control's handle and send it mouse or key
 * events, while RunLoopUntil dispatches the program's queued messages. The fixture shares g_hInst,
 * g_hwndSettings and g_pCamera with the program, and TearDown destroys the windows before it
 * closes the camera.
 */
#include "tests/dialogs/dialog_harness.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest/QTest>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "camera/camera.h"
#include "platform/kernel.h"
#include "platform/kernel/testhooks.h"
#include "platform/windows.h"
#include "platform/windows/window_impl.h"

namespace dialogs_test {

namespace {

// The program's instance handle in these tests: any non-null value.
HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));

}  // namespace

// The mutex is held just to copy the watcher and to store the still, not while the camera works,
// so LastStill and WatchStills can be called during a request, even from the watcher itself.
DWORD StillRecorder::IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                               DWORD* returned) {
  // One copy serves both calls, so a watcher replaced during a request still gets its closing
  // false.
  std::function<void(bool)> watcher;
  if (code == CAMREQ_STILL_IMAGE) {
    std::lock_guard<std::mutex> lock(mutex_);
    watcher = watcher_;
  }
  if (watcher) watcher(true);
  const DWORD rc = camera_->IoControl(code, in, in_size, out, out_size, returned);
  if (watcher) watcher(false);
  // A size query has no output buffer and a failed request has no picture; both leave the previous
  // still in place.
  if (code == CAMREQ_STILL_IMAGE && rc == 0 && out != nullptr && out_size != 0 && returned != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(out);
    std::lock_guard<std::mutex> lock(mutex_);
    last_still_.assign(bytes, bytes + *returned);
  }
  return rc;
}

std::vector<uint8_t> StillRecorder::LastStill() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_still_;
}

void StillRecorder::WatchStills(std::function<void(bool begun)> watcher) {
  std::lock_guard<std::mutex> lock(mutex_);
  watcher_ = std::move(watcher);
}

void RunLoop(int ms) {
  RunLoopUntil([] { return false; }, ms);
}

// The queue is emptied before done() is asked, and the deadline comes last, so even a time-out of
// 0 handles waiting messages and checks once. A slow handler can overrun the limit.
bool RunLoopUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Dropped so that a quit message doesn't end the loop while the test still needs it.
      if (msg.message == WM_QUIT) continue;
      // A message the dialog has used must not be dispatched again. The handle is read anew for
      // each message because the one before may have closed the dialog.
      if (g_hwndSettings != nullptr && IsDialogMessageW(g_hwndSettings, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    platform::PumpEvents(5);
  }
}

std::u16string ItemText(HWND dialog, int id) {
  WCHAR buffer[1024] = {};
  GetDlgItemTextW(dialog, id, buffer, 1024);
  return buffer;
}

std::vector<std::u16string> ListLines(HWND dialog, int id) {
  std::vector<std::u16string> lines;
  const LRESULT count = SendDlgItemMessageW(dialog, id, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; i++) {
    const LRESULT length = SendDlgItemMessageW(dialog, id, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    // LB_GETTEXTLEN leaves out the terminator that LB_GETTEXT writes: "Gain" gives 4, needs 5 and
    // is cut back to 4. An error (-1) becomes an empty line, so later lines keep their index.
    std::u16string line(static_cast<size_t>(length < 0 ? 0 : length) + 1, u'\0');
    SendDlgItemMessageW(dialog, id, LB_GETTEXT, static_cast<WPARAM>(i),
                        reinterpret_cast<LPARAM>(line.data()));
    line.resize(static_cast<size_t>(length < 0 ? 0 : length));
    lines.push_back(line);
  }
  return lines;
}

QWidget* FindTopLevel(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle() == title) return w;
  }
  return nullptr;
}

int CountTopLevels(const QString& title) {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle() == title) n++;
  }
  return n;
}

HWND HwndOf(QWidget* widget) { return platform::HwndOfWidget(widget); }

// A failed ASSERT here leaves just this helper; the calling test runs on.
void ClickListRow(HWND dialog, int id, int row) {
  auto* list = WidgetOfItem<QListWidget>(dialog, id);
  ASSERT_NE(list, nullptr);
  QListWidgetItem* item = list->item(row);
  ASSERT_NE(item, nullptr);
  // The item's rectangle is in viewport coordinates, so a row scrolled out of view would put the
  // click outside the viewport.
  list->scrollToItem(item);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
}

void ClickButton(HWND dialog, int id) {
  auto* button = WidgetOfItem<QPushButton>(dialog, id);
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

void PressKey(QWidget* widget, Qt::Key key) {
  ASSERT_NE(widget, nullptr);
  widget->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(widget, key);
}

void DragSliderThumb(HWND dialog, int id, int dy) {
  auto* slider = WidgetOfItem<QSlider>(dialog, id);
  ASSERT_NE(slider, nullptr);
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = slider->orientation();
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  // A vertical QSlider has its minimum at the bottom unless its appearance is inverted, which the
  // style calls upside down. With the wrong value the handle would be computed at the mirrored
  // place and the press would miss the thumb.
  option.upsideDown = slider->invertedAppearance() != (slider->orientation() == Qt::Vertical);
  option.tickPosition = slider->tickPosition();
  option.tickInterval = slider->tickInterval();
  option.subControls = QStyle::SC_SliderHandle;
  const QRect handle =
      slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
  const QPointF start = handle.center();
  auto send = [slider](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, slider->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(slider, &event);
  };
  send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  for (int step = 1; step <= 4; step++) {
    // With dy 30 the moves are at 7.5, 15, 22.5 and 30; dividing by 4.0 keeps the fractions. A
    // move names no button as its cause but reports the left one as held.
    send(QEvent::MouseMove, start + QPointF(0, dy * step / 4.0), Qt::NoButton, Qt::LeftButton);
  }
  send(QEvent::MouseButtonRelease, start + QPointF(0, dy), Qt::LeftButton, Qt::NoButton);
}

void TypeText(HWND dialog, int id, const QString& text) {
  auto* edit = WidgetOfItem<QLineEdit>(dialog, id);
  ASSERT_NE(edit, nullptr);
  edit->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  if (!text.isEmpty()) QTest::keyClicks(edit, text);
}

void DialogTest::SetUp() {
  ParentWindowTest::SetUp();
  g_hInst = kInstance;
  platform::SetMessageBoxHook([this](const platform::MessageBoxRecord& box) {
    std::lock_guard<std::mutex> lock(boxes_mutex_);
    boxes_.push_back(box);
    return IDOK;
  });
}

// Registration comes before OpenCamera, which looks the device up by name. A test that calls this
// again must first close the camera it has open.
void DialogTest::UseCamera(const std::string& profile_json, bool open) {
  std::string error;
  cam_ = simcam::MakeSimCamFromJson(profile_json, &error);
  ASSERT_NE(cam_, nullptr) << error;
  recorder_ = std::make_shared<StillRecorder>(cam_);
  platform::RegisterDevice(u"CAM1:", recorder_);
  if (!open) return;
  g_pCamera = OpenCamera(u"CAM1:");
  ASSERT_NE(g_pCamera, nullptr);
}

void DialogTest::CaptureOutput() {
  ASSERT_FALSE(capturing_);
  // Text already buffered goes out before the redirection, so it can't appear in the captured
  // output.
  fflush(stdout);
  testing::internal::CaptureStdout();
  capturing_ = true;
}

std::string DialogTest::Output() {
  // Without a running capture the result is empty, which lets TearDown call this unconditionally.
  if (!capturing_) return std::string();
  capturing_ = false;
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::vector<platform::MessageBoxRecord> DialogTest::Boxes() {
  std::lock_guard<std::mutex> lock(boxes_mutex_);
  return boxes_;
}

// The order matters: the loop runs briefly after the windows are destroyed so that remaining
// messages are handled while the camera is still open, and the device is unregistered once the
// camera is closed. The message box hook holds this fixture's pointer, so it must be gone before
// the fixture is.
void DialogTest::TearDown() {
  Output();
  if (g_hwndSettings != nullptr) DestroyWindow(g_hwndSettings);
  if (IsWindow(parent_)) DestroyWindow(parent_);
  RunLoop(20);
  if (g_pCamera != nullptr) {
    CloseCamera(g_pCamera);
    g_pCamera = nullptr;
  }
  platform::UnregisterDevice(u"CAM1:");
  platform::SetMessageBoxHook(nullptr);
  platform::SetLocalAllocHook(nullptr);
  platform::DestroyAllWindows();
  ParentWindowTest::TearDown();
}

}  // namespace dialogs_test
