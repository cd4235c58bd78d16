// The main window: command routing, the menu resource as the window shows it, About, the
// commands that open the dialogs, an iconified Camera Settings dialog brought back by its
// command, and a close asked for during a still.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "camera/camera.h"
#include "platform/driver.h"
#include "platform/gdi.h"
#include "platform/windows.h"
#include "platform/windows/frame_window.h"
#include "platform/windows/testhooks.h"
#include "platform/windows/window_impl.h"
#include "resources/resource.h"
#include "tests/app/app_harness.h"
#include "tests/support/temp_folder.h"

namespace {

using apptest::InstallCamera;
using apptest::Mjpeg;
using apptest::ProfileWith;
using apptest::RunApp;
using apptest::StartRequests;
using apptest::WaitForStarts;

// Checks how the main window routes its commands, what menu and window class it has, and how its
// dialogs open and close. Most commands are sent straight to the window, so changes to the
// program's globals show at once; About and Exit are triggered on their Qt actions instead and
// travel through the message loop. The stream restarts later than the command returns, so tests
// wait for the camera's start count before they compare requests. What happens after the script,
// such as a message box or the camera closing, is checked once RunApp has returned.
LRESULT Command(HWND hwnd, WORD id) { return SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

TEST(Routing, CommandsNotInTheTableReturnZeroAndDoNothing) {
  // The first size has five intervals, so the default rate index 3 is valid and the stream runs
  // normally while the unknown commands arrive.
  auto cam = InstallCamera(ProfileWith({Mjpeg(1, 160, 120, {333333, 666666, 1000000, 2000000, 5000000}),
                                        Mjpeg(2, 320, 240, {333333, 666666})}));
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    ASSERT_TRUE(WaitForStarts(*cam, 1));
    // Marks where the camera's log stood, so that the requests made after this point can be
    // examined on their own.
    const size_t requests = cam->Requests().size();
    // 199 and 215 lie just outside the size commands 200 to 214, and 399 and 410 just outside the
    // rate commands 400 to 409, so a range check that is off by one at either end is caught.
    for (WORD id : {215, 410, 199, 399, 0, 1, 2, 40000, 40006, 40021, 40025}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(Command(hwnd, id), 0);
      EXPECT_EQ(g_wFrameIndex, 1);
      EXPECT_EQ(g_wRateIndex, 3);
      EXPECT_TRUE(g_fDraw);
      EXPECT_FALSE(g_fMotion);
      EXPECT_EQ(g_hwndSettings, nullptr);
    }
    // A restart would not show at once, so the loop runs for a moment before the counters are
    // read.
    platform::PumpEvents(100);
    EXPECT_EQ(cam->counters().start_requests, 1u);
    EXPECT_EQ(cam->counters().stop_requests, 0u);
    EXPECT_TRUE(cam->streaming());
    // The stream goes on: only frame requests since.
    std::vector<simcam::RequestRecord> since = cam->Requests();
    // The log must hold nothing but frame requests from here on; a format, start or stop request
    // would mean that one of the commands had an effect.
    for (size_t i = requests; i < since.size(); ++i) EXPECT_EQ(since[i].code, CAMREQ_NEXT_FRAME);
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.boxes.empty());
}

TEST(Routing, EveryRateItemRestartsTheStreamAtItsInterval) {
  const std::vector<uint32_t> intervals = {100000, 111111, 125000, 142857, 166666,
                                           200000, 250000, 333333, 400000, 500000};
  auto cam = InstallCamera(ProfileWith({Mjpeg(1, 64, 48, intervals)}));
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    ASSERT_TRUE(WaitForStarts(*cam, 1));
    EXPECT_EQ(StartRequests(*cam)[0].interval, intervals[3]);
    // Each interval in the list is different, so the value the camera receives proves which index
    // was used.
    for (WORD i = 0; i < 10; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Command(hwnd, static_cast<WORD>(IDM_RATE_FIRST + i)), 0);
      EXPECT_EQ(g_wRateIndex, i);
      EXPECT_EQ(g_wFrameIndex, 1);
      // The start-up stream is the first start, so the command for i = 0 leads to the second and
      // the one for i = 9 to the eleventh.
      ASSERT_TRUE(WaitForStarts(*cam, i + 2u));
      std::vector<apptest::StartSeen> starts = StartRequests(*cam);
      EXPECT_EQ(starts.back().frame_index, 1u);
      EXPECT_EQ(starts.back().interval, intervals[i]);
      // The running stream was stopped before the new one started.
      EXPECT_EQ(cam->counters().stop_requests, i + 1u);
    }
  });
  EXPECT_EQ(run.exit_code, 0);
}

