// The process entry: the platform's settings and a display checked, the window system (Qt),
// the system font, the imaging library, the command line in UTF-16, then WinMain.

#include "platform/entry.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QProxyStyle>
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

// A style's standard icon made when it is first shown, not when it is asked for.
class IconWhenShown : public QIconEngine {
 public:
  explicit IconWhenShown(QStyle::StandardPixmap which) : which_(which) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Icon().availableSizes(mode, state);
  }
  QIconEngine* clone() const override { return new IconWhenShown(*this); }

 private:
  // The icon of the style under every proxy of the application's (Fusion, under DeviceStyle).
  const QIcon& Icon() {
    if (icon_.isNull()) {
      const QStyle* style = QApplication::style();
      while (const auto* proxy = qobject_cast<const QProxyStyle*>(style)) style = proxy->baseStyle();
      icon_ = style->standardIcon(which_);
    }
    return icon_;
  }

  QStyle::StandardPixmap which_;
  QIcon icon_;
};

// The device's look on every display: Fusion, whose icons for a bar's extension button (shown
// when the bar's items do not fit) are made when first shown. Made at once, they are read from
// image files through every image plugin Qt has, the bulk of the first menu bar's making.
class DeviceStyle : public QProxyStyle {
 public:
  DeviceStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
      return QIcon(new IconWhenShown(which));
    return QProxyStyle::standardIcon(which, option, widget);
  }
};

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
  // The slow part of the first font lookup goes on while Qt starts (and is over before the
  // application goes).
  FontLookupAhead font_lookup;
  if (!QCoreApplication::instance()) {
    app = std::make_unique<QApplication>(qt_argc, argv);  // takes out Qt's own options
  }
  // The same look on every display: one style, the device's system font.
  QApplication::setStyle(new DeviceStyle);
  QApplication::setFont(SystemFont());

  RegisterImagingLibrary();

  std::u16string command_line = CommandLine(app ? qt_argc : argc, argv);
  const int exit_code = WinMain(kInstance, nullptr, command_line.data(), SW_SHOW);

  DestroyAllWindows();
  return exit_code;
}

}  // namespace platform
