// The program that test_windows_x11 looks at on a real X server: a window, a modeless dialog it
// owns and a message box over both, made through the platform's API on whatever display and
// window manager the test started. It prints, one line each, every frame's X window as it is
// shown ("owner 0x...", "dialog 0x...", "box 0x...") and every change of its iconified state
// ("dialog iconified", "dialog restored"); it ends when its standard input closes.
//
// With --present, a window whose surface another thread paints while the user-interface thread
// waits in a driver request: it prints where the surface keeps its pixels ("surface in its
// window's store" or "surface of its own"), then, for each colour it paints the whole surface
// in, "shows RRGGBB at X,Y" (a point of the screen inside the window) and waits for a line on its
// standard input before the next; once the request is answered, "request answered".
//
// With --flush, a window whose surface its user-interface thread paints in one colour after
// another, one for each line on its standard input, printing "presented RRGGBB at X,Y" once
// that thread has shown it (whether or not the X server is running to take it); it ends when its
// standard input closes.

#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/driver.h"
#include "platform/gdi.h"
#include "platform/imaging/surface.h"
#include "platform/kernel.h"
#include "platform/windows.h"
#include "platform/windows/frame_window.h"
#include "platform/windows/testhooks.h"
#include "platform/windows/window_impl.h"

namespace {

const DLGITEMTEMPLATE_OCU kDialogItems[] = {
    {WC_BUTTONW, u"Close", IDOK, 60, 40, 60, 20, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP, 0},
};
const DLGTEMPLATE_OCU kDialog{WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_SETFONT,
                              0,
                              u"Probe dialog",
                              8,
                              u"MS Sans Serif",
                              20,
                              25,
                              180,
                              80,
                              1,
                              kDialogItems};

BOOL CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

void Tell(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Tells the test about the frames it watches.
class Reporter : public QObject {
 public:
  void Watch(QWidget* frame, const std::string& name) {
    names_[frame] = name;
    frame->installEventFilter(this);
    if (frame->isVisible()) Tell(name + " 0x" + Hex(frame->winId()));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto it = names_.find(watched);
    if (it == names_.end()) return false;
    auto* frame = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Show) Tell(it->second + " 0x" + Hex(frame->winId()));
    if (event->type() == QEvent::WindowStateChange) {
      const bool iconified = frame->isMinimized();
      if (iconified != iconified_[watched]) Tell(it->second + (iconified ? " iconified" : " restored"));
      iconified_[watched] = iconified;
    }
    return false;
  }

 private:
  static std::string Hex(WId id) {
    char text[32];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(id));
    return text;
  }

  std::map<QObject*, std::string> names_;
  std::map<QObject*, bool> iconified_;
};

// The box, found among the top-level widgets once it is made.
void WatchTheBox(Reporter* reporter) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QStringLiteral("messageBox")) {
      reporter->Watch(w, "box");
      return;
    }
  }
  QTimer::singleShot(10, [reporter] { WatchTheBox(reporter); });
}

// Paints the surface in one colour after another from the thread it is asked on (the request
// thread of the user-interface thread, which waits meanwhile), each once the test has seen the
// one before on the screen.
class PaintingDriver : public platform::StreamDriver {
 public:
  PaintingDriver(HDC dc, QPoint on_screen) : dc_(dc), on_screen_(on_screen) {}
  DWORD Open() override { return 0; }
  void Close() override {}
  DWORD IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned) override {
    int width = 0;
    int height = 0;
    platform::SurfaceSize(dc_, &width, &height);
    for (const uint32_t rgb : {0xFF0000u, 0x00FF00u, 0x0000FFu}) {
      std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
      for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = static_cast<uint8_t>(rgb);
        bgr[i + 1] = static_cast<uint8_t>(rgb >> 8);
        bgr[i + 2] = static_cast<uint8_t>(rgb >> 16);
      }
      platform::DrawBgr(dc_, bgr.data(), width, height, width * 3, RECT{0, 0, width, height});
      char line[64];
      std::snprintf(line, sizeof line, "shows %06X at %d,%d", rgb, on_screen_.x(), on_screen_.y());
      Tell(line);
      if (std::fgets(line, sizeof line, stdin) == nullptr) return ERROR_GEN_FAILURE;
    }
    *returned = 0;
    return 0;
  }

 private:
  HDC dc_;
  QPoint on_screen_;
};