// Fifteen formats give each size command, 200 to 214, a real record. The first command picks the
// size that is already running and must restart the stream all the same.
TEST(Routing, EverySizeItemRestartsTheStreamAtItsSize) {
  const std::vector<uint32_t> rates = {166666, 200000, 250000, 333333, 400000};
  std::vector<simcam::FormatDef> formats;
  for (uint16_t i = 0; i < 15; ++i) {
    // Sizes get 1 to 5 intervals in a repeating pattern, so the kept rate index 3 is valid for i =
    // 3, 4, 8, 9, 13 and 14 and past the end for the rest.
    std::vector<uint32_t> some(rates.begin(), rates.begin() + (i % 5) + 1);
    formats.push_back(Mjpeg(static_cast<uint16_t>(i + 1), 32 + 16u * i, 24 + 12u * i, some));
  }
  auto cam = InstallCamera(ProfileWith(formats));
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    ASSERT_TRUE(WaitForStarts(*cam, 1));
    ASSERT_EQ(g_nVideoFormats, 15u);
    for (WORD i = 0; i < 15; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Command(hwnd, static_cast<WORD>(IDM_SIZE_FIRST + i)), 0);
      EXPECT_EQ(g_wFrameIndex, i + 1);
      EXPECT_EQ(g_wRateIndex, 3) << "choosing a size keeps the rate index";
      ASSERT_TRUE(WaitForStarts(*cam, i + 2u));
      apptest::StartSeen last = StartRequests(*cam).back();
      EXPECT_EQ(last.format_index, 1u);
      EXPECT_EQ(last.frame_index, i + 1u);
      // Rate index 3 exists only on sizes with four intervals or more.
      const size_t count = formats[i].intervals.size();
      // For i = 3 the size has four intervals and the request carries 333333; for i = 0 it has
      // one, so the request carries no interval.
      EXPECT_EQ(last.interval, count > 3 ? formats[i].intervals[3] : STREAM_INTERVAL_NONE);
    }
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST(MainWindow, MenuBarHasTheCameraMenuTheSubmenusAreFoundIn) {
  InstallCamera(ProfileWith({Mjpeg(1, 160, 120, {333333})}));
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    HMENU bar = apptest::MainMenu(hwnd);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(GetMenuItemCount(bar), 3);
    EXPECT_EQ(apptest::MenuText(bar, 0), u"&File");
    EXPECT_EQ(apptest::MenuText(bar, 1), u"&Camera");
    EXPECT_EQ(apptest::MenuText(bar, 2), u"&Help");
    HMENU camera = GetSubMenu(bar, 1);
    ASSERT_NE(camera, nullptr);
    // Positions are checked as well as ids, because the size and rate submenus have no command id
    // to be found by and are reached at 3 and 4.
    ASSERT_EQ(GetMenuItemCount(camera), 11);
    EXPECT_EQ(apptest::MenuText(camera, 3), u"Image &Size");
    EXPECT_EQ(apptest::MenuText(camera, 4), u"Image &Rate");
    EXPECT_NE(GetSubMenu(camera, 3), nullptr);
    EXPECT_NE(GetSubMenu(camera, 4), nullptr);
    EXPECT_NE(GetMenuState(camera, 2, MF_BYPOSITION) & MF_SEPARATOR, 0u);
    EXPECT_NE(GetMenuState(camera, 5, MF_BYPOSITION) & MF_SEPARATOR, 0u);
    EXPECT_NE(GetMenuState(camera, 7, MF_BYPOSITION) & MF_SEPARATOR, 0u);
    const UINT ids[] = {IDM_START_STREAM, IDM_STOP_STREAM,  IDM_GET_STILL,
                        IDM_SETTINGS,     IDM_STOP_DRAWING, IDM_DETECT_MOTION};
    // The gaps are the separators at 2, 5 and 7 and the two submenus at 3 and 4.
    const int positions[] = {0, 1, 6, 8, 9, 10};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(GetMenuItemID(camera, positions[k]), ids[k]);
    EXPECT_EQ(GetMenuItemID(GetSubMenu(bar, 0), 0), static_cast<UINT>(IDM_EXIT));
    EXPECT_EQ(GetMenuItemID(GetSubMenu(bar, 2), 0), static_cast<UINT>(IDM_ABOUT));
  });
  EXPECT_EQ(run.exit_code, 0);
}

