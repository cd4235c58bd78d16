#include "platform/imaging/fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QString>
#include <mutex>

namespace platform {

namespace {

const char kFamily[] = "MS Sans Serif";
// 8 points of MS Sans Serif: the face whose lines are 13 pixels apart.
constexpr int kBitmapPixels = 13;
// 8 points at 96 dots per inch, for a substitute face.
constexpr int kSubstitutePixels = 11;

const char* const kFontFiles[] = {
    "/usr/share/wine/fonts/ms_sans_serif.ttf",
    "/usr/share/fonts/truetype/wine/ms_sans_serif.ttf",
};

// The face file first: a family of that name found otherwise may be a fontconfig alias
// for some other face.
bool FindFamily() {
  for (const char* path : kFontFiles) {
    if (!QFile::exists(QString::fromLatin1(path))) continue;
    int id = QFontDatabase::addApplicationFont(QString::fromLatin1(path));
    if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(QString::fromLatin1(kFamily)))
      return true;
  }
  return QFontDatabase::families().contains(QString::fromLatin1(kFamily));
}

}  // namespace

QFont SystemFont() {
  static std::once_flag once;
  static bool have_family = false;
  std::call_once(once, [] { have_family = FindFamily(); });
  QFont font;
  if (have_family) {
    font.setFamily(QString::fromLatin1(kFamily));
    font.setPixelSize(kBitmapPixels);
  } else {
    font.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kSubstitutePixels);
  }
  return font;
}

}  // namespace platform
