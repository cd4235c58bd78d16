#pragma once
// Runs the program's WinMain in the test process against a simulated camera, with message
// boxes answered and recorded, and a script that acts inside the message loop as a user
// would.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/simcam/profile.h"
#include "drivers/simcam/simcam.h"
#include "platform/types.h"
#include "platform/windows/testhooks.h"

namespace apptest {

// A Motion-JPEG frame size of format 1.
simcam::FormatDef Mjpeg(uint16_t frame_index, uint32_t width, uint32_t height,
                        std::vector<uint32_t> intervals);
// A profile with these formats and otherwise the default webcam's stills and features.
simcam::Profile ProfileWith(std::vector<simcam::FormatDef> formats);

// Makes the camera and registers it as "CAM1:".
std::shared_ptr<simcam::SimCam> InstallCamera(const simcam::Profile& profile);

// One CAMREQ_START_STREAM the camera received.
struct StartSeen {
  uint32_t format_index;
  uint32_t frame_index;
  uint32_t interval;
};
std::vector<StartSeen> StartRequests(const simcam::SimCam& cam);

struct AppResult {
  int exit_code = -1;
  std::vector<platform::MessageBoxRecord> boxes;
  bool script_ran = false;
};

// Runs WinMain with the command line, as the process entry does (imaging library
// registered, windows destroyed afterwards). Every message box is recorded and answered
// with OK.
//
// The steps run on the user-interface thread inside the program's message loop, once the
// main window exists, one per turn of the loop, so that what a step posts is dispatched
// before the next one runs. A step returns true when it is done, false to run again on a
// later turn (waiting for something); one that is not done within 20 seconds fails the test
// and ends the run. After the last step WM_CLOSE is posted to the window unless close_after
// is false.
using Step = std::function<bool(HWND)>;
AppResult RunSteps(const std::u16string& command_line, std::vector<Step> steps, bool close_after = true);
// One step that is done at once.
AppResult RunApp(const std::u16string& command_line, const std::function<void(HWND)>& script = nullptr,
                 bool close_after = true);

// Runs fn on the top-level window with this title as soon as it is shown (inside whatever
// loop runs then, such as a modal dialog's), looking for up to 20 seconds.
void WhenShown(const std::u16string& title, const std::function<void(HWND)>& fn);

// Pumps the window system's events until pred holds, for at most timeout_ms. Returns pred().
bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 10000);

// Waits until the camera has received count start requests in all and the last one is done.
bool WaitForStarts(const simcam::SimCam& cam, size_t count);
// Waits until the camera has lent n more frame buffers than it had at the call.
bool WaitForFrames(const simcam::SimCam& cam, uint64_t n);

// The main window's picture area, (5, 25) on, as BGR bytes; empty when it is smaller.
std::vector<uint8_t> ShownPicture(int width, int height);

// ASCII to UTF-16.
std::u16string U16(const std::string& text);

// The text of a menu item by position.
std::u16string MenuText(HMENU menu, int position);
bool IsChecked(HMENU menu, int position);

// The main window's menu, from its command bar.
HMENU MainMenu(HWND window);
// The "&Camera" popup of the main menu.
HMENU CameraMenu(HWND window);

// Opens the "&Camera" popup as a user would (its Qt menu shows, so the window gets
// WM_INITMENUPOPUP), then closes it again. False when the popup could not be found.
bool OpenCameraMenu(HWND window);

}  // namespace apptest