// The main window as start-up registers and creates it: class "Ocularo2" with both redraw
// styles, the window procedure, the arrow and the white stock brush, no icon or extra bytes; a top-level
// window of style WS_VISIBLE alone with that title.
TEST(MainWindow, IsOfClassOcularo2WithTheArrowAndTheWhiteBrush) {
  InstallCamera(ProfileWith({Mjpeg(1, 160, 120, {333333})}));
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    platform::FrameWindow* window = platform::LookupFrame(hwnd);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->class_name(), u"Ocularo2");  // the registered class's name
    const WNDCLASSW& wc = window->window_class();
    EXPECT_EQ(wc.style, CS_HREDRAW | CS_VREDRAW);
    EXPECT_EQ(wc.lpfnWndProc, &MainWndProc);
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 0);
    EXPECT_EQ(wc.hInstance, g_hInst);
    EXPECT_EQ(wc.hIcon, nullptr);
    // Comparing handles works because the system arrow and the stock brush are shared objects:
    // asking again returns the same handle.
    EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(wc.hbrBackground, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    // Compared for equality, not tested for a bit, so any further style on the window fails.
    EXPECT_EQ(window->style(), WS_VISIBLE);
    EXPECT_EQ(window->ex_style(), 0u);
    EXPECT_FALSE(window->is_child());
    EXPECT_EQ(window->owner(), nullptr);
    EXPECT_EQ(window->instance(), g_hInst);
    WCHAR title[32] = {};
    GetWindowTextW(hwnd, title, 32);
    EXPECT_EQ(std::u16string(title), u"Ocularo2");
  });
  EXPECT_EQ(run.exit_code, 0);
}

// Finds the action with this text in the menu bar's menu with that title.
QAction* MenuAction(HWND hwnd, const QString& menu_title, const QString& item) {
  // Searches the whole widget tree below the window. The result is null when the bar, the menu or
  // the item is missing, so callers test it before triggering.
  QMenuBar* bar = platform::WidgetOf(hwnd)->findChild<QMenuBar*>();
  if (!bar) return nullptr;
  for (QAction* top : bar->actions()) {
    // Titles are compared with their "&" included, as the menu resource spells them.
    if (!top->menu() || top->text() != menu_title) continue;
    for (QAction* action : top->menu()->actions()) {
      if (action->text() == item) return action;
    }
  }
  return nullptr;
}

TEST(MainWindow, AboutFromTheHelpMenuShowsVersionAndCaption) {
  InstallCamera(ProfileWith({Mjpeg(1, 160, 120, {333333})}));
  // Kept outside the script because the box appears after the script has returned. By the time of
  // the comparison the window is gone, so only the handle's value is used.
  HWND main = nullptr;
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    main = hwnd;
    QAction* about = MenuAction(hwnd, QStringLiteral("&Help"), QStringLiteral("&About"));
    ASSERT_NE(about, nullptr);
    about->trigger();  // the command reaches the window through the program's loop
  });
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].text, u"Ocularo 0.3");
  EXPECT_EQ(run.boxes[0].caption, u"About Ocularo");
  EXPECT_EQ(run.boxes[0].owner, main);
  EXPECT_EQ(run.boxes[0].type, MB_OK);
}

TEST(MainWindow, ExitFromTheFileMenuEndsTheProgram) {
  auto cam = InstallCamera(ProfileWith({Mjpeg(1, 160, 120, {333333})}));
  // No WM_CLOSE is posted after this script, so only the Exit command can end the run.
  apptest::AppResult run = RunApp(
      u"",
      [&](HWND hwnd) {
        ASSERT_TRUE(WaitForStarts(*cam, 1));
        QAction* exit = MenuAction(hwnd, QStringLiteral("&File"), QStringLiteral("E&xit"));
        ASSERT_NE(exit, nullptr);
        exit->trigger();
      },
      /*close_after=*/false);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(cam->counters().closes, 1u);
}

TEST(MainWindow, CameraSettingsOpensOneModelessDialogThatTheLoopFeeds) {
  InstallCamera(ProfileWith({Mjpeg(1, 160, 120, {333333})}));
  HWND dialog = nullptr;
  // Two steps are needed: the posted Esc is dispatched only after the first returns to the loop,
  // and the second is then repeated until the dialog has cleared its handle.
  apptest::AppResult run = apptest::RunSteps(
      u"", {[&](HWND hwnd) {
              EXPECT_EQ(Command(hwnd, IDM_SETTINGS), 0);
              dialog = g_hwndSettings;
              EXPECT_NE(dialog, nullptr);
              EXPECT_TRUE(IsWindow(dialog));
              WCHAR caption[64] = {};
              GetWindowTextW(dialog, caption, 64);
              EXPECT_EQ(std::u16string(caption), u"Camera Settings");
              for (int id : {IDC_FEATURE_LIST, IDOK, IDC_SLIDER, IDC_MAX_TEXT, IDC_CUR_TEXT, IDC_MIN_TEXT})
                EXPECT_NE(GetDlgItem(dialog, id), nullptr) << id;
              // Choosing it again while the dialog is open does nothing.
              EXPECT_EQ(Command(hwnd, IDM_SETTINGS), 0);
              // The same handle shows that the second command did not replace the dialog with a
              // new one.
              EXPECT_EQ(g_hwndSettings, dialog);
              // Esc on a control of the dialog: the program's loop hands it to the dialog.
              PostMessageW(GetDlgItem(dialog, IDC_FEATURE_LIST), WM_KEYDOWN, VK_ESCAPE, 0);
              return true;
            },
            [&](HWND) { return g_hwndSettings == nullptr; }});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(dialog, nullptr);
  EXPECT_EQ(g_hwndSettings, nullptr);
}

