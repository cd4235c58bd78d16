#pragma once
// Fixtures for window-system tests, on real widgets. RecordingWindowTest: recording windows
// (tests/support/recording_window.h) in windows_, and nothing left in the program's queue or
// among Qt's events for the next test. ParentWindowTest: the same with a visible top-level
// recording window in parent_, the parent (or owner) of the controls and dialogs a test makes,
// destroyed with all it owns at the end.

#include <gtest/gtest.h>

#include "platform/windows.h"
#include "platform/windows/testhooks.h"
#include "tests/support/recording_window.h"

namespace testsupport {

class RecordingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { TakeQueued(); }  // nothing left over from an earlier test
  void TearDown() override {
    platform::PumpEvents(0);
    TakeQueued();
  }

  RecordingWindows windows_;
};

class ParentWindowTest : public RecordingWindowTest {
 protected:
  void SetUp() override {
    RecordingWindowTest::SetUp();
    parent_ = windows_.Create(WS_OVERLAPPED | WS_VISIBLE, nullptr, 640, 480, nullptr, u"Parent");
    ASSERT_NE(parent_, nullptr);
    windows_.seen.clear();
  }
  void TearDown() override {
    if (IsWindow(parent_)) DestroyWindow(parent_);
    RecordingWindowTest::TearDown();
  }

  HWND parent_ = nullptr;
};

}  // namespace testsupport
