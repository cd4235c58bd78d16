/*
 * Drives WinMain from a test by posting turns to the user-interface queue, so that script steps
 * run inside the program's own message loop. RunSteps sets the message box hook, posts the first
 * turn and then blocks in WinMain; a turn finds the main window, runs one step and posts the next
 * turn, until WM_CLOSE ends the loop. The turns share one RunState, which the queued calls keep
 * alive. Tests install the camera before the run, since the program looks for it at start-up. The
 * waiting helpers pump events themselves, so a step can call them without stalling the window
 * system.
 */
#include "tests/app/app_harness.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/app.h"
#include "camera/camera.h"
#include "platform/driver.h"
#include "platform/imaging.h"
#include "platform/imaging/surface.h"
#include "platform/windows.h"
#include "platform/windows/window_impl.h"

namespace apptest {

// Intervals are in units of 100 ns, so 333333 is 1/30 s. Their order matters: an interval's
// position is its rate index in the program.
simcam::FormatDef Mjpeg(uint16_t frame_index, uint32_t width, uint32_t height,
                        std::vector<uint32_t> intervals) {
  simcam::FormatDef f;
  f.type = FRAME_FORMAT_MJPEG;
  f.format_index = 1;
  f.frame_index = frame_index;
  f.width = width;
  f.height = height;
  f.intervals = std::move(intervals);
  return f;
}

simcam::Profile ProfileWith(std::vector<simcam::FormatDef> formats) {
  simcam::Profile p = simcam::DefaultProfile();
  p.name = "app-test";
  p.formats = std::move(formats);
  return p;
}

// When creation fails, the test records a failure with the error text, nothing is registered and
// the result is null.
std::shared_ptr<simcam::SimCam> InstallCamera(const simcam::Profile& profile) {
  std::string error;
  std::shared_ptr<simcam::SimCam> cam = simcam::SimCam::Create(profile, &error);
  EXPECT_NE(cam, nullptr) << error;
  if (cam) platform::RegisterDevice(u"CAM1:", cam);
  return cam;
}

std::vector<StartSeen> StartRequests(const simcam::SimCam& cam) {
  std::vector<StartSeen> out;
  for (const simcam::RequestRecord& r : cam.Requests(CAMREQ_START_STREAM)) {
    StreamStartRequest req{};
    // Too short to hold the request: left out, so the result can have fewer entries than the
    // camera has records.
    if (r.input.size() < sizeof req) continue;
    std::memcpy(&req, r.input.data(), sizeof req);
    // The selector packs two numbers: 0x00030001 is format index 1 (low half) and frame index 3
    // (high half).
    out.push_back(StartSeen{req.dwSelector & 0xFFFFu, req.dwSelector >> 16, req.dwInterval});
  }
  return out;
}

namespace {

// A shown top-level window with this title.
HWND FindShown(const std::u16string& title) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    HWND hwnd = platform::HwndOfWidget(w);
    if (!hwnd || !IsWindow(hwnd)) continue;
    WCHAR text[128] = {};
    GetWindowTextW(hwnd, text, 128);
    if (title == text) return hwnd;
  }
  return nullptr;
}

using Clock = std::chrono::steady_clock;
constexpr auto kStepLimit = std::chrono::seconds(20);

// State of one run. next equal to steps.size() means the script is over; step_started restarts the
// time limit when the window is found and after each finished step.
struct RunState {
  std::vector<Step> steps;
  size_t next = 0;
  bool close_after = true;
  bool active = true;
  bool ran = false;
  HWND hwnd = nullptr;
  Clock::time_point step_started = Clock::now();
};

// Takes the next turn: finds the main window, then runs the current step.
void Turn(const std::shared_ptr<RunState>& state, bool wait) {
  if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  platform::PostToUi([state] {
    // A turn still queued when WinMain has returned must not run a step; the captured pointer
    // keeps the state alive for this check.
    if (!state->active) return;
    if (!state->hwnd) {
      state->hwnd = FindShown(u"Ocularo2");
      if (!state->hwnd) {
        if (Clock::now() - state->step_started < kStepLimit) Turn(state, true);
        return;
      }
      state->ran = true;
      state->step_started = Clock::now();
    }
    HWND hwnd = state->hwnd;
    if (!IsWindow(hwnd)) return;  // the program closed it
    if (state->next < state->steps.size()) {
      if (state->steps[state->next](hwnd)) {
        ++state->next;
        state->step_started = Clock::now();
      } else if (Clock::now() - state->step_started >= kStepLimit) {
        ADD_FAILURE() << "step " << state->next << " did not finish";
        // Skips the remaining steps and closes the window even when close_after is false, so that
        // the message loop can end and WinMain return.
        state->next = state->steps.size();
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        return;
      }
      // A failed assertion in a step ends the script.
      if (::testing::Test::HasFatalFailure()) state->next = state->steps.size();
      if (state->next < state->steps.size()) {
        Turn(state, false);
        return;
      }
    }
    if (state->close_after) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  });
}

}  // namespace