TEST(MainWindow, GetStillImageRunsTheStillDialog) {
  InstallCamera(ProfileWith({Mjpeg(1, 160, 120, {333333})}));
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    bool controls = false;
    bool seen = false;
    // Inside the dialog's own loop: look at it, then cancel it.
    apptest::WhenShown(u"Capture Still Image", [&](HWND dialog) {
      seen = true;
      controls =
          GetDlgItem(dialog, IDC_FILE_NAME) != nullptr && GetDlgItem(dialog, IDC_FORMAT_LIST) != nullptr;
      // Ends the dialog's loop, which lets the command below return.
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    });
    EXPECT_EQ(Command(hwnd, IDM_GET_STILL), 0);
    // Checked after the command, since a dialog that never showed would leave both flags false
    // without any failure inside the callback.
    EXPECT_TRUE(seen);
    EXPECT_TRUE(controls);
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.boxes.empty()) << "a cancelled still capture reports nothing";
}

// ---- Camera Settings iconified ----------------------------------------------------------

// Chooses a command of the "&Camera" menu as a user would: the menu opens, the item is chosen.
bool ChooseCameraCommand(HWND hwnd, WORD id) {
  QMenuBar* bar = platform::WidgetOf(hwnd)->findChild<QMenuBar*>();
  if (!bar) return false;
  for (QAction* top : bar->actions()) {
    QMenu* menu = top->menu();
    if (!menu || top->text() != QStringLiteral("&Camera")) continue;
    menu->popup(bar->mapToGlobal(QPoint(0, bar->height())));
    platform::PumpEvents(5);
    for (QAction* item : menu->actions()) {
      if (item->data().toUInt() == id) {
        item->trigger();
        menu->hide();
        return true;
      }
    }
    menu->hide();
  }
  return false;
}

// A window manager that offers iconify to any dialog (as openbox does) may leave Camera Settings
// iconified; choosing "Camera Settings..." then brings the same dialog back.
TEST(MainWindow, AnIconifiedCameraSettingsDialogComesBackWithItsMenuCommand) {
  InstallCamera(ProfileWith({Mjpeg(1, 160, 120, {333333})}));
  HWND dialog = nullptr;
  apptest::AppResult run = apptest::RunSteps(
      u"", {[&](HWND hwnd) {
              EXPECT_EQ(Command(hwnd, IDM_SETTINGS), 0);
              dialog = g_hwndSettings;
              EXPECT_NE(dialog, nullptr);
              // Iconified while the main window is the active one.
              platform::WidgetOf(hwnd)->activateWindow();
              platform::PumpEvents(10);
              platform::WidgetOf(dialog)->showMinimized();
              return true;
            },
            [&](HWND hwnd) {
              platform::PumpEvents(10);
              EXPECT_TRUE(platform::WidgetOf(dialog)->isMinimized()) << "it stays so meanwhile";
              EXPECT_TRUE(ChooseCameraCommand(hwnd, IDM_SETTINGS));
              return true;
            },
            [&](HWND) {
              // The command found the dialog open: it is the same one, on screen again.
              EXPECT_EQ(g_hwndSettings, dialog);
              return !platform::WidgetOf(dialog)->isMinimized() && platform::WidgetOf(dialog)->isVisible();
            }});
  EXPECT_EQ(run.exit_code, 0);
}

// ---- Closing the window during a still ------------------------------------------------------

using ShownCount = std::shared_ptr<const std::atomic<int>>;