// The probe's window, the surface in its store as the first line says, and a point of the
// screen inside it; nullptr when it cannot be made.
HWND ShowProbePicture(QPoint* on_screen) {
  HWND window = CreateWindowExW(0, u"OcularoProbe", u"Probe picture", WS_VISIBLE, 40, 40, 320, 240, nullptr,
                                nullptr, nullptr, nullptr);
  if (!window) return nullptr;
  platform::PumpEvents(200);
  platform::FrameWindow* frame = platform::LookupFrame(window);
  auto* client = static_cast<platform::ClientWidget*>(frame->client());
  Tell(client->surface_in_store() ? "surface in its window's store" : "surface of its own");
  *on_screen = client->mapToGlobal(QPoint(client->width() / 2, 20));
  return window;
}

int Present() {
  QPoint on_screen;
  HWND window = ShowProbePicture(&on_screen);
  if (!window) return 1;
  platform::RegisterDevice(u"PIC1:", std::make_shared<PaintingDriver>(GetDC(window), on_screen));
  HANDLE device = CreateFileW(u"PIC1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD returned = 0;
  const BOOL answered = DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, &returned, nullptr);
  CloseHandle(device);
  Tell(answered ? "request answered" : "request failed");
  platform::DestroyAllWindows();
  return answered ? 0 : 1;
}

int PaintOnTheUserInterfaceThread() {
  QPoint on_screen;
  HWND window = ShowProbePicture(&on_screen);
  if (!window) return 1;
  const uint32_t colours[] = {0xFF0000u, 0x00FF00u, 0x0000FFu};
  size_t next = 0;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[64];
    if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
      input.setEnabled(false);
      PostQuitMessage(0);
      return;
    }
    const uint32_t rgb = colours[next++ % std::size(colours)];
    HDC dc = GetDC(window);
    int width = 0;
    int height = 0;
    platform::SurfaceSize(dc, &width, &height);
    const uint8_t pixel[3] = {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8),
                              static_cast<uint8_t>(rgb >> 16)};
    platform::DrawBgr(dc, pixel, 1, 1, 3, RECT{0, 0, width, height});
    // After the repaint the drawing queued.
    QMetaObject::invokeMethod(
        qApp,
        [rgb, on_screen] {
          char line[64];
          std::snprintf(line, sizeof line, "presented %06X at %d,%d", rgb, on_screen.x(), on_screen.y());
          Tell(line);
        },
        Qt::QueuedConnection);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  platform::DestroyAllWindows();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Reporter reporter;
  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = u"OcularoProbe";
  RegisterClassW(&wc);
  if (argc > 1 && std::strcmp(argv[1], "--present") == 0) return Present();
  if (argc > 1 && std::strcmp(argv[1], "--flush") == 0) return PaintOnTheUserInterfaceThread();
  HWND owner = CreateWindowExW(0, u"OcularoProbe", u"Probe owner", WS_VISIBLE, 40, 40, 400, 300, nullptr,
                               nullptr, nullptr, nullptr);
  if (!owner) return 1;
  reporter.Watch(platform::WidgetOf(owner), "owner");
  HWND dialog = CreateDialogIndirectParamW(nullptr, &kDialog, owner, DialogProc, 0);
  if (!dialog) return 1;
  reporter.Watch(platform::WidgetOf(dialog), "dialog");

  // Standard input closed: the end.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&input] {
    char buffer[64];
    if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
      input.setEnabled(false);
      PostQuitMessage(0);
    }
  });
  QTimer::singleShot(0, [&reporter, owner] {
    WatchTheBox(&reporter);
    MessageBoxW(owner, u"Probe box", u"Probe box", MB_OK);
  });

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    if (!IsDialogMessageW(dialog, &msg)) DispatchMessageW(&msg);
  }
  platform::DestroyAllWindows();
  return 0;
}
