// The process entry: the command line, the imaging library, and WinMain's result as the
// exit code. Which camera is registered is the process's main()'s business (drivers/).

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/com.h"
#include "platform/driver.h"
#include "platform/entry.h"
#include "platform/environment.h"
#include "platform/imaging.h"
#include "platform/imaging/decoders.h"
#include "platform/imaging/fonts.h"
#include "platform/kernel/trace.h"
#include "platform/windows.h"
#include "platform/windows/entry_checks.h"

namespace {

// What WinMain below observed during the latest run. RunEntryWith resets it before each call, and
// the defaults of instance, show and factory differ from what the tests expect, so a run that
// stopped short of WinMain cannot pass for one that reached it.
struct Seen {
  int calls = 0;
  HINSTANCE instance = nullptr;
  std::u16string command_line;
  int show = -1;
  bool camera = false;
  HRESULT factory = E_FAIL;
  std::string thread;  // its name in the trace
};
Seen g_seen;

}  // namespace

// Stands outside the unnamed namespaces because it needs external linkage for the entry to call
// it. It records what it sees and returns 16, a nonzero value the tests can recognise as its own
// result.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show) {
  EXPECT_EQ(previous, nullptr);
  ++g_seen.calls;
  g_seen.instance = instance;
  // Copied into a string, so the tests can read it after the entry has returned. The assignment
  // needs a non-null pointer even when there are no arguments.
  g_seen.command_line = command_line;
  g_seen.show = show;
  g_seen.thread = platform::TraceThreadName();
  // Looked up while the entry is running, so it shows what was registered by the time WinMain
  // started.
  g_seen.camera = platform::FindDevice(u"CAM1:") != nullptr;
  CoInitializeEx(nullptr, 0);
  IImagingFactory* factory = nullptr;
  g_seen.factory = CoCreateInstance(CLSID_ImagingFactory, nullptr, 1, IID_IImagingFactory,
                                    reinterpret_cast<void**>(&factory));
  // The factory is released before COM is shut down; the tests need just the HRESULT. After a
  // failed creation the pointer is still null.
  if (factory) factory->Release();
  CoUninitialize();
  return 16;
}

namespace {

// Takes the strings by value because argv needs writable characters that outlive the call. The
// terminating null is not counted: three arguments give argc 3 and four entries in argv.
int RunEntryWith(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_seen = Seen{};
  return platform::RunEntry(static_cast<int>(args.size()), argv.data());
}

TEST(EntryTest, RunsWinMainWithTheArgumentsJoinedAndReturnsItsResult) {
  EXPECT_EQ(RunEntryWith({"ocularo", "3", "more"}), 16);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_NE(g_seen.instance, nullptr);
  // The program name is dropped and the rest is joined by one space.
  EXPECT_EQ(g_seen.command_line, u"3 more");
  EXPECT_EQ(g_seen.show, SW_SHOW);
  EXPECT_EQ(g_seen.factory, S_OK);
  EXPECT_EQ(QApplication::font().family(), platform::SystemFont().family());

  EXPECT_EQ(RunEntryWith({"ocularo"}), 16);
  EXPECT_EQ(g_seen.command_line, u"");
}

// The device's look is Fusion's; the icons of a bar's extension button, made only when first
// shown, are Fusion's too, as is any other.
TEST(EntryTest, TheStyleGivesFusionsIconsAlsoThoseItMakesWhenShown) {
  RunEntryWith({"ocularo"});
  // A separate Fusion instance to compare with; the factory hands its ownership to the caller.
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  ASSERT_NE(fusion, nullptr);
  for (const QStyle::StandardPixmap which :
       {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton,
        QStyle::SP_TitleBarCloseButton}) {
    SCOPED_TRACE(which);
    const QIcon icon = QApplication::style()->standardIcon(which);
    const QIcon expected = fusion->standardIcon(which);
    // Two null icons would agree on sizes and pixels, and the comparison would prove nothing.
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(icon.availableSizes(), expected.availableSizes());
    for (const int size : {8, 16})
      EXPECT_EQ(icon.pixmap(size).toImage(), expected.pixmap(size).toImage()) << size;
  }
}

TEST(EntryTest, WinMainRunsOnTheThreadTracedAsUi) {
  RunEntryWith({"ocularo"});
  EXPECT_EQ(g_seen.thread, "ui");
}

TEST(EntryTest, RegistersNoDeviceItself) {
  // Drops devices registered earlier in this process, so that a CAM1: found by WinMain could come
  // only from the run itself.
  platform::ClearDevices();
  RunEntryWith({"ocularo"});
  EXPECT_FALSE(g_seen.camera);
}

// Sets a variable (std::nullopt: removes it) for as long as it lives, then puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before Put, since setenv may invalidate the pointer getenv returned.
    // The name is kept as a bare pointer and must outlive the object, as string literals do.
    if (const char* old = std::getenv(name)) old_ = old;
    Put(value);
  }
  ~ScopedVariable() { Put(old_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void Put(const std::optional<std::string>& value) {
    // An empty string sets the variable to empty, which is not the same as removing it.
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// A setting the platform does not know ends the entry before anything runs.
TEST(EntryTest, RefusesAnUnknownSettingBeforeWinMain) {
  struct Case {
    const char* name;
    const char* value;
    std::string refusal;
  };
  for (const Case& c :
       {Case{"OCULARO_DECODERS", "JPEG,AVIF",
             platform::RefusedSettingLine("OCULARO_DECODERS", "JPEG,AVIF", "unknown decoder \"AVIF\"",
                                          platform::DecoderSettingForms())},
        Case{"OCULARO_TRACE", "requests", platform::TraceSettingError("requests")}}) {
    // Restored at the end of each round, so one case's bad setting does not reach the next.
    ScopedVariable setting(c.name, c.value);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunEntryWith({"ocularo", "2"}), platform::kRefusedExitCode) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.refusal + "\n");
    EXPECT_EQ(g_seen.calls, 0) << c.name;
  }
  // Accepted forms: lower-case names with a space after the comma, and an empty trace setting.
  ScopedVariable decoders("OCULARO_DECODERS", "png, jpeg");
  ScopedVariable trace("OCULARO_TRACE", "");
  EXPECT_EQ(RunEntryWith({"ocularo"}), 16);
  EXPECT_EQ(g_seen.calls, 1);
}

TEST(EntryTest, ADisplayIsAnXOrWaylandDisplayOrAQtPlatformNamed) {
  struct Case {
    std::optional<std::string> display, wayland, platform;
    bool named;
  };
  for (const Case& c :
       {Case{std::nullopt, std::nullopt, std::nullopt, false}, Case{"", "", "", false},
        Case{":0", std::nullopt, std::nullopt, true}, Case{std::nullopt, "wayland-0", "", true},
        Case{std::nullopt, std::nullopt, "offscreen", true}}) {
    // All three variables are set or removed in each case, so the machine's own display cannot
    // decide the result. An empty value counts as no display.
    ScopedVariable display("DISPLAY", c.display);
    ScopedVariable wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedVariable platform_name("QT_QPA_PLATFORM", c.platform);
    std::string error;
    EXPECT_EQ(platform::DisplayNamed(&error), c.named) << c.display.value_or("-") << c.platform.value_or("-");
    if (c.named) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("xvfb-run -a ocularo"), std::string::npos) << error;
      EXPECT_NE(error.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << error;
      // The advice has to fit on one line.
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
}

}  // namespace