// "CAM1:" as the simulated camera, except that its first still request first does what the user
// does meanwhile (on the request thread, while the user-interface thread waits for the still),
// then goes on once the waiting thread has shown two more of the stream's frames (it presented,
// with the user's events still waiting for it).
class UserDuringStill : public platform::StreamDriver {
 public:
  explicit UserDuringStill(std::shared_ptr<simcam::SimCam> cam) : cam_(std::move(cam)) {}
  // On the user-interface thread, before the still.
  void Arm(std::function<void()> act, ShownCount shown) {
    act_ = std::move(act);
    shown_ = std::move(shown);
  }
  bool acted() const { return acted_; }

  DWORD Open() override { return cam_->Open(); }
  void Close() override { cam_->Close(); }
  DWORD IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                  DWORD* returned) override {
    if (code == CAMREQ_STILL_IMAGE && act_ && !acted_.exchange(true)) {
      act_();
      const int target = *shown_ + 2;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (*shown_ < target && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return cam_->IoControl(code, in, in_size, out, out_size, returned);
  }

 private:
  std::shared_ptr<simcam::SimCam> cam_;
  std::function<void()> act_;
  ShownCount shown_;
  std::atomic<bool> acted_{false};
};

// What a window system delivers, made on the user-interface thread, posted from another.
using Delivery = std::vector<std::pair<QObject*, QEvent*>>;

Delivery ClickOn(QWidget* target) {
  const QPointF at = QPointF(target->rect().center());
  const QPointF global = QPointF(target->mapToGlobal(at.toPoint()));
  return {{target, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                                   Qt::NoModifier)},
          {target, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                                   Qt::NoModifier)}};
}

struct CloseCase {
  const char* name;
  std::function<Delivery(HWND main)> close;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseDuringStill : public ::testing::TestWithParam<CloseCase> {};

// Closing the window while the user-interface thread waits for a still closes it once the still
// is written: the close is not refused by the window the outcome's message box disables, and no
// box shows for a window that is gone.
TEST_P(CloseDuringStill, ClosesTheWindowAfterTheStill) {
  const CloseCase& c = GetParam();
  {
    testsupport::TempFolder folder;
    const std::string file = folder.Path("during.jpg");
    auto cam = InstallCamera(ProfileWith({Mjpeg(1, 160, 120, {333333})}));
    auto gate = std::make_shared<UserDuringStill>(cam);
    platform::RegisterDevice(u"CAM1:", gate);
    bool box_shown = false;
    apptest::AppResult run =
        apptest::RunSteps(u"",
                          {[&](HWND hwnd) {
                             EXPECT_TRUE(apptest::WaitForFrames(*cam, 2));
                             const Delivery delivery = c.close(hwnd);
                             gate->Arm(
                                 [delivery] {
                                   for (const auto& [target, event] : delivery)
                                     QCoreApplication::postEvent(target, event);
                                 },
                                 platform::ShownSurfaceChanges(hwnd));
                             // The boxes are real ones here; one that shows is answered.
                             platform::SetMessageBoxHook(nullptr);
                             QTimer answerer;
                             QObject::connect(&answerer, &QTimer::timeout, &answerer, [&] {
                               for (QWidget* w : QApplication::topLevelWidgets()) {
                                 if (w->objectName() != QStringLiteral("messageBox") || !w->isVisible())
                                   continue;
                                 box_shown = true;
                                 w->findChild<QPushButton*>()->click();
                               }
                             });
                             answerer.start(5);
                             apptest::WhenShown(u"Capture Still Image", [&](HWND still) {
                               SetDlgItemTextW(still, IDC_FILE_NAME, apptest::U16(file).c_str());
                               SendMessageW(still, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
                             });
                             EXPECT_EQ(Command(hwnd, IDM_GET_STILL), 0);
                             EXPECT_FALSE(IsWindow(hwnd)) << "closed as soon as the still was written";
                             return true;
                           },
                           [&](HWND hwnd) {
                             ADD_FAILURE() << "the window stayed open after the still";
                             PostMessageW(hwnd, WM_CLOSE, 0, 0);
                             return true;
                           }},
                          /*close_after=*/false);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(gate->acted());
    EXPECT_FALSE(box_shown) << "a box for a window that is gone";
    EXPECT_TRUE(testsupport::FileExists(file));
    EXPECT_FALSE(cam->streaming());
  }
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, CloseDuringStill,
    ::testing::Values(CloseCase{"WindowManagerCloseBox",
                                [](HWND main) {
                                  return Delivery{{platform::WidgetOf(main), new QCloseEvent}};
                                }},
                      CloseCase{"CommandBarCloseBox",
                                [](HWND main) {
                                  return ClickOn(platform::WidgetOf(main)->findChild<QToolButton*>(
                                      QStringLiteral("closeBox")));
                                }}),
    [](const ::testing::TestParamInfo<CloseCase>& param) { return param.param.name; });

}  // namespace