AppResult RunSteps(const std::u16string& command_line, std::vector<Step> steps, bool close_after) {
  AppResult result;
  // The hook writes into a local, so it must be removed before this function returns. It stays set
  // through DestroyAllWindows, so a box raised there is still recorded.
  platform::SetMessageBoxHook([&result](const platform::MessageBoxRecord& box) {
    result.boxes.push_back(box);
    return IDOK;
  });
  platform::RegisterImagingLibrary();

  auto state = std::make_shared<RunState>();
  state->steps = std::move(steps);
  state->close_after = close_after;
  Turn(state, false);

  std::u16string line = command_line;
  result.exit_code =
      WinMain(reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000)), nullptr, line.data(), SW_SHOW);
  state->active = false;
  result.script_ran = state->ran;
  platform::DestroyAllWindows();
  platform::SetMessageBoxHook(nullptr);
  return result;
}

AppResult RunApp(const std::u16string& command_line, const std::function<void(HWND)>& script,
                 bool close_after) {
  std::vector<Step> steps;
  if (script) {
    steps.push_back([script](HWND hwnd) {
      script(hwnd);
      return true;
    });
  }
  return RunSteps(command_line, std::move(steps), close_after);
}

namespace {

// Looks once per posted call instead of looping here, so that the message loop runs between looks
// and can show the window. The deadline is passed on unchanged, and fn runs at most once.
void LookFor(const std::u16string& title, const std::function<void(HWND)>& fn, Clock::time_point until) {
  platform::PostToUi([title, fn, until] {
    if (HWND hwnd = FindShown(title)) {
      fn(hwnd);
      return;
    }
    if (Clock::now() >= until) {
      ADD_FAILURE() << "no window shown with that title";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    LookFor(title, fn, until);
  });
}

}  // namespace

void WhenShown(const std::u16string& title, const std::function<void(HWND)>& fn) {
  LookFor(title, fn, Clock::now() + kStepLimit);
}

bool WaitFor(const std::function<bool()>& pred, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    platform::PumpEvents(5);
  }
  return true;
}

// count must be at least 1: with 0 the size test would pass on an empty list, and back() needs an
// entry.
bool WaitForStarts(const simcam::SimCam& cam, size_t count) {
  return WaitFor([&cam, count] {
    std::vector<simcam::RequestRecord> starts = cam.Requests(CAMREQ_START_STREAM);
    return starts.size() >= count && starts.back().done;
  });
}

bool WaitForFrames(const simcam::SimCam& cam, uint64_t n) {
  // Fixed once at the call: with 7 frames lent so far and n = 2, the wait is for 9.
  const uint64_t target = cam.counters().frames_lent + n;
  return WaitFor([&cam, target] { return cam.counters().frames_lent >= target; });
}

std::vector<uint8_t> ShownPicture(int width, int height) {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> all = platform::ReadSurface(g_hdcMain, &w, &h);
  std::vector<uint8_t> out;
  if (w < 5 + width || h < 25 + height) return out;
  for (int y = 25; y < 25 + height; ++y) {
    // Rows are packed at three bytes a pixel: on a surface 640 wide, row 25 of the picture starts
    // at byte (25 * 640 + 5) * 3 = 48015.
    const uint8_t* row = all.data() + (static_cast<size_t>(y) * w + 5) * 3;
    out.insert(out.end(), row, row + width * 3);
  }
  return out;
}

std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string MenuText(HMENU menu, int position) {
  WCHAR text[256] = {};
  GetMenuStringW(menu, static_cast<UINT>(position), text, 256, MF_BYPOSITION);
  return std::u16string(text);
}

bool IsChecked(HMENU menu, int position) {
  UINT state = GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION);
  // A missing item gives -1, whose bits are all set and would otherwise read as checked.
  return state != static_cast<UINT>(-1) && (state & MF_CHECKED) != 0;
}

namespace {

QMenuBar* MenuBarOf(HWND window) {
  QWidget* w = platform::WidgetOf(window);
  return w ? w->findChild<QMenuBar*>() : nullptr;
}

}  // namespace

HMENU MainMenu(HWND window) {
  QMenuBar* bar = MenuBarOf(window);
  if (!bar) return nullptr;
  HWND hwndBar = platform::HwndOfWidget(bar);
  return hwndBar ? CommandBar_GetMenu(hwndBar, 0) : nullptr;
}

HMENU CameraMenu(HWND window) { return GetSubMenu(MainMenu(window), 1); }

bool OpenCameraMenu(HWND window) {
  QMenuBar* bar = MenuBarOf(window);
  if (!bar) return false;
  QMenu* camera = nullptr;
  for (QAction* action : bar->actions()) {
    if (action->menu() && action->text() == QStringLiteral("&Camera")) camera = action->menu();
  }
  if (!camera) return false;
  // popup() returns at once, unlike exec(), so events are pumped until the menu is visible.
  camera->popup(bar->mapToGlobal(QPoint(0, bar->height())));
  bool shown = WaitFor([camera] { return camera->isVisible(); }, 5000);
  camera->hide();
  platform::PumpEvents(1);
  return shown;
}

}  // namespace apptest
