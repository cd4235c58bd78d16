// The system font looked up ahead, as the process entry does it: fontconfig started on a thread
// of its own before the application is made, Qt's font database filled there once the first
// lookup has added the face. A process of its own: the first lookup is made once.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include "platform/imaging/fonts.h"

namespace {

TEST(FontLookupAhead, GivesTheSystemFontWhileItStartsWithTheApplication) {
  platform::FontLookupAhead ahead;
  static int argc = 3;
  static char name[] = "test_fonts";
  static char platform_option[] = "-platform";
  static char platform_name[] = "offscreen";
  static char* argv[] = {name, platform_option, platform_name, nullptr};
  // Kept to the end, as the platform keeps the one it makes for tests.
  new QGuiApplication(argc, argv);

  // The first lookup adds the face here, then lets the thread fill the database. (Qt's font
  // database takes lookups from any thread at once; the test waits for the thread before it looks
  // fonts up, as Qt's locks are out of a thread checker's sight.)
  const QFont font = platform::SystemFont();
  ahead.Finish();
  const QFontInfo info(font);
  EXPECT_EQ(info.family().toStdString(), "MS Sans Serif");
  EXPECT_EQ(info.pixelSize(), 13);
  // The database holds the system's fonts besides the face.
  const QStringList families = QFontDatabase::families();
  EXPECT_TRUE(families.contains(QStringLiteral("MS Sans Serif")));
  EXPECT_GT(families.size(), 1);
}

}  // namespace
