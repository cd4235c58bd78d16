// The process entry: the window system (Qt), the system font, the imaging library, the
// command line in UTF-16, then WinMain.

#include "platform/entry.h"

#include <QApplication>
#include <QStyleFactory>
#include <memory>
#include <string>

#include "platform/imaging.h"
#include "platform/imaging/fonts.h"
#include "platform/kernel/trace.h"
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

}  // namespace

int RunEntry(int argc, char** argv) {
  SetTraceThreadName("ui");  // the thread of the window system and of WinMain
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
