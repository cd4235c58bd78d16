#include "platform/imaging/fonts.h"

#include <dlfcn.h>

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>
#include <condition_variable>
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

// Where a FontLookupAhead's thread is, for SystemFont() to wait for.
struct Ahead {
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;     // a FontLookupAhead's thread is at work
  bool configured = false;  // fontconfig has read the configuration
  bool face_added = false;  // the first SystemFont() is done: the database may be filled
  bool finishing = false;   // the thread is to end without filling it
};

Ahead& TheAhead() {
  static Ahead ahead;
  return ahead;
}

// fontconfig's start: reads the configuration and the font caches. Qt's font database starts it
// on first use; it is Qt's own copy of the library (loaded with Qt Gui), reached where it lies.
void StartFontconfig() {
  using InitFunction = int (*)();
  if (auto init = reinterpret_cast<InitFunction>(dlsym(RTLD_DEFAULT, "FcInit"))) init();
}

void LookAhead(Ahead& ahead) {
  StartFontconfig();
  std::unique_lock lock(ahead.mutex);
  ahead.configured = true;
  ahead.changed.notify_all();
  ahead.changed.wait(lock, [&] { return ahead.face_added || ahead.finishing; });
  if (!ahead.finishing && QGuiApplication::instance() != nullptr) {
    lock.unlock();
    (void)QFontDatabase::families();  // fills the database: every font of the system
    lock.lock();
  }
  ahead.running = false;
  ahead.changed.notify_all();
}

// The first lookup: after fontconfig's start when a FontLookupAhead does it, and then lets it
// fill the database.
bool LookUpFamily() {
  Ahead& ahead = TheAhead();
  {
    std::unique_lock lock(ahead.mutex);
    ahead.changed.wait(lock, [&] { return !ahead.running || ahead.configured; });
  }
  const bool found = FindFamily();
  std::lock_guard lock(ahead.mutex);
  ahead.face_added = true;
  ahead.changed.notify_all();
  return found;
}

}  // namespace

QFont SystemFont() {
  static std::once_flag once;
  static bool have_family = false;
  std::call_once(once, [] { have_family = LookUpFamily(); });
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

FontLookupAhead::FontLookupAhead() {
  Ahead& ahead = TheAhead();
  std::lock_guard lock(ahead.mutex);
  ahead.running = true;
  ahead.configured = false;
  ahead.finishing = false;
  thread_ = std::thread([&ahead] { LookAhead(ahead); });
}

FontLookupAhead::~FontLookupAhead() { Finish(); }

void FontLookupAhead::Finish() {
  if (!thread_.joinable()) return;
  {
    Ahead& ahead = TheAhead();
    std::lock_guard lock(ahead.mutex);
    ahead.finishing = true;
    ahead.changed.notify_all();
  }
  thread_.join();
}

}  // namespace platform
