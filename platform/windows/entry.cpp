// The process entry: the platform's settings and a display checked, the window system (Qt),
// the system font, the imaging library, the command line in UTF-16, then WinMain.

#include "platform/entry.h"

#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/environment.h"
#include "platform/imaging.h"
#include "platform/imaging/fonts.h"
#include "platform/kernel/trace.h"
#include "platform/windows/entry_checks.h"
#include "platform/windows/window_impl.h"

namespace platform {
namespace {

// The program's instance handle: any non-null value (resources are the program's own).
HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));

std::u16string CommandLine(int argc, char** argv) {
  QString line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += QLatin1Char(' ');
    line += QString::fromLocal8Bit(argv[i]);
  }
  return ToU16(line);
}

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayNamed(std::string* error) {
  if (Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return true;
  if (error != nullptr) {
    *error =
        "ocularo: no display: DISPLAY and WAYLAND_DISPLAY are unset (to run without one: "
        "xvfb-run -a ocularo, or QT_QPA_PLATFORM=offscreen ocularo)";
  }
  return false;
}

int RunEntry(int argc, char** argv) {
  SetTraceThreadName("ui");  // the thread of the window system and of WinMain
  std::string refusal;
  if (!CheckPlatformSettings(&refusal) || (!QCoreApplication::instance() && !DisplayNamed(&refusal))) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return kRefusedExitCode;
  }

  int qt_argc = argc;
  std::unique_ptr<QApplication> app;
  if (!QCoreApplication::instance()) {
    app = std::make_unique<QApplication>(qt_argc, argv);  // takes out Qt's own options
  }
  // The same look on every display: one style, the device's system font.
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
  QApplication::setFont(SystemFont());

  RegisterImagingLibrary();

  std::u16string command_line = CommandLine(app ? qt_argc : argc, argv);
  const int exit_code = WinMain(kInstance, nullptr, command_line.data(), SW_SHOW);

  DestroyAllWindows();
  return exit_code;
}

}  // namespace platform
