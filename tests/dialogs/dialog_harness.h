#pragma once
// What the dialog tests share: a simulated camera behind "CAM1:" (with a recorder in front of
// it that keeps the last still it sent), the program's own message loop, an owner window (the
// parent window of tests/support), recorded message boxes, the program's standard output, and
// the real widgets behind handles.

#include <gtest/gtest.h>

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/simcam/simcam.h"
#include "platform/driver.h"
#include "platform/types.h"
#include "platform/windows.h"
#include "platform/windows/testhooks.h"
#include "tests/support/temp_folder.h"
#include "tests/support/window_test.h"

namespace dialogs_test {

// Stands in front of a camera and keeps a copy of every still it hands out.
class StillRecorder : public platform::StreamDriver {
 public:
  explicit StillRecorder(std::shared_ptr<platform::StreamDriver> camera) : camera_(std::move(camera)) {}
  DWORD Open() override { return camera_->Open(); }
  void Close() override { camera_->Close(); }
  DWORD IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                  DWORD* returned) override;
  const char* RequestName(DWORD code) const override { return camera_->RequestName(code); }
  // The bytes of the last still fetched (not the size queries), empty before the first.
  std::vector<uint8_t> LastStill() const;
  // Called as each still request (size queries too) reaches the camera (true) and once the
  // camera has answered it (false), on the thread that carries the request. nullptr: none.
  void WatchStills(std::function<void(bool begun)> watcher);

 private:
  std::shared_ptr<platform::StreamDriver> camera_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> last_still_;
  std::function<void(bool begun)> watcher_;
};

// The program's message loop (as WinMain runs it: the settings dialog sees its messages
// first) for about ms milliseconds.
void RunLoop(int ms);
// Runs the loop until done() holds or timeout_ms have passed; returns done().
bool RunLoopUntil(const std::function<bool()>& done, int timeout_ms);

// Text of a dialog control as the program reads it.
std::u16string ItemText(HWND dialog, int id);
// Every line of a list box, through LB_GETCOUNT and LB_GETTEXT.
std::vector<std::u16string> ListLines(HWND dialog, int id);
// The real widget behind a control, cast to what it should be.
template <typename W>
W* WidgetOfItem(HWND dialog, int id) {
  return qobject_cast<W*>(platform::WidgetOf(GetDlgItem(dialog, id)));
}
// The visible top-level window with this title, or nullptr.
QWidget* FindTopLevel(const QString& title);
// How many visible top-level windows have this title.
int CountTopLevels(const QString& title);
// The window behind a top-level widget.
HWND HwndOf(QWidget* widget);

// A user's actions on real widgets.
void ClickListRow(HWND dialog, int id, int row);
void ClickButton(HWND dialog, int id);
void PressKey(QWidget* widget, Qt::Key key);
// Presses the slider's thumb, drags it by dy pixels in a few steps and lets it go.
void DragSliderThumb(HWND dialog, int id, int dy);
// Replaces the text of an edit box by typing, as a user does.
void TypeText(HWND dialog, int id, const QString& text);

// Each test runs in its own process (the program's globals start fresh): the fixture installs
// the camera from a profile, opens it into g_pCamera, has an owner window in parent_, answers
// every message box with OK while recording it, and cleans up.
class DialogTest : public testsupport::ParentWindowTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Installs "CAM1:" from profile JSON and (unless the test leaves that to the program)
  // opens it into g_pCamera.
  void UseCamera(const std::string& profile_json, bool open = true);
  // Starts capturing the program's standard output; Output() ends it and returns it.
  void CaptureOutput();
  std::string Output();

  simcam::SimCam& cam() { return *cam_; }
  StillRecorder& recorder() { return *recorder_; }
  std::vector<platform::MessageBoxRecord> Boxes();

  testsupport::TempFolder folder_;  // for the files a test writes

 private:
  std::shared_ptr<simcam::SimCam> cam_;
  std::shared_ptr<StillRecorder> recorder_;
  std::mutex boxes_mutex_;
  std::vector<platform::MessageBoxRecord> boxes_;
  bool capturing_ = false;
};

}  // namespace dialogs_test
