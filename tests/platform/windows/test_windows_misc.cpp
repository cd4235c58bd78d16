// Compiled-in resources and cursors.

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>

#include "platform/kernel.h"
#include "platform/resources.h"
#include "platform/windows.h"

namespace {

// Registers byte arrays as resources and reads them back through the find, load, lock and size
// calls, then switches cursors and watches Qt's application-wide override cursor follow. The
// handle from FindResourceW feeds both LoadResource and SizeofResource.
const char kBlob[] = "dialog bytes";
const char kOther[] = "replacement";

TEST(ResourceTest, FoundByNumberAndTypeLoadedAndSized) {
  // Type 5 is the number behind RT_DIALOG, so type and id must both match.
  platform::RegisterResource(5, 4102, kBlob, sizeof kBlob);
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(4102), RT_DIALOG);
  ASSERT_NE(found, nullptr);
  HGLOBAL data = LoadResource(nullptr, found);
  // Addresses are compared, not bytes: the registered array itself comes back, so it has to
  // outlive its lookups.
  EXPECT_EQ(LockResource(data), static_cast<const void*>(kBlob));
  EXPECT_EQ(SizeofResource(nullptr, found), sizeof kBlob);
  // Another type, another id, a name: not found.
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(4102), RT_MENU), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(4103), RT_DIALOG), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(FindResourceW(nullptr, u"NAMED", RT_DIALOG), nullptr);
  // Registering again replaces it.
  platform::RegisterResource(5, 4102, kOther, sizeof kOther);
  found = FindResourceW(nullptr, MAKEINTRESOURCEW(4102), RT_DIALOG);
  EXPECT_EQ(LockResource(LoadResource(nullptr, found)), static_cast<const void*>(kOther));
}

TEST(CursorTest, SetCursorReturnsThePreviousOneAndTheWaitCursorOverridesTheApplication) {
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  ASSERT_NE(arrow, nullptr);
  ASSERT_NE(wait, nullptr);
  EXPECT_NE(arrow, wait);
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), arrow);
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);

  SetCursor(arrow);
  EXPECT_EQ(SetCursor(wait), arrow);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Leaving the wait cursor must also drop the override, or the whole application would keep
  // showing it.
  EXPECT_EQ(SetCursor(arrow), wait);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(SetCursor(arrow), arrow);
}

}  // namespace
