// The process entry: the command line, the imaging library, and WinMain's result as the
// exit code. Which camera is registered is the process's main()'s business (drivers/).

#include <gtest/gtest.h>

#include <QApplication>
#include <string>

#include "platform/com.h"
#include "platform/driver.h"
#include "platform/entry.h"
#include "platform/imaging.h"
#include "platform/imaging/fonts.h"
#include "platform/kernel/trace.h"
#include "platform/user.h"

namespace {

// What WinMain saw, kept for the test to check after the entry returns. show and factory start at
// values the tests do not expect, so a WinMain that never ran cannot pass for one that did.
struct Seen {
  int calls = 0;
  HINSTANCE instance = nullptr;
  std::u16string command_line;
  int show = -1;
  bool camera = false;
  HRESULT factory = E_FAIL;
  std::string thread;  // its name in the trace
};
// Global because WinMain's fixed parameters leave no room for a pointer to it.
Seen g_seen;

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show) {
  EXPECT_EQ(previous, nullptr);
  ++g_seen.calls;
  g_seen.instance = instance;
  g_seen.command_line = command_line;
  g_seen.show = show;
  g_seen.thread = platform::TraceThreadName();
  g_seen.camera = platform::FindDevice(u"CAM1:") != nullptr;
  CoInitializeEx(nullptr, 0);
  IImagingFactory* factory = nullptr;
  g_seen.factory = CoCreateInstance(CLSID_ImagingFactory, nullptr, 1, IID_IImagingFactory,
                                    reinterpret_cast<void**>(&factory));
  // The factory is released before CoUninitialize, while COM is still initialised on this thread.
  if (factory) factory->Release();
  CoUninitialize();
  return 16;
}

namespace {

// args is taken by value, so argv points into strings this function owns, writable and alive until
// RunEntry returns.
int RunEntryWith(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // As in a real main, argv ends with a null pointer that argc does not count.
  argv.push_back(nullptr);
  // Starts each run afresh, so calls is 1 after a run and not a running total.
  g_seen = Seen{};
  return platform::RunEntry(static_cast<int>(args.size()), argv.data());
}

TEST(EntryTest, RunsWinMainWithTheArgumentsJoinedAndReturnsItsResult) {
  // The program's name is left out: "3" and "more" become "3 more", and with the name alone the
  // command line is empty, not null.
  EXPECT_EQ(RunEntryWith({"ocularo", "3", "more"}), 16);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_NE(g_seen.instance, nullptr);
  EXPECT_EQ(g_seen.command_line, u"3 more");
  EXPECT_EQ(g_seen.show, SW_SHOW);
  EXPECT_EQ(g_seen.factory, S_OK);
  EXPECT_EQ(QApplication::font().family(), platform::SystemFont().family());

  EXPECT_EQ(RunEntryWith({"ocularo"}), 16);
  EXPECT_EQ(g_seen.command_line, u"");
}

TEST(EntryTest, WinMainRunsOnTheThreadTracedAsUi) {
  RunEntryWith({"ocularo"});
  EXPECT_EQ(g_seen.thread, "ui");
}

TEST(EntryTest, RegistersNoDeviceItself) {
  // Devices registered earlier in this process would otherwise still be found.
  platform::ClearDevices();
  RunEntryWith({"ocularo"});
  EXPECT_FALSE(g_seen.camera);
}

}  // namespace
