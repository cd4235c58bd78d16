// The program that test_windows_x11 looks at on a real X server: a window, a modeless dialog it
// owns and a message box over both, made through the platform's API on whatever display and
// window manager the test started. It prints, one line each, every frame's X window as it is
// shown ("owner 0x...", "dialog 0x...", "box 0x...") and every change of its iconified state
// ("dialog iconified", "dialog restored"); it ends when its standard input closes.

#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <map>
#include <string>

#include "platform/gdi.h"
#include "platform/windows.h"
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
  static void Tell(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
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
